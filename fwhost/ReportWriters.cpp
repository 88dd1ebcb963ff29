/*
 * Writes the closing records of a boot: the store's SKUs and entries, the PCD tokens and sets, and
 * the SKU HOBs. The three functions are independent and only read what they report, apart from the
 * store call that ReportStore makes first. Their counts go back to the caller.
 */
#include "fwhost/ReportWriters.h"

#include "Guids.h"
#include "SkuHobReader.h"
#include "fwhost/Line.h"
#include "fwhost/PcdService.h"
#include "pei/PeiCore.h"

namespace fwhost {

// Returns the number of SKUs visited, which is a partial count if the walk stopped on a fault.
uint32_t ReportStore(SkuConfigStorePpi *Store, const StoreMemory &Heap) {
  Store->GetSkuInfo(Store, DefaultSkuId, nullptr, nullptr);  // any operation rebases first
  StoreRecordReader Records;
  uint32_t Skus = 0;
  EFI_STATUS Status = Records.Open(Heap, Store);
  if (Status == EFI_SUCCESS) {
    Status = Records.ForEachSku([&](const StoreSkuView &Sku) {
      ++Skus;
      Line("sku").Hex(Sku.SkuId).Guid(Sku.SkuGuid).Bytes(Sku.Name, Sku.NameLength).Hex(Sku.Current ? 1 : 0);
      Records.ForEachEntry(Sku, [&](const StoreEntryView &Entry) {
        Line("entry")
            .Hex(Sku.SkuId)
            .Hex(Entry.EntryId)
            .Guid(Entry.DataGuid)
            .Hex(Entry.Size)
            .Bytes(Entry.Data, Entry.Size);
      });
    });
  }
  // Covers a failed Open as well as a failed walk; records printed before the fault stay in the
  // report.
  if (Status != EFI_SUCCESS) {
    ErrorLine(StoreRecordFaultText(Records.Fault()), "the store's records");
  }
  StoreSkuView Current;
  if (Records.CurrentSku(&Current) == EFI_SUCCESS) {
    Line("selected").Hex(Current.SkuId);
  } else {
    Line("selected").Word("-");
  }
  return Skus;
}

void ReportPcd() {
  for (uint32_t t = PcdFirstToken; t <= PcdLastToken; ++t) {
    const PcdValue &V = PcdToken(t);
    Line("pcd").Hex(t).Word(PcdDatumTypeWord(V.Type)).Hex(V.Size).Bytes(V.Bytes, V.Size);
  }
  for (uint32_t i = 0; i < PcdSetCount(); ++i) {
    const PcdSetRecord &S = PcdSet(i);
    // Size is what the caller offered and may exceed what was kept: a set of 100 bytes reports
    // size 64 in hex and only its first 64 bytes.
    const uint32_t Kept = S.Size < PcdSetBytesKept ? S.Size : PcdSetBytesKept;
    Line("pcdset")
        .Word(PcdDatumTypeWord(S.Operation))
        .Hex(S.Token)
        .Hex(S.Size)
        .Bytes(S.Bytes, Kept)
        .Hex(S.Status)
        .Hex(S.Caller);
  }
}

// Published and Valid are added to, not set, so the caller must initialise them. A HOB the reader
// refuses still counts as published and has its bytes printed, followed by the fault.
void ReportHobs(const void *List, uint32_t Capacity, ReportError Error, uint32_t *Published, uint32_t *Valid) {
  const struct {
    const char *Label;
    const EFI_GUID *Name;
  } Kinds[] = {{"DefaultSkuHob", &DefaultSkuHobGuid}, {"CurrentSkuHob", &CurrentSkuHobGuid}};
  // In the order of the HOB list, as the store published them.
  pei::ForEachHobIn(List, Capacity, [&](const EFI_HOB_GENERIC_HEADER *H) {
    const auto *G = reinterpret_cast<const EFI_HOB_GUID_TYPE *>(H);
    // Type and length are checked before G->Name is read, since a shorter HOB would not contain
    // it. The return only moves on to the next HOB.
    if (H->HobType != EFI_HOB_TYPE_GUID_EXTENSION || H->HobLength < sizeof *G) {
      return;
    }
    for (const auto &Kind : Kinds) {
      if (!GuidEqual(G->Name, *Kind.Name)) {
        continue;
      }
      const uint32_t Length = H->HobLength;
      SkuHobReader Reader;
      const bool Good = Reader.Open(G, Length) == EFI_SUCCESS;
      ++*Published;
      *Valid += Good ? 1 : 0;
      Line("hob").Word(Kind.Label).Hex(Good ? 1 : 0).Bytes(G, Length);
      if (!Good) {
        Line("hobfault").Word(Kind.Label).Hex(Reader.FaultOffset()).Text(SkuHobFaultText(Reader.Fault()));
        Error("published HOB refused by the reader", Kind.Label);
      }
    }
  });
}

}  // namespace fwhost

// The lookup index: the first SKU of each id and of each GUID, and each SKU's oldest entry of each
// data GUID, each found in a probe or two. Where a table ran out of room, a key it lacks is looked
// for by walking the list, with the same result.
#include "platform/Memory.h"
#include "store/LookupIndex.h"

namespace {

// The slot that holds the first SKU with the GUID (when one is given) or else with the id, or the
// free slot where it goes; null when the table is full and holds none.
SkuRecord **SkuSlot(LookupIndex &Lookup, uint32_t SkuId, const EFI_GUID *SkuGuid) {
  SkuRecord **Table = SkuGuid != nullptr ? Lookup.SkuByGuid : Lookup.SkuById;
  uint32_t Slot = HomeSlot<SkuIndexSlots>(SkuGuid != nullptr ? GuidKey(*SkuGuid) : SkuId);
  for (uint32_t Probes = SkuIndexSlots; Probes != 0; --Probes, Slot = (Slot + 1) % SkuIndexSlots) {
    const SkuRecord *Sku = Table[Slot];
    if (Sku == nullptr || (SkuGuid != nullptr ? SameGuid(Sku->SkuGuid, *SkuGuid) : Sku->SkuId == SkuId)) {
      return &Table[Slot];
    }
  }
  return nullptr;
}

// Puts the SKU in the free slot for its key; a SKU already there is an earlier one and stays.
void Claim(LookupIndex &Lookup, SkuRecord **Slot, SkuRecord *Sku, uint32_t IncompleteBit) {
  if (Slot == nullptr) {
    Lookup.Incomplete |= IncompleteBit;
  } else if (*Slot == nullptr) {
    *Slot = Sku;
  }
}

// The kind slot of the SKU and data GUID, or the free slot where it goes; null when the table is
// full and holds none.
KindSlot *SlotOfKind(LookupIndex &Lookup, const SkuRecord *Sku, const EFI_GUID &DataGuid) {
  uint32_t Slot = HomeSlot<KindIndexSlots>(KindKey(Sku, DataGuid));
  for (uint32_t Probes = KindIndexSlots; Probes != 0; --Probes, Slot = (Slot + 1) % KindIndexSlots) {
    KindSlot &Kind = Lookup.Kinds[Slot];
    if (Kind.Sku == nullptr || (Kind.Sku == Sku && SameGuid(Kind.First->DataGuid, DataGuid))) {
      return &Kind;
    }
  }
  return nullptr;
}

}  // namespace

bool SameGuid(const EFI_GUID &A, const EFI_GUID &B) {
  return GuidEqual(A, B);
}

SkuRecord *FindSku(SkuStoreHeader *Header, uint32_t SkuId, const EFI_GUID *SkuGuid) {
  if (SkuRecord **Slot = SkuSlot(Header->Lookup, SkuId, SkuGuid); Slot != nullptr && *Slot != nullptr) {
    return *Slot;
  }
  if ((Header->Lookup.Incomplete & (SkuGuid != nullptr ? SkuGuidsIncomplete : SkuIdsIncomplete)) == 0) {
    return nullptr;
  }
  for (ListEntry *Link = Header->SkuList.ForwardLink; Link != &Header->SkuList; Link = Link->ForwardLink) {
    SkuRecord *Sku = SkuFromLink(Link);
    if (SkuGuid != nullptr ? SameGuid(Sku->SkuGuid, *SkuGuid) : Sku->SkuId == SkuId) {
      return Sku;
    }
  }
  return nullptr;
}

// A new SKU comes last in the list: it is the first of its id and of its GUID only where no SKU
// holds them yet.
void IndexSku(SkuStoreHeader *Header, SkuRecord *Sku) {
  LookupIndex &Lookup = Header->Lookup;
  Claim(Lookup, SkuSlot(Lookup, Sku->SkuId, nullptr), Sku, SkuIdsIncomplete);
  Claim(Lookup, SkuSlot(Lookup, 0, &Sku->SkuGuid), Sku, SkuGuidsIncomplete);
}

// A changed GUID can make another SKU the first of the old GUID and this one the first of the new:
// the GUID table is made again from the list, in its order.
void ReindexSkuGuids(SkuStoreHeader *Header) {
  LookupIndex &Lookup = Header->Lookup;
  ZeroMem(Lookup.SkuByGuid, sizeof(Lookup.SkuByGuid));
  Lookup.Incomplete &= ~SkuGuidsIncomplete;
  for (ListEntry *Link = Header->SkuList.ForwardLink; Link != &Header->SkuList; Link = Link->ForwardLink) {
    SkuRecord *Sku = SkuFromLink(Link);
    Claim(Lookup, SkuSlot(Lookup, 0, &Sku->SkuGuid), Sku, SkuGuidsIncomplete);
  }
}

ConfigEntry *FirstOfKind(SkuStoreHeader *Header, SkuRecord *Sku, const EFI_GUID *DataGuid) {
  if (const KindSlot *Kind = SlotOfKind(Header->Lookup, Sku, *DataGuid); Kind != nullptr && Kind->Sku != nullptr) {
    return EntryLinked(Kind->First) ? Kind->First : nullptr;
  }
  if ((Header->Lookup.Incomplete & KindsIncomplete) == 0) {
    return nullptr;
  }
  return FirstMatch(Sku, Sku->EntryList.ForwardLink, DataGuid, nullptr);
}

// A new entry comes last in its SKU's list: it is the oldest of its kind only where the SKU holds
// none of that kind.
void IndexKind(SkuStoreHeader *Header, SkuRecord *Sku, ConfigEntry *Entry) {
  KindSlot *Kind = SlotOfKind(Header->Lookup, Sku, Entry->DataGuid);
  if (Kind == nullptr) {
    Header->Lookup.Incomplete |= KindsIncomplete;
  } else if (Kind->Sku == nullptr) {
    *Kind = KindSlot{Sku, Entry};
  } else if (!EntryLinked(Kind->First)) {
    Kind->First = Entry;
  }
}

// Before the entry leaves its list: when it is the oldest of its kind, the next of that kind takes
// its place; with none, the slot keeps the removed entry, which says that the SKU holds none.
void UnindexKind(SkuStoreHeader *Header, SkuRecord *Sku, ConfigEntry *Entry) {
  KindSlot *Kind = SlotOfKind(Header->Lookup, Sku, Entry->DataGuid);
  if (Kind != nullptr && Kind->First == Entry) {
    ConfigEntry *Next = FirstMatch(Sku, Entry->Link.ForwardLink, &Entry->DataGuid, nullptr);
    Kind->First = Next != nullptr ? Next : Entry;
  }
}

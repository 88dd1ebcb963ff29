// Configuration entries: adding, reading with fallback to the default SKU, walking by entry id,
// replacing and removing blocks.
#include "platform/Memory.h"
#include "platform/PeiServices.h"
#include "store/LookupIndex.h"

ConfigEntry *FirstMatch(SkuRecord *Sku, ListEntry *Start, const EFI_GUID *DataGuid, const uint32_t *Cursor) {
  for (ListEntry *Link = Start; Link != &Sku->EntryList; Link = Link->ForwardLink) {
    ConfigEntry *Entry = EntryFromLink(Link);
    if (!GuidEqual(Entry->DataGuid, *DataGuid)) {
      continue;
    }
    if (Cursor == nullptr || *Cursor == 0 || Entry->EntryId > *Cursor) {
      return Entry;
    }
  }
  return nullptr;
}

namespace {

// Whether the SKU has a block with the data GUID, answered from the last walk where it can be (the
// entry it returned is in its SKU's list, and a SKU it fell back from had no such block then), else
// from the lookup index.
bool HasBlock(SkuStoreHeader *Header, SkuRecord *Sku, const EFI_GUID *DataGuid) {
  const CursorHint &Last = Header->LastWalk;
  if (Last.Entry != nullptr && SameGuid(Last.Entry->DataGuid, *DataGuid)) {
    if (Last.Sku == Sku) {
      return true;
    }
    if (Last.PassedOver == Sku && Last.PassedOverAsOf == Header->NextEntryId) {
      return false;
    }
  }
  return FirstOfKind(Header, Sku, DataGuid) != nullptr;
}

EFI_STATUS ReadBlock(ConfigEntry *Entry, uint32_t *Size, void *Buffer) {
  if (Entry == nullptr) {
    return EFI_NOT_FOUND;
  }
  if (*Size < Entry->Size) {
    *Size = Entry->Size;
    return EFI_BUFFER_TOO_SMALL;
  }
  *Size = Entry->Size;
  CopyMem(Buffer, Entry->Data, Entry->Size);
  return EFI_SUCCESS;
}

// The caller's buffer must hold the block: these walks take no buffer size. A walk from no cursor
// begins at the SKU's oldest entry of the kind, which the lookup index knows. Ids increase along a
// list, so when the cursor names an entry still in this SKU's list, every entry before it has a
// smaller id: the walk goes on right after it, found through the entry index. Walking a whole SKU entry
// by entry then visits each entry once, however many walks are interleaved. A cursor whose entry
// was removed, or is not indexed, is looked for from the head of the list, with the same result.
EFI_STATUS CursorWalk(SkuStoreHeader *Header, SkuRecord *Sku, SkuRecord *PassedOver, const EFI_GUID *DataGuid,
                      uint32_t *Cursor, void *Buffer, uint32_t *Size) {
  ConfigEntry *Entry = nullptr;
  if (Cursor != nullptr && *Cursor != 0) {
    ListEntry *Start = Sku->EntryList.ForwardLink;
    const IndexSlot *Slot = IndexSlotOf(Header, *Cursor);
    if (Slot != nullptr && Slot->Entry != nullptr && Slot->Sku == Sku) {
      Start = Slot->Entry->Link.ForwardLink;
    }
    Entry = FirstMatch(Sku, Start, DataGuid, Cursor);
  } else {
    Entry = FirstOfKind(Header, Sku, DataGuid);
  }
  if (Entry == nullptr) {
    return EFI_NOT_FOUND;
  }
  CopyMem(Buffer, Entry->Data, Entry->Size);
  *Size = Entry->Size;
  if (Cursor != nullptr) {
    *Cursor = Entry->EntryId;
  }
  Header->LastWalk = {Entry, Sku, PassedOver, Header->NextEntryId};
  return EFI_SUCCESS;
}

ConfigEntry *FindEntryById(SkuStoreHeader *Header, uint32_t EntryId, SkuRecord **Owner) {
  if (const IndexSlot *Slot = IndexSlotOf(Header, EntryId)) {
    if (Owner != nullptr) {
      *Owner = Slot->Sku;
    }
    return Slot->Entry;
  }
  for (ListEntry *SkuLink = Header->SkuList.ForwardLink; SkuLink != &Header->SkuList; SkuLink = SkuLink->ForwardLink) {
    SkuRecord *Sku = SkuFromLink(SkuLink);
    for (ListEntry *Link = Sku->EntryList.ForwardLink; Link != &Sku->EntryList; Link = Link->ForwardLink) {
      ConfigEntry *Entry = EntryFromLink(Link);
      if (Entry->EntryId == EntryId) {
        if (Owner != nullptr) {
          *Owner = Sku;
        }
        return Entry;
      }
    }
  }
  return nullptr;
}

EFI_STATUS ReplaceContents(ConfigEntry *Entry, const void *Block, uint32_t Size) {
  if (Size > Entry->Size) {
    void *Copy = nullptr;
    if (EFI_ERROR(PeiAllocatePool(Size, &Copy))) {
      return EFI_OUT_OF_RESOURCES;
    }
    CopyMem(Copy, Block, Size);
    Entry->Data = Copy;  // the old copy is abandoned: heap memory is never freed
  } else if (Size != 0) {
    CopyMem(Entry->Data, Block, Size);
  }
  Entry->Size = Size;
  return EFI_SUCCESS;
}

EFI_STATUS AddEntry(SkuStoreHeader *Header, const EFI_GUID *SkuGuid, const EFI_GUID *DataGuid, const void *Block,
                    uint32_t Size) {
  if (DataGuid == nullptr || Block == nullptr || Size == 0) {
    return EFI_INVALID_PARAMETER;
  }
  SkuRecord *Sku = FindSkuByGuidAtOnce(Header, SkuGuid);
  if (Sku == nullptr) {
    return EFI_NOT_FOUND;
  }
  const EFI_PEI_SERVICES_REF Services = GetPeiServicesRef();
  ConfigEntry *Entry = nullptr;
  if (EFI_ERROR(AllocateWith(Services, sizeof(ConfigEntry), reinterpret_cast<void **>(&Entry)))) {
    return EFI_OUT_OF_RESOURCES;
  }
  void *Copy = nullptr;
  if (EFI_ERROR(AllocateWith(Services, Size, &Copy))) {
    return EFI_OUT_OF_RESOURCES;
  }
  CopyMem(Copy, Block, Size);
  // Every field is written here (the link by the insertion): nothing of the pool is left as it was.
  Entry->Signature = SkuStoreSignature;
  Entry->Version = SkuStoreVersion;
  Entry->EntryId = Header->NextEntryId;
  Entry->DataGuid = *DataGuid;
  Entry->Data = Copy;
  Entry->Size = Size;
  InsertTailList(&Sku->EntryList, &Entry->Link);
  IndexEntry(Header, Services, Entry, Sku);
  IndexKindAtOnce(Header, Sku, Entry);
  ++Sku->EntryCount;
  ++Header->EntryCount;
  ++Header->NextEntryId;
  return EFI_SUCCESS;
}

// The SKU a read by data GUID answers from: the current board's when it has the block, else the
// default SKU; PassedOver gets the current SKU when it was passed over, else null.
SkuRecord *ReadingSku(SkuStoreHeader *Header, const EFI_GUID *DataGuid, SkuRecord **PassedOver) {
  *PassedOver = nullptr;
  if (Header->CurrentSku != nullptr) {
    SkuRecord *Current = FindSkuById(Header, Header->CurrentSku->SkuId);
    if (Current != nullptr && HasBlock(Header, Current, DataGuid)) {
      return Current;
    }
    *PassedOver = Current;
  }
  return DefaultSku(Header);
}

// AddData after a heap move, or where the home slot of the id does not hold its SKU: found further
// on, or created.
__attribute__((noinline)) EFI_STATUS AddDataToSkuElsewhere(SkuConfigStorePpi *This, uint32_t SkuId,
                                                           const EFI_GUID *DataGuid, const void *Block, uint32_t Size) {
  RebaseStore(This);
  const SkuRecord *Sku = FindOrCreateSku(HeaderFromInterface(This), SkuId);
  if (Sku == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  return This->AddDataBySkuGuid(This, &Sku->SkuGuid, DataGuid, Block, Size);
}

}  // namespace

EFI_STATUS EFIAPI AddDataBySkuGuid(SkuConfigStorePpi *This, const EFI_GUID *SkuGuid, const EFI_GUID *DataGuid,
                                   const void *Block, uint32_t Size) {
  RebaseStore(This);
  SkuStoreHeader *Header = HeaderFromInterface(This);
  if (SkuGuid == nullptr) {
    SkuGuid = &DefaultSku(Header)->SkuGuid;
  }
  return AddEntry(Header, SkuGuid, DataGuid, Block, Size);
}

// The SKU is created before the block arguments are checked. Every path ends in a call the
// operation returns, so the common one (a SKU found in its home slot) needs no frame of its own.
EFI_STATUS EFIAPI AddData(SkuConfigStorePpi *This, uint32_t SkuId, const EFI_GUID *DataGuid, const void *Block,
                          uint32_t Size) {
  SkuRecord *Sku = nullptr;
  if (HeaderFromInterface(This)->SavedInterface == This &&
      (Sku = SkuByIdAtHome(HeaderFromInterface(This), SkuId)) != nullptr) {
    return This->AddDataBySkuGuid(This, &Sku->SkuGuid, DataGuid, Block, Size);
  }
  return AddDataToSkuElsewhere(This, SkuId, DataGuid, Block, Size);
}

EFI_STATUS EFIAPI GetData(SkuConfigStorePpi *This, const EFI_GUID *DataGuid, void *Buffer, uint32_t *Size) {
  if (DataGuid == nullptr || Buffer == nullptr || Size == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  RebaseStore(This);
  SkuStoreHeader *Header = HeaderFromInterface(This);
  // A block of the current SKU that does not fit is reported as too small; no fallback then.
  ConfigEntry *Entry = nullptr;
  if (Header->CurrentSku != nullptr) {
    if (SkuRecord *Current = FindSkuById(Header, Header->CurrentSku->SkuId)) {
      Entry = FirstOfKind(Header, Current, DataGuid);
    }
  }
  if (Entry == nullptr) {
    Entry = FirstOfKind(Header, DefaultSku(Header), DataGuid);
  }
  return ReadBlock(Entry, Size, Buffer);
}

EFI_STATUS EFIAPI GetNextData(SkuConfigStorePpi *This, const EFI_GUID *DataGuid, uint32_t *EntryId, void *Buffer,
                              uint32_t *Size) {
  if (DataGuid == nullptr || Buffer == nullptr || Size == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  RebaseStore(This);
  SkuStoreHeader *Header = HeaderFromInterface(This);
  // The walk stays inside the chosen SKU; it does not continue into the default SKU.
  SkuRecord *PassedOver = nullptr;
  SkuRecord *Sku = ReadingSku(Header, DataGuid, &PassedOver);
  return CursorWalk(Header, Sku, PassedOver, DataGuid, EntryId, Buffer, Size);
}

EFI_STATUS EFIAPI GetSkuData(SkuConfigStorePpi *This, const EFI_GUID *SkuGuid, const EFI_GUID *DataGuid,
                             uint32_t *EntryId, void *Buffer, uint32_t *Size) {
  if (SkuGuid == nullptr || DataGuid == nullptr || Buffer == nullptr || Size == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  RebaseStore(This);
  SkuStoreHeader *Header = HeaderFromInterface(This);
  SkuRecord *Sku = FindSkuByGuid(Header, SkuGuid);
  if (Sku == nullptr) {
    return EFI_NOT_FOUND;
  }
  return CursorWalk(Header, Sku, nullptr, DataGuid, EntryId, Buffer, Size);
}

EFI_STATUS EFIAPI UpdateDataById(SkuConfigStorePpi *This, uint32_t EntryId, const void *Block, uint32_t Size) {
  if (Block == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  RebaseStore(This);
  ConfigEntry *Entry = FindEntryById(HeaderFromInterface(This), EntryId, nullptr);
  if (Entry == nullptr) {
    return EFI_NOT_FOUND;
  }
  return ReplaceContents(Entry, Block, Size);
}

EFI_STATUS EFIAPI SetSkuData(SkuConfigStorePpi *This, const EFI_GUID *SkuGuid, const EFI_GUID *DataGuid,
                             uint32_t EntryId, const void *Block, uint32_t Size) {
  if (SkuGuid == nullptr || DataGuid == nullptr || Block == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  RebaseStore(This);
  SkuStoreHeader *Header = HeaderFromInterface(This);
  SkuRecord *Sku = FindSkuByGuid(Header, SkuGuid);
  if (Sku == nullptr) {
    return EFI_NOT_FOUND;
  }
  // The oldest entry of the kind, or the one entry with the id when it is of this SKU and kind.
  ConfigEntry *Entry = nullptr;
  if (EntryId == 0) {
    Entry = FirstOfKind(Header, Sku, DataGuid);
  } else {
    SkuRecord *Owner = nullptr;
    Entry = FindEntryById(Header, EntryId, &Owner);
    if (Entry != nullptr && (Owner != Sku || !SameGuid(Entry->DataGuid, *DataGuid))) {
      Entry = nullptr;
    }
  }
  return Entry != nullptr ? ReplaceContents(Entry, Block, Size) : EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI RemoveDataById(SkuConfigStorePpi *This, uint32_t EntryId) {
  RebaseStore(This);
  SkuStoreHeader *Header = HeaderFromInterface(This);
  SkuRecord *Owner = nullptr;
  ConfigEntry *Entry = FindEntryById(Header, EntryId, &Owner);
  if (Entry == nullptr) {
    return EFI_NOT_FOUND;
  }
  // The entry and its copy stay allocated; NextEntryId is unchanged, so the id is never reused.
  UnindexKind(Header, Owner, Entry);
  RemoveEntryList(&Entry->Link);
  Entry->Link = ListEntry{nullptr, nullptr};
  if (IndexSlot *Slot = IndexSlotOf(Header, EntryId)) {
    Slot->Entry = nullptr;
  }
  if (Header->LastWalk.Entry == Entry) {
    Header->LastWalk.Entry = nullptr;  // a walk cannot go on from an entry that has left its list
  }
  --Owner->EntryCount;
  --Header->EntryCount;
  return EFI_SUCCESS;
}

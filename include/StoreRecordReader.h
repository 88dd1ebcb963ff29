// The one reader of the configuration store's records as they lie in the PEI heap, for every host,
// peisim, the fuzz target and the tests: a debugger's view. It reads only the memory it is given
// (the heap where the store runs, or a copy of it anywhere), copies each record out before it looks
// at it, checks every record the lists reach before it hands anything out, bounds every walk, and on
// a refusal says what is wrong and at which address. Header only, freestanding: no allocation, no
// library; it never writes to the records.
#pragma once

#include "PiPei.h"
#include "SkuConfigStorePpi.h"
#include "store/StoreRecords.h"

// The bytes the reader may read: the records' addresses [Base, Base + Size) of the address space
// their pointers belong to, held at Bytes in this one (at Base itself where the store runs).
struct StoreMemory {
  uintptr_t Base = 0;
  uint32_t Size = 0;
  const uint8_t *Bytes = nullptr;

  static StoreMemory InPlace(uintptr_t Base, uint32_t Size) {
    return {Base, Size, reinterpret_cast<const uint8_t *>(Base)};
  }
  // Whether Length bytes from Address lie inside.
  bool Holds(uintptr_t Address, uint32_t Length) const {
    return Bytes != nullptr && Address >= Base && Address - Base <= Size && Length <= Size - (Address - Base);
  }
  const uint8_t *At(uintptr_t Address) const { return Bytes + (Address - Base); }
};

// What the reader refused. It checks the header, then the lists record by record (a SKU, then its
// entries, then the next SKU), then the totals and CurrentSku.
enum class StoreRecordFault : uint32_t {
  None = 0,
  NoMemory,             // no bytes given
  HeaderOutside,        // the header does not lie wholly inside the memory
  HeaderBadSignature,   // the header is not "SKUD" version 1
  NotRebased,           // the heap moved and no operation ran since: the pointers are the old copy's
  SkuOutside,           // a link of the SKU list leads to a record not wholly inside the memory
  SkuBadSignature,      // a SKU record is not "SKUD" version 1
  SkuLinkBroken,        // a back link of the SKU list is not the link before it
  SkuCountMismatch,     // the list holds another number of SKUs than SkuCount
  NoDefaultSku,         // the list does not begin with the default SKU
  EntryOutside,         // a link of an entry list leads to a record not wholly inside the memory
  EntryBadSignature,    // an entry record is not "SKUD" version 1
  EntryLinkBroken,      // a back link of an entry list is not the link before it
  EntryCountMismatch,   // a SKU's list holds another number of entries than its EntryCount
  EntryIdOutOfOrder,    // the ids along a list do not rise, or reach NextEntryId
  BlockOutside,         // an entry's block does not lie wholly inside the memory
  EntryTotalMismatch,   // the SKUs hold another number of entries than the header's EntryCount
  CurrentSkuNotListed,  // CurrentSku is neither null nor a SKU of the list
};

inline const char *StoreRecordFaultText(StoreRecordFault Fault) {
  switch (Fault) {
    case StoreRecordFault::None:
      return "no fault";
    case StoreRecordFault::NoMemory:
      return "no memory given to read";
    case StoreRecordFault::HeaderOutside:
      return "the store's header does not lie inside the memory";
    case StoreRecordFault::HeaderBadSignature:
      return "the store's header is not \"SKUD\" version 1";
    case StoreRecordFault::NotRebased:
      return "the heap moved and the store has not brought its pointers up to date";
    case StoreRecordFault::SkuOutside:
      return "the SKU list leads outside the memory";
    case StoreRecordFault::SkuBadSignature:
      return "a SKU record is not \"SKUD\" version 1";
    case StoreRecordFault::SkuLinkBroken:
      return "a back link of the SKU list does not point at the SKU before";
    case StoreRecordFault::SkuCountMismatch:
      return "the SKU list does not hold SkuCount SKUs";
    case StoreRecordFault::NoDefaultSku:
      return "the SKU list does not begin with the default SKU";
    case StoreRecordFault::EntryOutside:
      return "an entry list leads outside the memory";
    case StoreRecordFault::EntryBadSignature:
      return "an entry record is not \"SKUD\" version 1";
    case StoreRecordFault::EntryLinkBroken:
      return "a back link of an entry list does not point at the entry before";
    case StoreRecordFault::EntryCountMismatch:
      return "an entry list does not hold its SKU's EntryCount entries";
    case StoreRecordFault::EntryIdOutOfOrder:
      return "the entry ids of a list do not rise below NextEntryId";
    case StoreRecordFault::BlockOutside:
      return "an entry's block does not lie inside the memory";
    case StoreRecordFault::EntryTotalMismatch:
      return "the SKUs do not hold the header's EntryCount entries";
    case StoreRecordFault::CurrentSkuNotListed:
      return "CurrentSku is not a SKU of the list";
  }
  return "unknown fault";
}

inline constexpr uint32_t StoreNoIndex = 0xFFFFFFFF;

struct StoreSkuView {
  uint32_t Index;     // in the SKU list, from 0 (the default SKU)
  uintptr_t Address;  // of the record, in the records' address space
  uint32_t SkuId;
  EFI_GUID SkuGuid;
  char Name[SkuNameSize];  // the record's bytes
  uint32_t NameLength;     // the characters before the first zero (all 16 when there is none)
  uint32_t EntryCount;
  bool Current;  // the SKU CurrentSku points at
};

struct StoreEntryView {
  uint32_t Index;     // in its SKU's list
  uintptr_t Address;  // of the record
  uint32_t EntryId;
  EFI_GUID DataGuid;
  uint32_t Size;
  const uint8_t *Data;  // the block's bytes in this address space; null for a block of no bytes
};

// Each pointer the store holds, for a check of where they point (after a heap move: every one
// into the new heap). Owner is the SKU id, the entry id (an index slot's: the id it is for), the
// index chunk's number or the lookup index slot's number, as the field has one.
enum class StorePointerField : uint32_t {
  SavedInterface,
  PpiDescriptorPpi,
  CurrentSku,
  LastWalkEntry,
  LastWalkSku,
  LastWalkPassedOver,
  IndexSlotEntry,
  IndexSlotSku,
  IndexDirectory,
  IndexChunk,
  LookupSkuById,
  LookupSkuByGuid,
  LookupKindSku,
  LookupKindFirst,
  SkuListForward,
  SkuListBack,
  SkuEntryListForward,
  SkuEntryListBack,
  SkuLinkForward,
  SkuLinkBack,
  EntryData,
  EntryLinkForward,
  EntryLinkBack,
};

struct StorePointer {
  StorePointerField Field;
  uint32_t Owner;
  uintptr_t Value;
  bool Inside;  // what it points at lies wholly inside the memory (a link: the record, or the list's head)
};

class StoreRecordReader {
 public:
  // How long each record is, for a view of where they lie.
  static constexpr uint32_t HeaderSize = sizeof(SkuStoreHeader);
  static constexpr uint32_t SkuRecordSize = sizeof(SkuRecord);
  static constexpr uint32_t EntryRecordSize = sizeof(ConfigEntry);

  // The header alone, whose counts are right even while a rebase is pending. EFI_SUCCESS, or
  // EFI_INVALID_PARAMETER with Fault() and FaultAddress().
  EFI_STATUS OpenHeader(const StoreMemory &Memory, uintptr_t Interface) {
    *this = StoreRecordReader();
    Memory_ = Memory;
    Interface_ = Interface;
    HeaderAddress_ = Interface - offsetof(SkuStoreHeader, Interface);
    if (Memory.Bytes == nullptr || Memory.Size == 0) {
      return Refuse(StoreRecordFault::NoMemory, Memory.Base);
    }
    if (!Read(HeaderAddress_, &Header_)) {
      return Refuse(StoreRecordFault::HeaderOutside, HeaderAddress_);
    }
    if (Header_.Signature != SkuStoreSignature || Header_.Version != SkuStoreVersion) {
      return Refuse(StoreRecordFault::HeaderBadSignature, HeaderAddress_);
    }
    HeaderOpen_ = true;
    return EFI_SUCCESS;
  }
  EFI_STATUS OpenHeader(const StoreMemory &Memory, const SkuConfigStorePpi *Interface) {
    return OpenHeader(Memory, reinterpret_cast<uintptr_t>(Interface));
  }

  // The header and every record its lists reach, checked as StoreRecordFault says; EFI_SUCCESS, or
  // EFI_INVALID_PARAMETER with Fault(), FaultAddress(), FaultSku() and FaultEntry().
  EFI_STATUS Open(const StoreMemory &Memory, uintptr_t Interface) {
    EFI_STATUS Status = OpenHeader(Memory, Interface);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (!Rebased()) {
      return Refuse(StoreRecordFault::NotRebased, HeaderAddress_ + offsetof(SkuStoreHeader, SavedInterface));
    }
    uint32_t Entries = 0;
    StoreSkuView Sku;
    for (Status = StepSku(nullptr, &Sku); Status == EFI_SUCCESS; Status = StepSku(&Sku, &Sku)) {
      if (Sku.Index == 0 && Sku.SkuId != DefaultSkuId) {
        return Refuse(StoreRecordFault::NoDefaultSku, Sku.Address + offsetof(SkuRecord, SkuId), 0);
      }
      if (Sku.Current) {
        Current_ = Sku;
        HasCurrent_ = true;
      }
      if (EFI_ERROR(Status = CheckEntries(Sku, &Entries))) {
        return Status;
      }
    }
    if (Status != EFI_NOT_FOUND) {
      return Status;
    }
    if (Header_.SkuCount == 0) {
      return Refuse(StoreRecordFault::NoDefaultSku, HeaderAddress_ + offsetof(SkuStoreHeader, SkuList));
    }
    if (Entries != Header_.EntryCount) {
      return Refuse(StoreRecordFault::EntryTotalMismatch, HeaderAddress_ + offsetof(SkuStoreHeader, EntryCount));
    }
    if (Header_.CurrentSku != nullptr && !HasCurrent_) {
      return Refuse(StoreRecordFault::CurrentSkuNotListed, HeaderAddress_ + offsetof(SkuStoreHeader, CurrentSku));
    }
    Valid_ = true;
    return EFI_SUCCESS;
  }
  EFI_STATUS Open(const StoreMemory &Memory, const SkuConfigStorePpi *Interface) {
    return Open(Memory, reinterpret_cast<uintptr_t>(Interface));
  }

  bool Valid() const { return Valid_; }
  StoreRecordFault Fault() const { return Fault_; }
  uintptr_t FaultAddress() const { return FaultAddress_; }  // of the record or field found wrong
  uint32_t FaultSku() const { return FaultSku_; }           // the SKU's index, or StoreNoIndex
  uint32_t FaultEntry() const { return FaultEntry_; }       // the entry's index in its SKU, or StoreNoIndex

  // After OpenHeader (the header's address also before).
  uintptr_t HeaderAddress() const { return HeaderAddress_; }
  uint32_t SkuCount() const { return Header_.SkuCount; }
  uint32_t EntryCount() const { return Header_.EntryCount; }
  uint32_t NextEntryId() const { return Header_.NextEntryId; }
  // Whether the pointers are those of this copy: no heap move is waiting for the store's next operation.
  bool Rebased() const { return reinterpret_cast<uintptr_t>(Header_.SavedInterface) == Interface_; }

  // After Open. EFI_SUCCESS with the SKU after After (the first when After is null), or the entry
  // after After in the SKU's list; EFI_NOT_FOUND past the last one or on a store not opened;
  // EFI_INVALID_PARAMETER with Fault() where the records no longer read as Open found them.
  EFI_STATUS NextSku(const StoreSkuView *After, StoreSkuView *Out) {
    return Valid_ ? StepSku(After, Out) : EFI_NOT_FOUND;
  }
  EFI_STATUS NextEntry(const StoreSkuView &Sku, const StoreEntryView *After, StoreEntryView *Out) {
    return Valid_ ? StepEntry(Sku, After, Out) : EFI_NOT_FOUND;
  }
  // The SKU CurrentSku points at; EFI_NOT_FOUND when none is current or the store was not opened.
  EFI_STATUS CurrentSku(StoreSkuView *Out) const {
    if (!Valid_ || !HasCurrent_) {
      return EFI_NOT_FOUND;
    }
    *Out = Current_;
    return EFI_SUCCESS;
  }

  // Visit(const StoreSkuView &) for every SKU in list order, Visit(const StoreEntryView &) for every
  // entry of the SKU; EFI_SUCCESS, or what NextSku or NextEntry refused with.
  template <typename Visitor>
  EFI_STATUS ForEachSku(Visitor Visit) {
    StoreSkuView Sku;
    EFI_STATUS Status = NextSku(nullptr, &Sku);
    for (; Status == EFI_SUCCESS; Status = NextSku(&Sku, &Sku)) {
      Visit(static_cast<const StoreSkuView &>(Sku));
    }
    return Status == EFI_NOT_FOUND ? EFI_SUCCESS : Status;
  }
  template <typename Visitor>
  EFI_STATUS ForEachEntry(const StoreSkuView &Sku, Visitor Visit) {
    StoreEntryView Entry;
    EFI_STATUS Status = NextEntry(Sku, nullptr, &Entry);
    for (; Status == EFI_SUCCESS; Status = NextEntry(Sku, &Entry, &Entry)) {
      Visit(static_cast<const StoreEntryView &>(Entry));
    }
    return Status == EFI_NOT_FOUND ? EFI_SUCCESS : Status;
  }

  // After OpenHeader: Visit(const StorePointer &) for every pointer the store holds that is not a
  // null one allowed to be null: the header's, the entry index's, the lookup index's, then the
  // lists' in list order. A
  // pointer is followed only where it is Inside, and the walk takes at most one step per link pair
  // the memory could hold, so that nothing outside the memory is read and a cycle ends.
  template <typename Visitor>
  void ForEachPointer(Visitor Visit) const {
    if (!HeaderOpen_) {
      return;
    }
    const SkuStoreHeader &H = Header_;
    Pointer(Visit, StorePointerField::SavedInterface, 0, H.SavedInterface, sizeof(SkuConfigStorePpi), false);
    Pointer(Visit, StorePointerField::PpiDescriptorPpi, 0, H.PpiDescriptor.Ppi, sizeof(SkuConfigStorePpi), false);
    Pointer(Visit, StorePointerField::CurrentSku, 0, H.CurrentSku, sizeof(SkuRecord), true);
    Pointer(Visit, StorePointerField::LastWalkEntry, 0, H.LastWalk.Entry, sizeof(ConfigEntry), true);
    Pointer(Visit, StorePointerField::LastWalkSku, 0, H.LastWalk.Sku, sizeof(SkuRecord), true);
    Pointer(Visit, StorePointerField::LastWalkPassedOver, 0, H.LastWalk.PassedOver, sizeof(SkuRecord), true);
    IndexPointers(Visit);
    LookupPointers(Visit);
    uint32_t Budget = Memory_.Size / sizeof(ListEntry);
    const uintptr_t Head = HeaderAddress_ + offsetof(SkuStoreHeader, SkuList);
    if (!LinkPointers(Visit, H.SkuList, StorePointerField::SkuListForward, StorePointerField::SkuListBack, 0, Head,
                      offsetof(SkuRecord, Link), sizeof(SkuRecord))) {
      return;
    }
    for (uintptr_t Link = reinterpret_cast<uintptr_t>(H.SkuList.ForwardLink); Link != Head && Budget > 0;) {
      --Budget;
      SkuRecord Sku{};
      Read(Link - offsetof(SkuRecord, Link), &Sku);
      const uintptr_t EntryHead = Link - offsetof(SkuRecord, Link) + offsetof(SkuRecord, EntryList);
      if (LinkPointers(Visit, Sku.EntryList, StorePointerField::SkuEntryListForward,
                       StorePointerField::SkuEntryListBack, Sku.SkuId, EntryHead, offsetof(ConfigEntry, Link),
                       sizeof(ConfigEntry))) {
        EntryPointers(Visit, Sku, EntryHead, Budget);
      }
      if (!LinkPointers(Visit, Sku.Link, StorePointerField::SkuLinkForward, StorePointerField::SkuLinkBack, Sku.SkuId,
                        Head, offsetof(SkuRecord, Link), sizeof(SkuRecord))) {
        return;
      }
      Link = reinterpret_cast<uintptr_t>(Sku.Link.ForwardLink);
    }
  }

 private:
  template <typename Record>
  bool Read(uintptr_t Address, Record *Out) const {
    if (!Memory_.Holds(Address, sizeof(Record))) {
      return false;
    }
    __builtin_memcpy(static_cast<void *>(Out), Memory_.At(Address), sizeof(Record));
    return true;
  }

  EFI_STATUS Refuse(StoreRecordFault Fault, uintptr_t Address, uint32_t Sku = StoreNoIndex,
                    uint32_t Entry = StoreNoIndex) {
    Fault_ = Fault;
    FaultAddress_ = Address;
    FaultSku_ = Sku;
    FaultEntry_ = Entry;
    Valid_ = false;
    return EFI_INVALID_PARAMETER;
  }

  // One list of the store: where its head is, how many members it should hold (and where that count
  // is), where a member keeps its link pair, and the faults it is refused with.
  struct ListShape {
    uintptr_t Head;
    uint32_t Count;
    uintptr_t CountAt;
    uint32_t LinkOffset;
    StoreRecordFault Outside, BadSignature, LinkBroken, CountMismatch;
    uint32_t Sku;  // whose entries these are; StoreNoIndex for the SKU list itself
  };

  // One step along the list: from the link pair of After (the head when it is null) to the next
  // member, read into Out, with its index and address. EFI_NOT_FOUND at the head, which must come
  // after Count members.
  template <typename View, typename Record>
  EFI_STATUS Step(const ListShape &List, const View *After, uint32_t *Index, uintptr_t *Address, Record *Out) {
    *Index = After == nullptr ? 0 : After->Index + 1;
    const uintptr_t Previous = After == nullptr ? List.Head : After->Address + List.LinkOffset;
    const bool OfSkus = List.Sku == StoreNoIndex;
    const uint32_t Sku = OfSkus ? *Index : List.Sku, Entry = OfSkus ? StoreNoIndex : *Index;
    ListEntry Links{};
    if (!Read(Previous, &Links)) {
      return Refuse(List.Outside, Previous, Sku, Entry);
    }
    const uintptr_t Next = reinterpret_cast<uintptr_t>(Links.ForwardLink);
    if ((Next == List.Head) != (*Index == List.Count)) {
      return Refuse(List.CountMismatch, List.CountAt, Sku, Entry);
    }
    if (Next == List.Head) {
      Read(List.Head, &Links);  // inside: its record was read before
      if (reinterpret_cast<uintptr_t>(Links.BackLink) != Previous) {
        return Refuse(List.LinkBroken, List.Head + offsetof(ListEntry, BackLink), Sku, Entry);
      }
      return EFI_NOT_FOUND;
    }
    *Address = Next - List.LinkOffset;
    if (!Read(*Address, Out)) {
      return Refuse(List.Outside, Previous, Sku, Entry);
    }
    if (Out->Signature != SkuStoreSignature || Out->Version != SkuStoreVersion) {
      return Refuse(List.BadSignature, *Address, Sku, Entry);
    }
    Read(Next, &Links);
    if (reinterpret_cast<uintptr_t>(Links.BackLink) != Previous) {
      return Refuse(List.LinkBroken, Next + offsetof(ListEntry, BackLink), Sku, Entry);
    }
    return EFI_SUCCESS;
  }

  EFI_STATUS StepSku(const StoreSkuView *After, StoreSkuView *Out) {
    const ListShape List = {HeaderAddress_ + offsetof(SkuStoreHeader, SkuList),
                            Header_.SkuCount,
                            HeaderAddress_ + offsetof(SkuStoreHeader, SkuCount),
                            offsetof(SkuRecord, Link),
                            StoreRecordFault::SkuOutside,
                            StoreRecordFault::SkuBadSignature,
                            StoreRecordFault::SkuLinkBroken,
                            StoreRecordFault::SkuCountMismatch,
                            StoreNoIndex};
    uint32_t Index = 0;
    uintptr_t Address = 0;
    SkuRecord Sku{};
    if (const EFI_STATUS Status = Step(List, After, &Index, &Address, &Sku); Status != EFI_SUCCESS) {
      return Status;
    }
    *Out = {Index, Address, Sku.SkuId,      Sku.SkuGuid,
            {},    0,       Sku.EntryCount, reinterpret_cast<uintptr_t>(Header_.CurrentSku) == Address};
    __builtin_memcpy(Out->Name, Sku.Name, SkuNameSize);
    while (Out->NameLength < SkuNameSize && Sku.Name[Out->NameLength] != 0) {
      ++Out->NameLength;
    }
    return EFI_SUCCESS;
  }

  EFI_STATUS StepEntry(const StoreSkuView &Sku, const StoreEntryView *After, StoreEntryView *Out) {
    const ListShape List = {Sku.Address + offsetof(SkuRecord, EntryList),
                            Sku.EntryCount,
                            Sku.Address + offsetof(SkuRecord, EntryCount),
                            offsetof(ConfigEntry, Link),
                            StoreRecordFault::EntryOutside,
                            StoreRecordFault::EntryBadSignature,
                            StoreRecordFault::EntryLinkBroken,
                            StoreRecordFault::EntryCountMismatch,
                            Sku.Index};
    ConfigEntry Entry{};
    uintptr_t Address = 0;
    uint32_t Index = 0;
    if (const EFI_STATUS Status = Step(List, After, &Index, &Address, &Entry); Status != EFI_SUCCESS) {
      return Status;
    }
    const uint32_t Floor = After == nullptr ? 0 : After->EntryId;
    if (Entry.EntryId <= Floor || Entry.EntryId >= Header_.NextEntryId) {
      return Refuse(StoreRecordFault::EntryIdOutOfOrder, Address + offsetof(ConfigEntry, EntryId), Sku.Index, Index);
    }
    const uintptr_t Data = reinterpret_cast<uintptr_t>(Entry.Data);
    if (Entry.Size != 0 && !Memory_.Holds(Data, Entry.Size)) {
      return Refuse(StoreRecordFault::BlockOutside, Address + offsetof(ConfigEntry, Data), Sku.Index, Index);
    }
    *Out = {Index, Address, Entry.EntryId, Entry.DataGuid, Entry.Size, Entry.Size != 0 ? Memory_.At(Data) : nullptr};
    return EFI_SUCCESS;
  }

  // Every entry of the SKU, counted into Total, which may not pass the header's EntryCount.
  EFI_STATUS CheckEntries(const StoreSkuView &Sku, uint32_t *Total) {
    StoreEntryView Entry;
    EFI_STATUS Status = StepEntry(Sku, nullptr, &Entry);
    for (; Status == EFI_SUCCESS; Status = StepEntry(Sku, &Entry, &Entry)) {
      if (++*Total > Header_.EntryCount) {
        return Refuse(StoreRecordFault::EntryTotalMismatch, HeaderAddress_ + offsetof(SkuStoreHeader, EntryCount),
                      Sku.Index, Entry.Index);
      }
    }
    return Status == EFI_NOT_FOUND ? EFI_SUCCESS : Status;
  }

  template <typename Visitor, typename T>
  bool Pointer(Visitor &Visit, StorePointerField Field, uint32_t Owner, T *Value, uint32_t Size, bool MayBeNull) const {
    if (Value == nullptr && MayBeNull) {
      return false;
    }
    const uintptr_t Address = reinterpret_cast<uintptr_t>(Value);
    const StorePointer P = {Field, Owner, Address, Memory_.Holds(Address, Size)};
    Visit(P);
    return P.Inside;
  }

  // A link pair's two pointers, the back link first; whether both may be followed. A link is
  // Inside when it points at the list's head or at a member wholly inside the memory.
  template <typename Visitor>
  bool LinkPointers(Visitor &Visit, const ListEntry &Links, StorePointerField Forward, StorePointerField Back,
                    uint32_t Owner, uintptr_t Head, uint32_t LinkOffset, uint32_t RecordSize) const {
    const StorePointerField Fields[] = {Back, Forward};
    const ListEntry *const Pointers[] = {Links.BackLink, Links.ForwardLink};
    bool Inside = true;
    for (uint32_t I = 0; I < 2; ++I) {
      const uintptr_t Address = reinterpret_cast<uintptr_t>(Pointers[I]);
      const StorePointer P = {Fields[I], Owner, Address,
                              Address == Head || Memory_.Holds(Address - LinkOffset, RecordSize)};
      Visit(P);
      Inside = Inside && P.Inside;
    }
    return Inside;
  }

  template <typename Visitor>
  void EntryPointers(Visitor &Visit, const SkuRecord &Sku, uintptr_t Head, uint32_t &Budget) const {
    for (uintptr_t Link = reinterpret_cast<uintptr_t>(Sku.EntryList.ForwardLink); Link != Head && Budget > 0;) {
      --Budget;
      ConfigEntry Entry{};
      Read(Link - offsetof(ConfigEntry, Link), &Entry);
      Pointer(Visit, StorePointerField::EntryData, Entry.EntryId, Entry.Data, Entry.Size != 0 ? Entry.Size : 1, true);
      if (!LinkPointers(Visit, Entry.Link, StorePointerField::EntryLinkForward, StorePointerField::EntryLinkBack,
                        Entry.EntryId, Head, offsetof(ConfigEntry, Link), sizeof(ConfigEntry))) {
        return;
      }
      Link = reinterpret_cast<uintptr_t>(Entry.Link.ForwardLink);
    }
  }

  // The entry index: the header's chunk, the directory and every chunk it holds.
  template <typename Visitor>
  void IndexPointers(Visitor &Visit) const {
    SlotPointers(Visit, Header_.Index.FirstChunk, 0);
    if (!Pointer(Visit, StorePointerField::IndexDirectory, 0, Header_.Index.Directory,
                 IndexDirectorySize * sizeof(IndexSlot *), true)) {
      return;
    }
    IndexSlot *Directory[IndexDirectorySize];
    __builtin_memcpy(static_cast<void *>(Directory), Memory_.At(reinterpret_cast<uintptr_t>(Header_.Index.Directory)),
                     sizeof Directory);
    for (uint32_t Chunk = 1; Chunk < IndexDirectorySize; ++Chunk) {
      if (Pointer(Visit, StorePointerField::IndexChunk, Chunk, Directory[Chunk], IndexChunkSlots * sizeof(IndexSlot),
                  true)) {
        IndexSlot Slots[IndexChunkSlots];
        __builtin_memcpy(static_cast<void *>(Slots), Memory_.At(reinterpret_cast<uintptr_t>(Directory[Chunk])),
                         sizeof Slots);
        SlotPointers(Visit, Slots, Chunk * IndexChunkSlots);
      }
    }
  }

  // The lookup index, which lies in the header: its SKU tables, then its kind slots.
  template <typename Visitor>
  void LookupPointers(Visitor &Visit) const {
    const LookupIndex &L = Header_.Lookup;
    for (uint32_t I = 0; I < SkuIndexSlots; ++I) {
      Pointer(Visit, StorePointerField::LookupSkuById, I, L.SkuById[I], sizeof(SkuRecord), true);
    }
    for (uint32_t I = 0; I < SkuIndexSlots; ++I) {
      Pointer(Visit, StorePointerField::LookupSkuByGuid, I, L.SkuByGuid[I], sizeof(SkuRecord), true);
    }
    for (uint32_t I = 0; I < KindIndexSlots; ++I) {
      Pointer(Visit, StorePointerField::LookupKindSku, I, L.Kinds[I].Sku, sizeof(SkuRecord), true);
      Pointer(Visit, StorePointerField::LookupKindFirst, I, L.Kinds[I].First, sizeof(ConfigEntry), true);
    }
  }

  template <typename Visitor>
  void SlotPointers(Visitor &Visit, const IndexSlot *Slots, uint32_t FirstId) const {
    for (uint32_t I = 0; I < IndexChunkSlots; ++I) {
      Pointer(Visit, StorePointerField::IndexSlotEntry, FirstId + I, Slots[I].Entry, sizeof(ConfigEntry), true);
      Pointer(Visit, StorePointerField::IndexSlotSku, FirstId + I, Slots[I].Sku, sizeof(SkuRecord), true);
    }
  }

  StoreMemory Memory_{};
  uintptr_t Interface_ = 0;
  uintptr_t HeaderAddress_ = 0;
  SkuStoreHeader Header_{};
  bool HeaderOpen_ = false;
  bool Valid_ = false;
  bool HasCurrent_ = false;
  StoreSkuView Current_{};
  StoreRecordFault Fault_ = StoreRecordFault::None;
  uintptr_t FaultAddress_ = 0;
  uint32_t FaultSku_ = StoreNoIndex;
  uint32_t FaultEntry_ = StoreNoIndex;
};

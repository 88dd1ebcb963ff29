// Moves the store's internal pointers by the distance the heap was moved.
#include "store/StoreInternal.h"

namespace {

template <typename T>
void Adjust(T *&Pointer, uint32_t Delta) {
  Pointer = reinterpret_cast<T *>(reinterpret_cast<uintptr_t>(Pointer) + Delta);
}

void AdjustLinks(ListEntry *Links, uint32_t Delta) {
  Adjust(Links->ForwardLink, Delta);
  Adjust(Links->BackLink, Delta);
}

template <typename T>
void AdjustUnlessNull(T *&Pointer, uint32_t Delta) {
  if (Pointer != nullptr) {
    Adjust(Pointer, Delta);
  }
}

// A table that holds nothing but pointers, each null or into the heap (index slots, the lookup index).
typedef uintptr_t __attribute__((may_alias)) PointerWord;
void AdjustPointers(void *Table, uint32_t Bytes, uint32_t Delta) {
  auto *Words = static_cast<PointerWord *>(Table);
  for (uint32_t I = 0; I < Bytes / sizeof(PointerWord); ++I) {
    if (Words[I] != 0) {
      Words[I] += Delta;
    }
  }
}

void AdjustSlots(IndexSlot *Slots, uint32_t Delta) {
  AdjustPointers(Slots, IndexChunkSlots * sizeof(IndexSlot), Delta);
}

// The directory and its chunks lie in the heap too; every pointer is adjusted before it is followed.
void AdjustIndex(EntryIndex &Index, uint32_t Delta) {
  AdjustSlots(Index.FirstChunk, Delta);
  if (Index.Directory == nullptr) {
    return;
  }
  Adjust(Index.Directory, Delta);
  for (uint32_t Chunk = 1; Chunk < IndexDirectorySize; ++Chunk) {
    if (Index.Directory[Chunk] != nullptr) {
      Adjust(Index.Directory[Chunk], Delta);
      AdjustSlots(Index.Directory[Chunk], Delta);
    }
  }
}

}  // namespace

void RebaseMovedStore(SkuConfigStorePpi *This) {
  SkuStoreHeader *Header = HeaderFromInterface(This);
  const uintptr_t Now = reinterpret_cast<uintptr_t>(This);
  const uintptr_t Saved = reinterpret_cast<uintptr_t>(Header->SavedInterface);
  // Raising by Now - Saved modulo 2^32 covers both directions.
  const uint32_t Delta = static_cast<uint32_t>(Now - Saved);
  AdjustUnlessNull(Header->CurrentSku, Delta);
  AdjustUnlessNull(Header->LastWalk.Entry, Delta);
  AdjustUnlessNull(Header->LastWalk.Sku, Delta);
  AdjustUnlessNull(Header->LastWalk.PassedOver, Delta);
  AdjustIndex(Header->Index, Delta);
  // The lookup index is keyed by ids and GUIDs, which a move leaves as they are: only its pointers
  // move, every word before Incomplete.
  AdjustPointers(&Header->Lookup, offsetof(LookupIndex, Incomplete), Delta);
  AdjustLinks(&Header->SkuList, Delta);
  // Every link is adjusted before it is followed, so the walk stays in the moved copy.
  for (ListEntry *SkuLink = Header->SkuList.ForwardLink; SkuLink != &Header->SkuList;) {
    SkuRecord *Sku = SkuFromLink(SkuLink);
    AdjustLinks(&Sku->Link, Delta);
    AdjustLinks(&Sku->EntryList, Delta);
    for (ListEntry *EntryLink = Sku->EntryList.ForwardLink; EntryLink != &Sku->EntryList;) {
      ConfigEntry *Entry = EntryFromLink(EntryLink);
      AdjustLinks(&Entry->Link, Delta);
      Adjust(Entry->Data, Delta);
      EntryLink = Entry->Link.ForwardLink;
    }
    SkuLink = Sku->Link.ForwardLink;
  }
  Header->SavedInterface = This;
}

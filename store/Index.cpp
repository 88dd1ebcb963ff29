// The entry index: the slot of every id, so that a cursor resumes and an id is found at once.
#include "platform/Memory.h"
#include "store/StoreInternal.h"

namespace {

// Allocates the directory (once) and the chunk that begins at this chunk number. A failed allocation
// leaves the chunk's ids unindexed; they are then found by walking.
void AddChunk(EFI_PEI_SERVICES_REF Services, EntryIndex &Index, uint32_t Chunk) {
  if (Chunk >= IndexDirectorySize) {
    return;
  }
  if (Index.Directory == nullptr) {
    void *Directory = nullptr;
    if (EFI_ERROR(AllocateWith(Services, IndexDirectorySize * sizeof(IndexSlot *), &Directory))) {
      return;
    }
    ZeroMem(Directory, IndexDirectorySize * sizeof(IndexSlot *));
    Index.Directory = static_cast<IndexSlot **>(Directory);
  }
  void *Slots = nullptr;
  if (EFI_ERROR(AllocateWith(Services, IndexChunkSlots * sizeof(IndexSlot), &Slots))) {
    return;
  }
  ZeroMem(Slots, IndexChunkSlots * sizeof(IndexSlot));
  Index.Directory[Chunk] = static_cast<IndexSlot *>(Slots);
}

}  // namespace

IndexSlot *IndexSlotOf(SkuStoreHeader *Header, uint32_t EntryId) {
  EntryIndex &Index = Header->Index;
  if (EntryId < IndexChunkSlots) {
    return &Index.FirstChunk[EntryId];
  }
  const uint32_t Chunk = EntryId / IndexChunkSlots;
  if (Index.Directory == nullptr || Chunk >= IndexDirectorySize || Index.Directory[Chunk] == nullptr) {
    return nullptr;
  }
  return &Index.Directory[Chunk][EntryId % IndexChunkSlots];
}

// Ids are handed out one after another, so a chunk is needed exactly when an id begins one.
void IndexEntry(SkuStoreHeader *Header, EFI_PEI_SERVICES_REF Services, ConfigEntry *Entry, SkuRecord *Sku) {
  const uint32_t Id = Entry->EntryId;
  if (Id >= IndexChunkSlots && Id % IndexChunkSlots == 0) {
    AddChunk(Services, Header->Index, Id / IndexChunkSlots);
  }
  // The header's own chunk without a call: it holds the ids of a store of the usual size.
  if (IndexSlot *Slot = Id < IndexChunkSlots ? &Header->Index.FirstChunk[Id] : IndexSlotOf(Header, Id)) {
    *Slot = IndexSlot{Entry, Sku};
  }
}

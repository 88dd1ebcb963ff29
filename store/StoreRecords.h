// The store's records as they lie in the PEI heap. Tests read them through these layouts.
#pragma once

#include "PiPei.h"
#include "SkuConfigStorePpi.h"
#include "SkuHob.h"

// The signature and version of every record of the store; the entry descriptors it publishes carry
// them (include/SkuHob.h).
inline constexpr uint32_t SkuStoreSignature = SkuHobEntrySignature;
inline constexpr uint32_t SkuStoreVersion = SkuHobEntryVersion;
inline constexpr uint32_t SkuNameSize = 16;  // 15 characters and a zero that is never written

// A circular doubly linked list. A link points at the next (previous) member's own link pair, or
// at the head; an empty head points at itself.
struct ListEntry {
  ListEntry *ForwardLink;
  ListEntry *BackLink;
};
static_assert(sizeof(ListEntry) == 8);

struct SkuRecord {
  uint32_t Signature;
  uint32_t Version;
  ListEntry Link;       // membership in SkuList
  ListEntry EntryList;  // this SKU's ConfigEntry records, oldest first
  uint32_t SkuId;
  EFI_GUID SkuGuid;
  char Name[SkuNameSize];
  uint32_t EntryCount;
};
static_assert(offsetof(SkuRecord, Link) == 8);
static_assert(offsetof(SkuRecord, EntryList) == 16);
static_assert(offsetof(SkuRecord, SkuId) == 24);
static_assert(offsetof(SkuRecord, SkuGuid) == 28);
static_assert(offsetof(SkuRecord, Name) == 44);
static_assert(offsetof(SkuRecord, EntryCount) == 60);
static_assert(sizeof(SkuRecord) == 64);

struct ConfigEntry {
  uint32_t Signature;
  uint32_t Version;
  ListEntry Link;  // membership in the owning SKU's EntryList
  uint32_t EntryId;
  EFI_GUID DataGuid;
  void *Data;  // the store's heap copy of the block
  uint32_t Size;
};
static_assert(offsetof(ConfigEntry, Link) == 8);
static_assert(offsetof(ConfigEntry, EntryId) == 16);
static_assert(offsetof(ConfigEntry, DataGuid) == 20);
static_assert(offsetof(ConfigEntry, Data) == 36);
static_assert(offsetof(ConfigEntry, Size) == 40);
static_assert(sizeof(ConfigEntry) == 44);

// Where the last cursor walk ended, so that the next walk goes on from there instead of from the
// head of the list (store/Entries.cpp). Moves with the heap like every other pointer.
struct CursorHint {
  ConfigEntry *Entry;       // the entry the walk returned (null: none, or it has been removed)
  SkuRecord *Sku;           // the SKU whose list holds it
  SkuRecord *PassedOver;    // a current SKU the walk fell back from, having no block with Entry's data GUID
  uint32_t PassedOverAsOf;  // NextEntryId at that time: while it is unchanged, no block has been added since
};
static_assert(offsetof(CursorHint, PassedOverAsOf) == 12);
static_assert(sizeof(CursorHint) == 16);

// Where the entry of each id is, so that a cursor or an id is found without a walk. Ids below
// IndexChunkSlots are kept in the header; later ones in chunks of that many slots, found through a
// directory that is allocated when the first id beyond the header's chunk is handed out. An id whose
// chunk could not be allocated (or beyond the directory) is found by a walk instead, with the same
// result. Every pointer here moves with the heap.
inline constexpr uint32_t IndexChunkSlots = 64;
inline constexpr uint32_t IndexDirectorySize = 512;  // chunks, so ids up to 32767 are indexed

struct IndexSlot {
  ConfigEntry *Entry;  // null: no entry has the id (yet), or it was removed
  SkuRecord *Sku;      // the SKU whose list holds it
};
static_assert(sizeof(IndexSlot) == 8);

struct EntryIndex {
  IndexSlot **Directory;  // null until needed; its slot 0 is unused (the header's chunk)
  IndexSlot FirstChunk[IndexChunkSlots];
};
static_assert(sizeof(EntryIndex) == 4 + 8 * IndexChunkSlots);

// Where the first SKU of each id and of each GUID is, and the oldest entry of each data GUID in each
// SKU, so that neither a SKU nor a block of a kind is looked for by walking. Each table is open
// addressing with linear probing, keyed by what never moves (ids and GUIDs), so a heap move changes
// only its pointers. A table that ran out of room keeps right what it holds and has its bit in
// Incomplete: a key it lacks is then looked for by walking, with the same result.
inline constexpr uint32_t SkuIndexSlots = 64;
inline constexpr uint32_t KindIndexSlots = 128;
inline constexpr uint32_t SkuIdsIncomplete = 1;
inline constexpr uint32_t SkuGuidsIncomplete = 2;
inline constexpr uint32_t KindsIncomplete = 4;

struct KindSlot {
  SkuRecord *Sku;      // null: a free slot
  ConfigEntry *First;  // the SKU's oldest entry with this data GUID; one removed when it holds none
};
static_assert(sizeof(KindSlot) == 8);

struct LookupIndex {
  SkuRecord *SkuById[SkuIndexSlots];    // the first SKU of the list with the slot's id; null: free
  SkuRecord *SkuByGuid[SkuIndexSlots];  // the first SKU of the list with the slot's GUID; null: free
  KindSlot Kinds[KindIndexSlots];
  uint32_t Incomplete;
};
static_assert(offsetof(LookupIndex, SkuByGuid) == 4 * SkuIndexSlots);
static_assert(offsetof(LookupIndex, Kinds) == 8 * SkuIndexSlots);
static_assert(sizeof(LookupIndex) == 8 * SkuIndexSlots + 8 * KindIndexSlots + 4);

struct SkuStoreHeader {
  uint32_t Signature;
  uint32_t Version;
  ListEntry SkuList;  // every SkuRecord in creation order; the default SKU first
  uint32_t SkuCount;
  uint32_t EntryCount;
  uint32_t NextEntryId;
  SkuRecord *CurrentSku;
  SkuConfigStorePpi *SavedInterface;  // where Interface was when the pointers were last right
  SkuConfigStorePpi Interface;
  EFI_PEI_PPI_DESCRIPTOR PpiDescriptor;
  CursorHint LastWalk;
  EntryIndex Index;
  LookupIndex Lookup;
};
static_assert(offsetof(SkuStoreHeader, SkuList) == 8);
static_assert(offsetof(SkuStoreHeader, SkuCount) == 16);
static_assert(offsetof(SkuStoreHeader, EntryCount) == 20);
static_assert(offsetof(SkuStoreHeader, NextEntryId) == 24);
static_assert(offsetof(SkuStoreHeader, CurrentSku) == 28);
static_assert(offsetof(SkuStoreHeader, SavedInterface) == 32);
static_assert(offsetof(SkuStoreHeader, Interface) == 36);
static_assert(offsetof(SkuStoreHeader, PpiDescriptor) == 88);
static_assert(offsetof(SkuStoreHeader, LastWalk) == 100);
static_assert(offsetof(SkuStoreHeader, Index) == 116);
static_assert(offsetof(SkuStoreHeader, Lookup) == 116 + sizeof(EntryIndex));
static_assert(sizeof(SkuStoreHeader) == 116 + sizeof(EntryIndex) + sizeof(LookupIndex));

// A member record is found from its link pair by the link's fixed offset in the record.
inline SkuRecord *SkuFromLink(ListEntry *Link) {
  return reinterpret_cast<SkuRecord *>(reinterpret_cast<uint8_t *>(Link) - offsetof(SkuRecord, Link));
}
inline ConfigEntry *EntryFromLink(ListEntry *Link) {
  return reinterpret_cast<ConfigEntry *>(reinterpret_cast<uint8_t *>(Link) - offsetof(ConfigEntry, Link));
}
// A removed entry keeps no links: it is known by them.
inline bool EntryLinked(const ConfigEntry *Entry) {
  return Entry->Link.ForwardLink != nullptr;
}
inline SkuStoreHeader *HeaderFromInterface(SkuConfigStorePpi *Interface) {
  return reinterpret_cast<SkuStoreHeader *>(reinterpret_cast<uint8_t *>(Interface) -
                                            offsetof(SkuStoreHeader, Interface));
}

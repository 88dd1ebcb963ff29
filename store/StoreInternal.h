// Routines shared by the store's operations.
#pragma once

#include "store/StoreRecords.h"

// GuidEqual out of line, for the comparisons off the common paths.
bool SameGuid(const EFI_GUID &A, const EFI_GUID &B);

// Lists.
void InitializeListHead(ListEntry *Head);
void InsertTailList(ListEntry *Head, ListEntry *Entry);
void RemoveEntryList(ListEntry *Entry);

// Brings the store's pointers up to date when the heap has moved (This is where it is called).
// The check is inline, since every operation makes it; the move itself is handled out of line.
__attribute__((cold)) void RebaseMovedStore(SkuConfigStorePpi *This);
__attribute__((always_inline)) inline void RebaseStore(SkuConfigStorePpi *This) {
  if (__builtin_expect(HeaderFromInterface(This)->SavedInterface != This, 0)) {
    RebaseMovedStore(This);
  }
}

// SKU lookups, through the lookup index (store/Lookup.cpp). The default SKU is always the first.
void CopySkuName(char *Destination, const char *Source);
// FindSku: the first SKU with the GUID when one is given, else the first with the id.
SkuRecord *FindSku(SkuStoreHeader *Header, uint32_t SkuId, const EFI_GUID *SkuGuid);
inline SkuRecord *FindSkuById(SkuStoreHeader *Header, uint32_t SkuId) {
  return FindSku(Header, SkuId, nullptr);
}
inline SkuRecord *FindSkuByGuid(SkuStoreHeader *Header, const EFI_GUID *SkuGuid) {
  return FindSku(Header, 0, SkuGuid);
}
inline SkuRecord *DefaultSku(SkuStoreHeader *Header) {
  return SkuFromLink(Header->SkuList.ForwardLink);
}
// A new SKU at the end of the list, with a made-up GUID when none is given and no name when none is
// given; null when it could not be allocated. FindOrCreateSku: the first SKU with the id, or a new one.
SkuRecord *CreateSku(SkuStoreHeader *Header, EFI_PEI_SERVICES_REF Services, uint32_t SkuId, const EFI_GUID *SkuGuid,
                     const char *Name);
SkuRecord *FindOrCreateSku(SkuStoreHeader *Header, uint32_t SkuId);

// The lookup index: a new SKU, a changed SKU GUID; the SKU's oldest entry with the data GUID (null:
// none); a new entry, and one about to leave its list.
void IndexSku(SkuStoreHeader *Header, SkuRecord *Sku);
void ReindexSkuGuids(SkuStoreHeader *Header);
ConfigEntry *FirstOfKind(SkuStoreHeader *Header, SkuRecord *Sku, const EFI_GUID *DataGuid);
void IndexKind(SkuStoreHeader *Header, SkuRecord *Sku, ConfigEntry *Entry);
void UnindexKind(SkuStoreHeader *Header, SkuRecord *Sku, ConfigEntry *Entry);

// The first entry of the SKU, from Start on, with the data GUID and an id that passes the cursor
// (0 or none: any id), by walking the list.
ConfigEntry *FirstMatch(SkuRecord *Sku, ListEntry *Start, const EFI_GUID *DataGuid, const uint32_t *Cursor);

// The entry index: where the slot of an id is (null: the id is not indexed, look by walking), and
// adding a new entry to it (allocating a chunk when the id begins one, with the services the add
// fetched; never fails the add).
IndexSlot *IndexSlotOf(SkuStoreHeader *Header, uint32_t EntryId);
void IndexEntry(SkuStoreHeader *Header, EFI_PEI_SERVICES_REF Services, ConfigEntry *Entry, SkuRecord *Sku);

// An allocation through services an operation fetched once (platform/PeiServices.h fetches them at
// each call): no operation fetches them twice, and none keeps them for the next.
__attribute__((always_inline)) inline EFI_STATUS AllocateWith(EFI_PEI_SERVICES_REF Services, UINTN Size,
                                                              void **Buffer) {
  return (*Services)->AllocatePool(Services, Size, Buffer);
}

// The eleven operations, in slot order.
EFI_STATUS EFIAPI DefineSku(SkuConfigStorePpi *This, uint32_t SkuId, const EFI_GUID *SkuGuid, const char *Name);
EFI_STATUS EFIAPI GetSkuInfo(SkuConfigStorePpi *This, uint32_t SkuId, EFI_GUID *SkuGuid, char *Name);
EFI_STATUS EFIAPI SelectSku(SkuConfigStorePpi *This, uint32_t SkuId, const EFI_GUID *SkuGuid, const char *Name);
EFI_STATUS EFIAPI AddDataBySkuGuid(SkuConfigStorePpi *This, const EFI_GUID *SkuGuid, const EFI_GUID *DataGuid,
                                   const void *Block, uint32_t Size);
EFI_STATUS EFIAPI GetData(SkuConfigStorePpi *This, const EFI_GUID *DataGuid, void *Buffer, uint32_t *Size);
EFI_STATUS EFIAPI GetNextData(SkuConfigStorePpi *This, const EFI_GUID *DataGuid, uint32_t *EntryId, void *Buffer,
                              uint32_t *Size);
EFI_STATUS EFIAPI UpdateDataById(SkuConfigStorePpi *This, uint32_t EntryId, const void *Block, uint32_t Size);
EFI_STATUS EFIAPI RemoveDataById(SkuConfigStorePpi *This, uint32_t EntryId);
EFI_STATUS EFIAPI GetSkuData(SkuConfigStorePpi *This, const EFI_GUID *SkuGuid, const EFI_GUID *DataGuid,
                             uint32_t *EntryId, void *Buffer, uint32_t *Size);
EFI_STATUS EFIAPI SetSkuData(SkuConfigStorePpi *This, const EFI_GUID *SkuGuid, const EFI_GUID *DataGuid,
                             uint32_t EntryId, const void *Block, uint32_t Size);
EFI_STATUS EFIAPI AddData(SkuConfigStorePpi *This, uint32_t SkuId, const EFI_GUID *DataGuid, const void *Block,
                          uint32_t Size);

// End-of-PEI publication.
EFI_STATUS BuildSkuHob(EFI_PEI_SERVICES_REF Services, SkuRecord *Sku, const EFI_GUID *HobGuid);
EFI_STATUS EFIAPI OnEndOfPei(EFI_PEI_SERVICES_REF PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor, void *Ppi);

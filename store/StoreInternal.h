// Routines shared by the store's operations.
#pragma once

#include "store/StoreRecords.h"

// Lists.
void InitializeListHead(ListEntry *Head);
void InsertTailList(ListEntry *Head, ListEntry *Entry);
void RemoveEntryList(ListEntry *Entry);

// Brings the store's pointers up to date when the heap has moved (This is where it is called).
// The check is inline, since every operation makes it; the move itself is handled out of line.
void RebaseMovedStore(SkuConfigStorePpi *This);
__attribute__((always_inline)) inline void RebaseStore(SkuConfigStorePpi *This) {
  if (HeaderFromInterface(This)->SavedInterface != This) {
    RebaseMovedStore(This);
  }
}

// SKU lookups.
void CopySkuName(char *Destination, const char *Source);
bool SkuExists(SkuStoreHeader *Header, uint32_t SkuId, const EFI_GUID *SkuGuid);
SkuRecord *FindSkuById(SkuStoreHeader *Header, uint32_t SkuId);
SkuRecord *FindSkuByGuid(SkuStoreHeader *Header, const EFI_GUID *SkuGuid);
EFI_STATUS CreateSku(SkuStoreHeader *Header, uint32_t SkuId, const EFI_GUID *SkuGuid, const char *Name,
                     SkuRecord **Created);
// The first SKU with the id, or a new one with a made-up GUID and no name. Inline: every AddData
// goes through it.
__attribute__((always_inline)) inline EFI_STATUS FindOrCreateSku(SkuStoreHeader *Header, uint32_t SkuId,
                                                                 SkuRecord **Sku) {
  *Sku = FindSkuById(Header, SkuId);
  return *Sku != nullptr ? EFI_SUCCESS : CreateSku(Header, SkuId, nullptr, nullptr, Sku);
}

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

// The configuration store's interface, installed as a PPI under SkuConfigStorePpiGuid.
#pragma once

#include "Uefi.h"

// Defines the calls through which modules file blocks of bytes under a SKU and a data GUID and
// read them back. A SKU is named by number in some calls and by GUID in others, and DefineSku and
// SelectSku take both, which ties the two together. GetData and GetNextData take only a data GUID,
// while GetSkuData names the SKU as well. The entry ids that the last two report through a pointer
// are what the update, remove and set calls use to address one block.
inline constexpr uint32_t SkuConfigStoreSignature = Signature32('M', 'S', 'K', 'U');
inline constexpr uint32_t SkuConfigStoreVersion = 1;
// Same value as the first field of DefaultSkuGuid in Guids.h.
inline constexpr uint32_t DefaultSkuId = 0xA55AA55A;

// Declared early because the call types below take a pointer to it before its layout is given.
struct SkuConfigStorePpi;

// Statuses: EFI_SUCCESS, EFI_OUT_OF_RESOURCES.
typedef EFI_STATUS(EFIAPI *SKU_DEFINE_SKU)(SkuConfigStorePpi *This, uint32_t SkuId, const EFI_GUID *SkuGuid,
                                           const char *Name);
// Statuses: EFI_SUCCESS, EFI_OUT_OF_RESOURCES. Name receives at most 16 bytes.
typedef EFI_STATUS(EFIAPI *SKU_GET_SKU_INFO)(SkuConfigStorePpi *This, uint32_t SkuId, EFI_GUID *SkuGuid, char *Name);
// Statuses: EFI_SUCCESS, EFI_OUT_OF_RESOURCES.
typedef EFI_STATUS(EFIAPI *SKU_SELECT_SKU)(SkuConfigStorePpi *This, uint32_t SkuId, const EFI_GUID *SkuGuid,
                                           const char *Name);
// Statuses: EFI_SUCCESS, EFI_INVALID_PARAMETER, EFI_NOT_FOUND, EFI_OUT_OF_RESOURCES.
typedef EFI_STATUS(EFIAPI *SKU_ADD_DATA_BY_SKU_GUID)(SkuConfigStorePpi *This, const EFI_GUID *SkuGuid,
                                                     const EFI_GUID *DataGuid, const void *Block, uint32_t Size);
// Statuses: EFI_SUCCESS, EFI_INVALID_PARAMETER, EFI_BUFFER_TOO_SMALL, EFI_NOT_FOUND.
typedef EFI_STATUS(EFIAPI *SKU_GET_DATA)(SkuConfigStorePpi *This, const EFI_GUID *DataGuid, void *Buffer,
                                         uint32_t *Size);
// Statuses: EFI_SUCCESS, EFI_INVALID_PARAMETER, EFI_NOT_FOUND. Buffer must hold the largest block.
typedef EFI_STATUS(EFIAPI *SKU_GET_NEXT_DATA)(SkuConfigStorePpi *This, const EFI_GUID *DataGuid, uint32_t *EntryId,
                                              void *Buffer, uint32_t *Size);
// Statuses: EFI_SUCCESS, EFI_INVALID_PARAMETER, EFI_NOT_FOUND, EFI_OUT_OF_RESOURCES.
typedef EFI_STATUS(EFIAPI *SKU_UPDATE_DATA_BY_ID)(SkuConfigStorePpi *This, uint32_t EntryId, const void *Block,
                                                  uint32_t Size);
// Statuses: EFI_SUCCESS, EFI_NOT_FOUND.
typedef EFI_STATUS(EFIAPI *SKU_REMOVE_DATA_BY_ID)(SkuConfigStorePpi *This, uint32_t EntryId);
// Statuses: EFI_SUCCESS, EFI_INVALID_PARAMETER, EFI_NOT_FOUND. Buffer must hold the largest block.
typedef EFI_STATUS(EFIAPI *SKU_GET_SKU_DATA)(SkuConfigStorePpi *This, const EFI_GUID *SkuGuid, const EFI_GUID *DataGuid,
                                             uint32_t *EntryId, void *Buffer, uint32_t *Size);
// Statuses: EFI_SUCCESS, EFI_INVALID_PARAMETER, EFI_NOT_FOUND, EFI_OUT_OF_RESOURCES.
typedef EFI_STATUS(EFIAPI *SKU_SET_SKU_DATA)(SkuConfigStorePpi *This, const EFI_GUID *SkuGuid, const EFI_GUID *DataGuid,
                                             uint32_t EntryId, const void *Block, uint32_t Size);
// Statuses: EFI_SUCCESS, EFI_INVALID_PARAMETER, EFI_OUT_OF_RESOURCES.
typedef EFI_STATUS(EFIAPI *SKU_ADD_DATA)(SkuConfigStorePpi *This, uint32_t SkuId, const EFI_GUID *DataGuid,
                                         const void *Block, uint32_t Size);

// Callers reach each function by its offset, so a reordered or inserted member would make modules
// built against the old layout call the wrong one.
struct SkuConfigStorePpi {
  uint32_t Signature;
  uint32_t Version;
  SKU_DEFINE_SKU DefineSku;
  // Name comes without a size argument, so the caller has to provide room for the full 16 bytes.
  SKU_GET_SKU_INFO GetSkuInfo;
  SKU_SELECT_SKU SelectSku;
  SKU_ADD_DATA_BY_SKU_GUID AddDataBySkuGuid;
  // The one read that lists EFI_BUFFER_TOO_SMALL; the other two reads cannot report a short buffer
  // that way, so their callers must size it beforehand.
  SKU_GET_DATA GetData;
  SKU_GET_NEXT_DATA GetNextData;
  // Takes its own Size and can run out of resources, so a caller must handle failure even when
  // replacing a block that exists.
  SKU_UPDATE_DATA_BY_ID UpdateDataById;
  SKU_REMOVE_DATA_BY_ID RemoveDataById;
  SKU_GET_SKU_DATA GetSkuData;
  SKU_SET_SKU_DATA SetSkuData;
  // Names the SKU by number and, unlike AddDataBySkuGuid, does not list EFI_NOT_FOUND among its
  // statuses.
  SKU_ADD_DATA AddData;
};
static_assert(offsetof(SkuConfigStorePpi, DefineSku) == 0x08);
static_assert(offsetof(SkuConfigStorePpi, GetSkuInfo) == 0x0C);
static_assert(offsetof(SkuConfigStorePpi, SelectSku) == 0x10);
static_assert(offsetof(SkuConfigStorePpi, AddDataBySkuGuid) == 0x14);
static_assert(offsetof(SkuConfigStorePpi, GetData) == 0x18);
static_assert(offsetof(SkuConfigStorePpi, GetNextData) == 0x1C);
static_assert(offsetof(SkuConfigStorePpi, UpdateDataById) == 0x20);
static_assert(offsetof(SkuConfigStorePpi, RemoveDataById) == 0x24);
static_assert(offsetof(SkuConfigStorePpi, GetSkuData) == 0x28);
static_assert(offsetof(SkuConfigStorePpi, SetSkuData) == 0x2C);
static_assert(offsetof(SkuConfigStorePpi, AddData) == 0x30);
// Two 4-byte words and eleven 4-byte pointers: 8 + 44 = 52, or 0x34. A new call changes this sum.
static_assert(sizeof(SkuConfigStorePpi) == 0x34);

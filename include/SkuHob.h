// The self-contained image of one SKU that the store publishes at End-of-PEI, as the data of a
// GUID-extension HOB named DefaultSkuHobGuid or CurrentSkuHobGuid.
#pragma once

#include "Uefi.h"

inline constexpr uint32_t SkuHobSignature = Signature32('M', 'S', 'K', 'H');
inline constexpr uint32_t SkuHobVersion = 1;
inline constexpr uint32_t SkuHobGuidHeaderSize = 24;  // generic HOB header and name GUID
// The signature and version of the store's entry records, which each entry descriptor carries.
inline constexpr uint32_t SkuHobEntrySignature = Signature32('S', 'K', 'U', 'D');
inline constexpr uint32_t SkuHobEntryVersion = 1;

#pragma pack(push, 1)
struct SkuHobEntry {
  uint32_t Signature;  // SkuHobEntrySignature, from the store's entry
  uint32_t Version;
  EFI_GUID DataGuid;
  uint64_t DataOffset;  // from the first byte of the image; the high 32 bits are 0
  uint32_t Size;
};

struct SkuHobImage {
  uint32_t Signature;  // "MSKH"
  uint32_t Version;
  EFI_GUID HobGuid;    // the name of the HOB that carries the image
  uint32_t TotalSize;  // 68 + 36 * EntryCount + the blocks' sizes
  uint32_t SkuId;
  EFI_GUID SkuGuid;
  char Name[16];  // the name and its terminating zero; later bytes are not written
  uint32_t EntryCount;
  // SkuHobEntry Entries[EntryCount], then the blocks' bytes with no gaps.
};
#pragma pack(pop)

static_assert(sizeof(SkuHobEntry) == 36);
static_assert(offsetof(SkuHobEntry, DataGuid) == 0x08 && offsetof(SkuHobEntry, DataOffset) == 0x18 &&
              offsetof(SkuHobEntry, Size) == 0x20);
static_assert(sizeof(SkuHobImage) == 68);
static_assert(offsetof(SkuHobImage, HobGuid) == 0x08 && offsetof(SkuHobImage, TotalSize) == 0x18 &&
              offsetof(SkuHobImage, SkuId) == 0x1C && offsetof(SkuHobImage, SkuGuid) == 0x20 &&
              offsetof(SkuHobImage, Name) == 0x30 && offsetof(SkuHobImage, EntryCount) == 0x40);

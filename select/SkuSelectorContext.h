// The selector's context, installed as its own PPI so that its notification can find it again.
#pragma once

#include "PiPei.h"
#include "PlatformInfo.h"
#include "SkuConfigStorePpi.h"

inline constexpr uint32_t SkuSelectorContextVersion = 1;
// Where the board type lies from the start of the platform-information HOB.
inline constexpr uint32_t BoardTypeHobOffset = sizeof(EFI_HOB_GUID_TYPE) + PlatformInfoBoardTypeOffset;
static_assert(BoardTypeHobOffset == 0x5E);

struct SkuSelectorContext {
  uint32_t Version;
  uint8_t PlatformInfoFound;
  uint8_t StoreFound;
  EFI_PEI_PPI_DESCRIPTOR PpiDescriptor;
  EFI_PEI_NOTIFY_DESCRIPTOR NotifyList[2];
  SkuConfigStorePpi *Store;
  void *PlatformInfo;
};
static_assert(offsetof(SkuSelectorContext, PlatformInfoFound) == 4);
static_assert(offsetof(SkuSelectorContext, StoreFound) == 5);
static_assert(offsetof(SkuSelectorContext, PpiDescriptor) == 8);
static_assert(offsetof(SkuSelectorContext, NotifyList) == 20);
static_assert(offsetof(SkuSelectorContext, Store) == 44);
static_assert(offsetof(SkuSelectorContext, PlatformInfo) == 48);
static_assert(sizeof(SkuSelectorContext) == 52);

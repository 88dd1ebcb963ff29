// What the chipset-hook and link-table providers do at dispatch: register their one block.
#pragma once

#include "Guids.h"
#include "SkuConfigStorePpi.h"
#include "platform/PeiServices.h"

// The store lookup's error when the store is not installed (nothing registered), else AddData's status.
inline EFI_STATUS RegisterOneBlock(uint32_t SkuId, const EFI_GUID &DataGuid, const void *Block, uint32_t Size) {
  SkuConfigStorePpi *Store = nullptr;
  EFI_STATUS Status = PeiLocate(SkuConfigStorePpiGuid, &Store);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return Store->AddData(Store, SkuId, &DataGuid, Block, Size);
}

// A test-only module that exposes the sideband operations of the chipset-hook modules.
#pragma once

#include "Guids.h"

inline constexpr EFI_GUID SidebandProbePpiGuid = MakeGuid("5b0c7e21-3f4a-4c6d-8e9f-a1b2c3d4e5f6");

struct SidebandProbePpi {
  EFI_STATUS(EFIAPI *Read)(uint32_t Base, uint32_t Address, uint32_t *Value);
  EFI_STATUS(EFIAPI *ReadModifyWrite)(uint32_t Base, uint32_t Address, uint32_t AndMask, uint32_t OrValue);
};

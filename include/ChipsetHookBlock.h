// The block a chipset-hook provider registers: two hooks that silicon-initialisation code calls
// with its own settings structure.
#pragma once

#include "Uefi.h"

inline constexpr uint32_t ChipsetHookBlockSignature = Signature32('P', 'K', 'M', 'B');

// Offsets of the settings bytes the hooks read.
inline constexpr uint32_t EarlyHookSettingsOffset = 0x175;
inline constexpr uint32_t SataSettingsOffset = 0x9B1;        // function 0/31/2
inline constexpr uint32_t SecondSataSettingsOffset = 0x9B2;  // function 0/17/4

typedef EFI_STATUS(EFIAPI *CHIPSET_HOOK)(void *Settings);

struct ChipsetHookBlock {
  uint32_t Signature;
  uint32_t Version;
  CHIPSET_HOOK EarlyHook;
  CHIPSET_HOOK LateHook;
};
static_assert(offsetof(ChipsetHookBlock, EarlyHook) == 8 && offsetof(ChipsetHookBlock, LateHook) == 12 &&
              sizeof(ChipsetHookBlock) == 16);

struct SidebandTableEntry {
  uint32_t Address;  // bits 31:24 port, 23:16 zero, 15:0 register offset
  uint32_t AndMask;  // bits of the current value that survive
  uint32_t OrValue;  // bits that are then set
};
static_assert(sizeof(SidebandTableEntry) == 12);

// The sideband message interface inside the root-complex block, and the table walk over it.
#pragma once

#include "ChipsetHookBlock.h"
#include "ChipsetRegisters.h"
#include "platform/Cpu.h"

// How long a busy wait lasts: far longer than any sideband transfer takes on real hardware.
inline constexpr uint32_t SidebandPollLimit = 100000;

// EFI_SUCCESS with the value, or EFI_DEVICE_ERROR (completion status set, or busy never cleared).
EFI_STATUS SidebandRead(const MmioAccess &Mmio, uint32_t Base, uint32_t Address, uint32_t *Value);
// (value AND AndMask) OR OrValue; EFI_SUCCESS or EFI_DEVICE_ERROR.
EFI_STATUS SidebandReadModifyWrite(const MmioAccess &Mmio, uint32_t Base, uint32_t Address, uint32_t AndMask,
                                   uint32_t OrValue);
// Every entry in order, through the access routines the hook took; a failed entry is passed over.
void ApplySidebandTable(const MmioAccess &Mmio, uint32_t Base, const SidebandTableEntry *Table, uint32_t Count);

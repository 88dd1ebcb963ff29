// The sideband message interface inside the root-complex block, and the table walk over it.
#pragma once

#include "ChipsetHookBlock.h"
#include "platform/Cpu.h"

inline constexpr uint32_t SidebandAddressRegister = 0x2330;
inline constexpr uint32_t SidebandDataRegister = 0x2334;
inline constexpr uint32_t SidebandStatusRegister = 0x2338;
inline constexpr uint32_t SidebandRoutingRegister = 0x233A;
inline constexpr uint16_t SidebandRouting = 0xF000;
inline constexpr uint8_t SidebandOpcodeRead = 0x06;
inline constexpr uint8_t SidebandOpcodeWrite = 0x07;
// How long a busy wait lasts: far longer than any sideband transfer takes on real hardware.
inline constexpr uint32_t SidebandPollLimit = 100000;

// EFI_SUCCESS with the value, or EFI_DEVICE_ERROR (completion status set, or busy never cleared).
EFI_STATUS SidebandRead(const MmioAccess &Mmio, uint32_t Base, uint32_t Address, uint32_t *Value);
// (value AND AndMask) OR OrValue; EFI_SUCCESS or EFI_DEVICE_ERROR.
EFI_STATUS SidebandReadModifyWrite(const MmioAccess &Mmio, uint32_t Base, uint32_t Address, uint32_t AndMask,
                                   uint32_t OrValue);
// Every entry in order, through the access routines the hook took; a failed entry is passed over.
void ApplySidebandTable(const MmioAccess &Mmio, uint32_t Base, const SidebandTableEntry *Table, uint32_t Count);

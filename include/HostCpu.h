// The table through which the host platform takes over a module's processor accesses.
#pragma once

#include "Uefi.h"

// Routes a module's port, memory-mapped, timestamp and interrupt-flag accesses through function
// pointers in one versioned table, which the host passes in by calling a function of type
// HOST_BIND_CPU.
inline constexpr uint32_t HOST_CPU_VERSION = 1;

struct HOST_CPU {
  uint32_t Version;
  uint32_t(EFIAPI *ReadIdtBase)(void);
  uint64_t(EFIAPI *ReadTsc)(void);
  uint32_t(EFIAPI *IoRead)(uint16_t Port, uint32_t Width);
  void(EFIAPI *IoWrite)(uint16_t Port, uint32_t Width, uint32_t Value);
  uint32_t(EFIAPI *MmioRead)(uint32_t Address, uint32_t Width);
  void(EFIAPI *MmioWrite)(uint32_t Address, uint32_t Width, uint32_t Value);
  uint32_t(EFIAPI *ReadEflags)(void);
  void(EFIAPI *DisableInterrupts)(void);
  void(EFIAPI *EnableInterrupts)(void);
};
// These offsets hold only with 4-byte pointers, so the header compiles for 32-bit targets alone.
static_assert(offsetof(HOST_CPU, ReadIdtBase) == 4);
static_assert(offsetof(HOST_CPU, ReadTsc) == 8);
static_assert(offsetof(HOST_CPU, IoRead) == 12);
static_assert(offsetof(HOST_CPU, MmioWrite) == 24);
static_assert(offsetof(HOST_CPU, EnableInterrupts) == 36);
static_assert(sizeof(HOST_CPU) == 40);

// Mask for the interrupt-enable bit in a ReadEflags result.
inline constexpr uint32_t EFLAGS_IF = 1u << 9;

typedef void(EFIAPI *HOST_BIND_CPU)(const HOST_CPU *Cpu);

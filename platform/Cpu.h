// The processor boundary. Every access a module makes to the processor or to hardware goes
// through these routines: the real instruction on a bare machine, the host's table once bound.
#pragma once

#include "HostCpu.h"

uint32_t CpuReadIdtBase();
uint64_t CpuReadTsc();

// The four access routines take the host table's own arguments, so a bound access passes them on
// unchanged (one jump); the width is 1, 2 or 4 bytes and the access is one of that width.
extern "C" {
uint32_t EFIAPI CpuIoRead(uint16_t Port, uint32_t Width);
void EFIAPI CpuIoWrite(uint16_t Port, uint32_t Width, uint32_t Value);
uint32_t EFIAPI CpuMmioRead(uint32_t Address, uint32_t Width);
void EFIAPI CpuMmioWrite(uint32_t Address, uint32_t Width, uint32_t Value);
}

inline uint8_t IoRead8(uint16_t Port) {
  return static_cast<uint8_t>(CpuIoRead(Port, 1));
}
inline uint16_t IoRead16(uint16_t Port) {
  return static_cast<uint16_t>(CpuIoRead(Port, 2));
}
inline uint32_t IoRead32(uint16_t Port) {
  return CpuIoRead(Port, 4);
}
inline void IoWrite8(uint16_t Port, uint8_t Value) {
  CpuIoWrite(Port, 1, Value);
}
inline void IoWrite16(uint16_t Port, uint16_t Value) {
  CpuIoWrite(Port, 2, Value);
}
inline void IoWrite32(uint16_t Port, uint32_t Value) {
  CpuIoWrite(Port, 4, Value);
}

inline uint8_t MmioRead8(uint32_t Address) {
  return static_cast<uint8_t>(CpuMmioRead(Address, 1));
}
inline uint16_t MmioRead16(uint32_t Address) {
  return static_cast<uint16_t>(CpuMmioRead(Address, 2));
}
inline uint32_t MmioRead32(uint32_t Address) {
  return CpuMmioRead(Address, 4);
}
inline void MmioWrite8(uint32_t Address, uint8_t Value) {
  CpuMmioWrite(Address, 1, Value);
}
inline void MmioWrite16(uint32_t Address, uint16_t Value) {
  CpuMmioWrite(Address, 2, Value);
}
inline void MmioWrite32(uint32_t Address, uint32_t Value) {
  CpuMmioWrite(Address, 4, Value);
}

// The memory-mapped access routines in effect: the host's table's once it is bound, else the real
// instructions. CpuMmio() makes the check of the binding; code that makes many accesses in a row (the
// sideband protocol polls) takes the routines once and then each access is one call with the host
// table's own arguments.
struct MmioAccess {
  uint32_t(EFIAPI *Read)(uint32_t Address, uint32_t Width);
  void(EFIAPI *Write)(uint32_t Address, uint32_t Width, uint32_t Value);

  __attribute__((always_inline)) uint8_t Read8(uint32_t Address) const {
    return static_cast<uint8_t>(Read(Address, 1));
  }
  __attribute__((always_inline)) uint16_t Read16(uint32_t Address) const {
    return static_cast<uint16_t>(Read(Address, 2));
  }
  __attribute__((always_inline)) uint32_t Read32(uint32_t Address) const { return Read(Address, 4); }
  __attribute__((always_inline)) void Write16(uint32_t Address, uint16_t Value) const { Write(Address, 2, Value); }
  __attribute__((always_inline)) void Write32(uint32_t Address, uint32_t Value) const { Write(Address, 4, Value); }
};
MmioAccess CpuMmio();

// EFLAGS as PUSHF gives it; the interrupt-enable flag is EFLAGS_IF (bit 9).
uint32_t CpuReadEflags();
void CpuDisableInterrupts();
void CpuEnableInterrupts();

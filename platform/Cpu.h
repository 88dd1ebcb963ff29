// The processor boundary. Every access a module makes to the processor or to hardware goes
// through these routines: the real instruction on a bare machine, the host's table once bound.
#pragma once

#include "HostCpu.h"

uint32_t CpuReadIdtBase();
uint64_t CpuReadTsc();

uint8_t IoRead8(uint16_t Port);
uint16_t IoRead16(uint16_t Port);
uint32_t IoRead32(uint16_t Port);
void IoWrite8(uint16_t Port, uint8_t Value);
void IoWrite16(uint16_t Port, uint16_t Value);
void IoWrite32(uint16_t Port, uint32_t Value);

uint8_t MmioRead8(uint32_t Address);
uint16_t MmioRead16(uint32_t Address);
uint32_t MmioRead32(uint32_t Address);
void MmioWrite8(uint32_t Address, uint8_t Value);
void MmioWrite16(uint32_t Address, uint16_t Value);
void MmioWrite32(uint32_t Address, uint32_t Value);

// EFLAGS as PUSHF gives it; the interrupt-enable flag is EFLAGS_IF (bit 9).
uint32_t CpuReadEflags();
void CpuDisableInterrupts();
void CpuEnableInterrupts();

#include "platform/Cpu.h"

#include "platform/Instructions.h"

namespace {
// The host's table, once HostBindCpu has been called; null on a real machine.
const HOST_CPU *BoundCpu = nullptr;
}  // namespace

// A bound access hands its arguments to the host's table as they came, so the call becomes a jump.
uint32_t EFIAPI CpuIoRead(uint16_t Port, uint32_t Width) {
  if (BoundCpu != nullptr) {
    return BoundCpu->IoRead(Port, Width);
  }
  return instructions::IoRead(Port, Width);
}

void EFIAPI CpuIoWrite(uint16_t Port, uint32_t Width, uint32_t Value) {
  if (BoundCpu != nullptr) {
    BoundCpu->IoWrite(Port, Width, Value);
    return;
  }
  instructions::IoWrite(Port, Width, Value);
}

uint32_t EFIAPI CpuMmioRead(uint32_t Address, uint32_t Width) {
  if (BoundCpu != nullptr) {
    return BoundCpu->MmioRead(Address, Width);
  }
  return instructions::MmioRead(Address, Width);
}

void EFIAPI CpuMmioWrite(uint32_t Address, uint32_t Width, uint32_t Value) {
  if (BoundCpu != nullptr) {
    BoundCpu->MmioWrite(Address, Width, Value);
    return;
  }
  instructions::MmioWrite(Address, Width, Value);
}

// Called once by the host platform before the entry point; never on a real machine.
extern "C" __attribute__((visibility("default"))) void EFIAPI HostBindCpu(const HOST_CPU *Cpu) {
  if (Cpu != nullptr && Cpu->Version != HOST_CPU_VERSION) {
    return;
  }
  BoundCpu = Cpu;
}

uint32_t CpuReadIdtBase() {
  return BoundCpu != nullptr ? BoundCpu->ReadIdtBase() : instructions::ReadIdtBase();
}

uint64_t CpuReadTsc() {
  return BoundCpu != nullptr ? BoundCpu->ReadTsc() : instructions::ReadTsc();
}

uint32_t CpuReadEflags() {
  return BoundCpu != nullptr ? BoundCpu->ReadEflags() : instructions::ReadEflags();
}

void CpuDisableInterrupts() {
  if (BoundCpu != nullptr) {
    BoundCpu->DisableInterrupts();
    return;
  }
  instructions::DisableInterrupts();
}

void CpuEnableInterrupts() {
  if (BoundCpu != nullptr) {
    BoundCpu->EnableInterrupts();
    return;
  }
  instructions::EnableInterrupts();
}

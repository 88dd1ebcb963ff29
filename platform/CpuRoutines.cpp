// The processor routines that are not plain accesses, and the choice of the MMIO routines. Unlike
// platform/Cpu.cpp, which holds the binding, these take part in the module's link-time
// optimisation, so a routine with one caller is inlined there.
#include "platform/Cpu.h"

#include "platform/Instructions.h"

extern "C" {
extern const HOST_CPU *CpuBinding;
uint32_t EFIAPI CpuMmioReadReal(uint32_t Address, uint32_t Width);
void EFIAPI CpuMmioWriteReal(uint32_t Address, uint32_t Width, uint32_t Value);
}

namespace {
const HOST_CPU *&BoundCpu = CpuBinding;
}  // namespace

MmioAccess CpuMmio() {
  if (BoundCpu != nullptr) {
    return {BoundCpu->MmioRead, BoundCpu->MmioWrite};
  }
  return {CpuMmioReadReal, CpuMmioWriteReal};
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

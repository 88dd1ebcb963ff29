// The processor routines that are not plain accesses. Unlike
// platform/Cpu.cpp, which holds the binding, these take part in the module's link-time
// optimisation, so a routine with one caller is inlined there.
#include "platform/Cpu.h"

#include "platform/Instructions.h"

extern "C" {
extern const HOST_CPU *CpuBinding;
}

namespace {
const HOST_CPU *&BoundCpu = CpuBinding;
}  // namespace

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

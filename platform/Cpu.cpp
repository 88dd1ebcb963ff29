#include "platform/Cpu.h"

namespace {
// The host's table, once HostBindCpu has been called; null on a real machine.
const HOST_CPU *BoundCpu = nullptr;

struct __attribute__((packed)) IdtDescriptor {
  uint16_t Limit;
  uint32_t Base;
};
static_assert(sizeof(IdtDescriptor) == 6);

}  // namespace

// A bound access hands its arguments to the host's table as they came, so the call becomes a jump.
uint32_t EFIAPI CpuIoRead(uint16_t Port, uint32_t Width) {
  if (BoundCpu != nullptr) {
    return BoundCpu->IoRead(Port, Width);
  }
  uint32_t Value = 0;
  if (Width == 1) {
    uint8_t Byte;
    __asm__ __volatile__("inb %w1, %b0" : "=a"(Byte) : "Nd"(Port));
    Value = Byte;
  } else if (Width == 2) {
    uint16_t Word;
    __asm__ __volatile__("inw %w1, %w0" : "=a"(Word) : "Nd"(Port));
    Value = Word;
  } else {
    __asm__ __volatile__("inl %w1, %0" : "=a"(Value) : "Nd"(Port));
  }
  return Value;
}

void EFIAPI CpuIoWrite(uint16_t Port, uint32_t Width, uint32_t Value) {
  if (BoundCpu != nullptr) {
    BoundCpu->IoWrite(Port, Width, Value);
    return;
  }
  if (Width == 1) {
    __asm__ __volatile__("outb %b0, %w1" : : "a"(static_cast<uint8_t>(Value)), "Nd"(Port));
  } else if (Width == 2) {
    __asm__ __volatile__("outw %w0, %w1" : : "a"(static_cast<uint16_t>(Value)), "Nd"(Port));
  } else {
    __asm__ __volatile__("outl %0, %w1" : : "a"(Value), "Nd"(Port));
  }
}

uint32_t EFIAPI CpuMmioRead(uint32_t Address, uint32_t Width) {
  if (BoundCpu != nullptr) {
    return BoundCpu->MmioRead(Address, Width);
  }
  if (Width == 1) {
    return *reinterpret_cast<volatile uint8_t *>(Address);
  }
  if (Width == 2) {
    return *reinterpret_cast<volatile uint16_t *>(Address);
  }
  return *reinterpret_cast<volatile uint32_t *>(Address);
}

void EFIAPI CpuMmioWrite(uint32_t Address, uint32_t Width, uint32_t Value) {
  if (BoundCpu != nullptr) {
    BoundCpu->MmioWrite(Address, Width, Value);
    return;
  }
  if (Width == 1) {
    *reinterpret_cast<volatile uint8_t *>(Address) = static_cast<uint8_t>(Value);
  } else if (Width == 2) {
    *reinterpret_cast<volatile uint16_t *>(Address) = static_cast<uint16_t>(Value);
  } else {
    *reinterpret_cast<volatile uint32_t *>(Address) = Value;
  }
}

// Called once by the host platform before the entry point; never on a real machine.
extern "C" __attribute__((visibility("default"))) void EFIAPI HostBindCpu(const HOST_CPU *Cpu) {
  if (Cpu != nullptr && Cpu->Version != HOST_CPU_VERSION) {
    return;
  }
  BoundCpu = Cpu;
}

uint32_t CpuReadIdtBase() {
  if (BoundCpu != nullptr) {
    return BoundCpu->ReadIdtBase();
  }
  IdtDescriptor Descriptor;
  __asm__ __volatile__("sidt %0" : "=m"(Descriptor));
  return Descriptor.Base;
}

uint64_t CpuReadTsc() {
  if (BoundCpu != nullptr) {
    return BoundCpu->ReadTsc();
  }
  uint32_t Low;
  uint32_t High;
  __asm__ __volatile__("rdtsc" : "=a"(Low), "=d"(High));
  return static_cast<uint64_t>(High) << 32 | Low;
}

uint32_t CpuReadEflags() {
  if (BoundCpu != nullptr) {
    return BoundCpu->ReadEflags();
  }
  uint32_t Flags;
  __asm__ __volatile__("pushfl\n\tpopl %0" : "=r"(Flags));
  return Flags;
}

void CpuDisableInterrupts() {
  if (BoundCpu != nullptr) {
    BoundCpu->DisableInterrupts();
    return;
  }
  __asm__ __volatile__("cli" ::: "memory");
}

void CpuEnableInterrupts() {
  if (BoundCpu != nullptr) {
    BoundCpu->EnableInterrupts();
    return;
  }
  __asm__ __volatile__("sti" ::: "memory");
}

#include "metal/TracedCpu.h"

#include "metal/Line.h"

namespace metal {
namespace {

enum class Kind : uint8_t { Io, Mmio, Cpu };
// Processor events use the host trace's numbering in the address field.
constexpr uint32_t EventReadEflags = 1, EventDisable = 2, EventEnable = 3;

struct Access {
  Kind K;
  bool Write;
  uint32_t Address, Width, Value;
  bool operator==(const Access &) const = default;
};

bool Tracing = false;
Access Pending{};
uint32_t PendingCount = 0;

void Report(const Access &A, uint32_t Count) {
  const char *KindName = A.K == Kind::Io ? "io" : A.K == Kind::Mmio ? "mmio" : "cpu";
  Line("access").Word(KindName).Word(A.Write ? "write" : "read").Hex(A.Address).Hex(A.Width).Hex(A.Value).Hex(Count);
}

void Record(const Access &A) {
  // The value takes part in the comparison: three reads of one port that all give 0x20 print one
  // line with count 3, while a changed value starts a new run.
  if (PendingCount != 0 && A == Pending) {
    ++PendingCount;
    return;
  }
  TraceFlush();
  Pending = A;
  PendingCount = 1;
}

uint32_t EFIAPI ReadIdtBase() {
  struct __attribute__((packed)) {
    uint16_t Limit;
    uint32_t Base;
  } Descriptor;
  __asm__ __volatile__("sidt %0" : "=m"(Descriptor));
  return Descriptor.Base;
}

uint64_t EFIAPI ReadTsc() {
  uint32_t Low, High;
  __asm__ __volatile__("rdtsc" : "=a"(Low), "=d"(High));
  return static_cast<uint64_t>(High) << 32 | Low;
}

uint32_t EFIAPI IoRead(uint16_t Port, uint32_t Width) {
  uint32_t Value = 0;
  if (Width == 1) {
    uint8_t B;
    __asm__ __volatile__("inb %w1, %b0" : "=a"(B) : "Nd"(Port));
    Value = B;
  } else if (Width == 2) {
    uint16_t W;
    __asm__ __volatile__("inw %w1, %w0" : "=a"(W) : "Nd"(Port));
    Value = W;
  } else {
    __asm__ __volatile__("inl %w1, %0" : "=a"(Value) : "Nd"(Port));
  }
  Record({Kind::Io, false, Port, Width, Value});
  return Value;
}

void EFIAPI IoWrite(uint16_t Port, uint32_t Width, uint32_t Value) {
  Record({Kind::Io, true, Port, Width, Value});
  if (Width == 1) {
    __asm__ __volatile__("outb %b0, %w1" : : "a"(static_cast<uint8_t>(Value)), "Nd"(Port));
  } else if (Width == 2) {
    __asm__ __volatile__("outw %w0, %w1" : : "a"(static_cast<uint16_t>(Value)), "Nd"(Port));
  } else {
    __asm__ __volatile__("outl %0, %w1" : : "a"(Value), "Nd"(Port));
  }
}

uint32_t EFIAPI MmioRead(uint32_t Address, uint32_t Width) {
  uint32_t Value;
  if (Width == 1) {
    Value = *reinterpret_cast<volatile uint8_t *>(Address);
  } else if (Width == 2) {
    Value = *reinterpret_cast<volatile uint16_t *>(Address);
  } else {
    Value = *reinterpret_cast<volatile uint32_t *>(Address);
  }
  Record({Kind::Mmio, false, Address, Width, Value});
  return Value;
}

void EFIAPI MmioWrite(uint32_t Address, uint32_t Width, uint32_t Value) {
  Record({Kind::Mmio, true, Address, Width, Value});
  if (Width == 1) {
    *reinterpret_cast<volatile uint8_t *>(Address) = static_cast<uint8_t>(Value);
  } else if (Width == 2) {
    *reinterpret_cast<volatile uint16_t *>(Address) = static_cast<uint16_t>(Value);
  } else {
    *reinterpret_cast<volatile uint32_t *>(Address) = Value;
  }
}

uint32_t EFIAPI ReadEflags() {
  uint32_t Flags;
  __asm__ __volatile__("pushfl\n\tpopl %0" : "=r"(Flags));
  Record({Kind::Cpu, false, EventReadEflags, 0, Flags});
  return Flags;
}

void EFIAPI DisableInterrupts() {
  Record({Kind::Cpu, true, EventDisable, 0, 0});
  __asm__ __volatile__("cli" ::: "memory");
}

void EFIAPI EnableInterrupts() {
  Record({Kind::Cpu, true, EventEnable, 0, 0});
  __asm__ __volatile__("sti" ::: "memory");
}

const HOST_CPU Table = {HOST_CPU_VERSION, &ReadIdtBase, &ReadTsc,           &IoRead,          &IoWrite, &MmioRead,
                        &MmioWrite,       &ReadEflags,  &DisableInterrupts, &EnableInterrupts};

}  // namespace

const HOST_CPU *TracedCpu() {
  Tracing = true;
  return &Table;
}

void TraceFlush() {
  if (PendingCount != 0) {
    Report(Pending, PendingCount);
    PendingCount = 0;
  }
}

void TracePhase(const char *Name) {
  if (!Tracing) {
    return;
  }
  // Flushing first prints the earlier run under the phase it belongs to.
  TraceFlush();
  Line("phase").Word(Name);
}

}  // namespace metal

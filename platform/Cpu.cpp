#include "platform/Cpu.h"

// The host's table, once HostBindCpu has been called; null on a real machine. The access entry
// points below read it by this name.
extern "C" {
const HOST_CPU *CpuBinding = nullptr;
}

namespace {
const HOST_CPU *&BoundCpu = CpuBinding;

struct __attribute__((packed)) IdtDescriptor {
  uint16_t Limit;
  uint32_t Base;
};
static_assert(sizeof(IdtDescriptor) == 6);

}  // namespace

// The real instructions of the four access kinds, reached from the entry points below when no
// table is bound; their arguments are the entry points' own, untouched on the stack.
extern "C" uint32_t EFIAPI CpuIoReadReal(uint16_t Port, uint32_t Width) {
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

extern "C" void EFIAPI CpuIoWriteReal(uint16_t Port, uint32_t Width, uint32_t Value) {
  if (Width == 1) {
    __asm__ __volatile__("outb %b0, %w1" : : "a"(static_cast<uint8_t>(Value)), "Nd"(Port));
  } else if (Width == 2) {
    __asm__ __volatile__("outw %w0, %w1" : : "a"(static_cast<uint16_t>(Value)), "Nd"(Port));
  } else {
    __asm__ __volatile__("outl %0, %w1" : : "a"(Value), "Nd"(Port));
  }
}

extern "C" uint32_t EFIAPI CpuMmioReadReal(uint32_t Address, uint32_t Width) {
  if (Width == 1) {
    return *reinterpret_cast<volatile uint8_t *>(Address);
  }
  if (Width == 2) {
    return *reinterpret_cast<volatile uint16_t *>(Address);
  }
  return *reinterpret_cast<volatile uint32_t *>(Address);
}

extern "C" void EFIAPI CpuMmioWriteReal(uint32_t Address, uint32_t Width, uint32_t Value) {
  if (Width == 1) {
    *reinterpret_cast<volatile uint8_t *>(Address) = static_cast<uint8_t>(Value);
  } else if (Width == 2) {
    *reinterpret_cast<volatile uint16_t *>(Address) = static_cast<uint16_t>(Value);
  } else {
    *reinterpret_cast<volatile uint32_t *>(Address) = Value;
  }
}

// The four entry points: the check of the binding, then a jump either into the host's table or to
// the real instruction, the caller's arguments left as they are on the stack, so that an access
// costs seven instructions here. (Written out: the compiler moves the arguments into registers
// before the check and back onto the stack before the jump.) Each has its own section, so a module
// keeps only the ones it uses; call and pop give the address the global offset table is found from.
static_assert(offsetof(HOST_CPU, IoRead) == 12 && offsetof(HOST_CPU, IoWrite) == 16 &&
              offsetof(HOST_CPU, MmioRead) == 20 && offsetof(HOST_CPU, MmioWrite) == 24);
// clang-format off
#define CPU_ACCESS_ENTRY(Name, TableOffset)                  \
  ".pushsection .text." #Name ",\"ax\",@progbits\n"         \
  ".globl " #Name "\n"                                       \
  ".hidden " #Name "\n"                                      \
  ".type " #Name ", @function\n"                             \
  #Name ":\n"                                                \
  "  call 1f\n"                                              \
  "1:\n"                                                     \
  "  popl %eax\n"                                            \
  "  addl $_GLOBAL_OFFSET_TABLE_+(.-1b), %eax\n"             \
  "  movl CpuBinding@GOTOFF(%eax), %eax\n"                   \
  "  testl %eax, %eax\n"                                     \
  "  jz " #Name "Real\n"                                     \
  "  jmp *" #TableOffset "(%eax)\n"                          \
  ".size " #Name ", .-" #Name "\n"                           \
  ".popsection\n"
__asm__(CPU_ACCESS_ENTRY(CpuIoRead, 12)
        CPU_ACCESS_ENTRY(CpuIoWrite, 16)
        CPU_ACCESS_ENTRY(CpuMmioRead, 20)
        CPU_ACCESS_ENTRY(CpuMmioWrite, 24));
// clang-format on
#undef CPU_ACCESS_ENTRY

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

#include "platform/Cpu.h"

#include "platform/Instructions.h"

// The host's table, once HostBindCpu has been called; null on a real machine. The access entry
// points below read it by this name.
extern "C" {
const HOST_CPU *CpuBinding = nullptr;
}

namespace {
const HOST_CPU *&BoundCpu = CpuBinding;
}  // namespace

// The real instructions of the four access kinds, reached from the entry points below when no
// table is bound; their arguments are the entry points' own, untouched on the stack.
extern "C" uint32_t EFIAPI CpuIoReadReal(uint16_t Port, uint32_t Width) {
  return instructions::IoRead(Port, Width);
}

extern "C" void EFIAPI CpuIoWriteReal(uint16_t Port, uint32_t Width, uint32_t Value) {
  instructions::IoWrite(Port, Width, Value);
}

extern "C" uint32_t EFIAPI CpuMmioReadReal(uint32_t Address, uint32_t Width) {
  return instructions::MmioRead(Address, Width);
}

extern "C" void EFIAPI CpuMmioWriteReal(uint32_t Address, uint32_t Width, uint32_t Value) {
  instructions::MmioWrite(Address, Width, Value);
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

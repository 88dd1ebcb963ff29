#include "metal/Machine.h"

#include "fwhost/Line.h"
#include "fwhost/ReportFormat.h"
#include "fwhost/Summary.h"
#include "platform/Instructions.h"

extern "C" const uint32_t MetalTrapStubs[48];

namespace metal {
using fwhost::Exit;
using fwhost::Line;
using fwhost::Summary;

namespace {

constexpr uint32_t TrapCount = 48;
constexpr uint32_t FirstIrqVector = 32;

struct __attribute__((packed)) IdtGate {
  uint16_t OffsetLow;
  uint16_t Selector;
  uint8_t Zero;
  uint8_t Type;
  uint16_t OffsetHigh;
};
static_assert(sizeof(IdtGate) == 8);

// The services reference sits in the four bytes right below the first gate.
struct alignas(8) IdtWithReference {
  // Moves the reference to offset 4 and the gates to offset 8, which keeps the IDT base 8-byte
  // aligned.
  uint32_t Padding;
  uint32_t ServicesReference;
  IdtGate Gates[TrapCount];
};
static_assert(__builtin_offsetof(IdtWithReference, Gates) == 8);

// Packed because lidt expects the base directly after the 16-bit limit, at offset 2.
struct __attribute__((packed)) TableRegister {
  uint16_t Limit;
  uint32_t Base;
};

IdtWithReference Idt;
AddressNamer Namer = nullptr;

// Paging: one directory, page tables for the 128 MiB of RAM, 4 MiB pages for devices.
constexpr uint32_t RamSize = 128u << 20;
constexpr uint32_t PageSize = 4096;
constexpr uint32_t RamTables = RamSize / (PageSize * 1024);
constexpr uint32_t PagePresent = 1, PageWritable = 2, PageWriteThrough = 8, PageCacheDisable = 0x10, PageLarge = 0x80;
alignas(4096) uint32_t PageDirectory[1024];
alignas(4096) uint32_t PageTables[RamTables][1024];

uint32_t &PageEntry(uint32_t Address) {
  // The top ten address bits pick the table and the next ten the entry: 0x01003000 is table 4,
  // entry 3. Only addresses below RamSize have an entry here.
  return PageTables[Address >> 22][(Address >> 12) & 0x3FF];
}

void FlushTlb() {
  // Reloading CR3 drops cached translations; without it the CPU could go on using the old
  // permissions.
  uint32_t Cr3;
  __asm__ __volatile__("mov %%cr3, %0\n\tmov %0, %%cr3" : "=r"(Cr3)::"memory");
}

struct TrapFrame {
  // Follows the stack upwards from its lowest address: registers in PUSHAD order, vector and error
  // code, then what the CPU itself pushed. The trap stubs must build exactly this layout.
  uint32_t Edi, Esi, Ebp, Esp, Ebx, Edx, Ecx, Eax;
  uint32_t Vector, ErrorCode;
  uint32_t Eip, Cs, Eflags;
};

const char *NameOf(uint32_t Address) {
  const char *Name = Namer != nullptr ? Namer(Address) : nullptr;
  return Name != nullptr ? Name : "-";
}

}  // namespace

void InstallIdt() {
  for (uint32_t v = 0; v < TrapCount; ++v) {
    const uint32_t Stub = MetalTrapStubs[v];
    // 0x8E is a present ring-0 32-bit interrupt gate, so handlers start with interrupts off. The
    // stub address is split: 0x00101234 is stored as 0x1234 and 0x0010. Selector 0x08 must be a
    // code segment in the current GDT.
    Idt.Gates[v] = {static_cast<uint16_t>(Stub), 0x08, 0, 0x8E, static_cast<uint16_t>(Stub >> 16)};
  }
  // The limit is the last valid byte, 48 * 8 - 1 = 383. The base is the first gate, not the start
  // of Idt, so the reference lies just below it.
  TableRegister Register = {sizeof(Idt.Gates) - 1, reinterpret_cast<uint32_t>(&Idt.Gates[0])};
  __asm__ __volatile__("lidt %0" : : "m"(Register));
}

void SetServicesReference(uint32_t Reference) {
  Idt.ServicesReference = Reference;
}

void MaskLegacyInterrupts() {
  instructions::IoWrite(0x21, 1, 0xFF);
  instructions::IoWrite(0xA1, 1, 0xFF);
}

void EnablePaging() {
  for (uint32_t t = 0; t < RamTables; ++t) {
    for (uint32_t e = 0; e < 1024; ++e) {
      PageTables[t][e] = ((t * 1024 + e) * PageSize) | PagePresent | PageWritable;
    }
    PageDirectory[t] = reinterpret_cast<uint32_t>(&PageTables[t][0]) | PagePresent | PageWritable;
  }
  PageTables[0][0] = 0;  // page 0 absent: a null pointer faults
  // The configuration window and the chipset range below 4 GiB, uncached.
  const uint32_t Device = PagePresent | PageWritable | PageWriteThrough | PageCacheDisable | PageLarge;
  for (uint32_t d = PciExpressWindow >> 22; d < (PciExpressWindow + PciExpressSize) >> 22; ++d) {
    PageDirectory[d] = (d << 22) | Device;
  }
  for (uint32_t d = 0xFE000000u >> 22; d < 1024; ++d) {
    PageDirectory[d] = (d << 22) | Device;
  }
  uint32_t Cr4;
  __asm__ __volatile__("mov %%cr4, %0" : "=r"(Cr4));
  Cr4 |= 0x10;  // PSE: 4 MiB pages
  __asm__ __volatile__("mov %0, %%cr4" : : "r"(Cr4));
  __asm__ __volatile__("mov %0, %%cr3" : : "r"(reinterpret_cast<uint32_t>(PageDirectory)));
  uint32_t Cr0;
  __asm__ __volatile__("mov %%cr0, %0" : "=r"(Cr0));
  Cr0 |= 0x80010000u;  // PG and WP: supervisor writes honour read-only pages
  __asm__ __volatile__("mov %0, %%cr0" : : "r"(Cr0) : "memory");
}

void MakeReadOnly(uint32_t Base, uint32_t Size) {
  // A partly covered last page is changed as a whole: size 0x1001 affects two pages.
  for (uint32_t a = Base; a < Base + Size; a += PageSize) {
    PageEntry(a) &= ~PageWritable;
  }
  FlushTlb();
}

void SetAddressNamer(AddressNamer N) {
  Namer = N;
}

}  // namespace metal

// Exceptions end the boot with a report naming the vector, the addresses and their modules;
// interrupts (which the masked controllers should never deliver) are acknowledged and ignored.
extern "C" void MetalTrap(metal::TrapFrame *Frame) {
  using namespace metal;
  if (Frame->Vector >= FirstIrqVector) {
    instructions::IoWrite(0x20, 1, 0x20);
    instructions::IoWrite(0xA0, 1, 0x20);
    return;
  }
  uint32_t Cr2 = 0;
  __asm__ __volatile__("mov %%cr2, %0" : "=r"(Cr2));
  Line("fault")
      .Hex(Frame->Vector)
      .Hex(Frame->ErrorCode)
      .Hex(Frame->Eip)
      .Hex(Cr2)
      .Word(NameOf(Frame->Eip))
      .Word(Frame->Vector == 14 ? NameOf(Cr2) : "-");
  // The fault line is the one error; no count after it was reached.
  Summary(false).Word(Summary::Field("modules"), "fault").Count(Summary::Field("errors"), 1).Write();
  Exit(metal_report::ExitFailure);
}

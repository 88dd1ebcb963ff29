/*
 * Wraps the processor instructions in a table whose entries run the real operation and hand most
 * accesses to a single pending slot. An access equal to the pending one raises its count; a
 * different one first pushes the old run out as an "access" line. The last run therefore stays
 * unreported until TracePhase or TraceFlush is called.
 */
#include "fwhost/TracedCpu.h"

#include "fwhost/Line.h"
#include "platform/Instructions.h"

namespace fwhost {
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
  // Equality covers kind, direction, address, width and value, so a port polled as 1, 1, 1, 0
  // gives a run counted 3 and then a new run.
  if (PendingCount != 0 && A == Pending) {
    ++PendingCount;
    return;
  }
  TraceFlush();
  Pending = A;
  PendingCount = 1;
}

// Passes through unrecorded, as ReadTsc does, so neither adds a line nor splits a run.
uint32_t EFIAPI ReadIdtBase() {
  return instructions::ReadIdtBase();
}

uint64_t EFIAPI ReadTsc() {
  return instructions::ReadTsc();
}

uint32_t EFIAPI IoRead(uint16_t Port, uint32_t Width) {
  const uint32_t Value = instructions::IoRead(Port, Width);
  // A read is recorded after its instruction because the value is part of the record; writes are
  // recorded before theirs.
  Record({Kind::Io, false, Port, Width, Value});
  return Value;
}

void EFIAPI IoWrite(uint16_t Port, uint32_t Width, uint32_t Value) {
  Record({Kind::Io, true, Port, Width, Value});
  instructions::IoWrite(Port, Width, Value);
}

uint32_t EFIAPI MmioRead(uint32_t Address, uint32_t Width) {
  const uint32_t Value = instructions::MmioRead(Address, Width);
  Record({Kind::Mmio, false, Address, Width, Value});
  return Value;
}

void EFIAPI MmioWrite(uint32_t Address, uint32_t Width, uint32_t Value) {
  Record({Kind::Mmio, true, Address, Width, Value});
  instructions::MmioWrite(Address, Width, Value);
}

uint32_t EFIAPI ReadEflags() {
  const uint32_t Flags = instructions::ReadEflags();
  Record({Kind::Cpu, false, EventReadEflags, 0, Flags});
  return Flags;
}

void EFIAPI DisableInterrupts() {
  Record({Kind::Cpu, true, EventDisable, 0, 0});
  instructions::DisableInterrupts();
}

void EFIAPI EnableInterrupts() {
  Record({Kind::Cpu, true, EventEnable, 0, 0});
  instructions::EnableInterrupts();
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
  // Flushed before the phase line, so the pending run stays under the phase that made it.
  TraceFlush();
  Line("phase").Word(Name);
}

}  // namespace fwhost

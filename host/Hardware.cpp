#include "host/Hardware.h"

#include <fmt/compile.h>
#include <fmt/format.h>

namespace host {

uint32_t widthMask(uint32_t width) {
  // Width 1 gives 0xFF and width 2 gives 0xFFFF. Width 4 is handled apart because shifting a
  // 32-bit value by 32 is undefined.
  return width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
}

Access IoRead(uint32_t port, uint32_t width, uint32_t value) {
  return {AccessKind::Io, Direction::Read, port, width, value};
}
Access IoWrite(uint32_t port, uint32_t width, uint32_t value) {
  return {AccessKind::Io, Direction::Write, port, width, value};
}
Access MmioRead(uint32_t address, uint32_t width, uint32_t value) {
  return {AccessKind::Mmio, Direction::Read, address, width, value};
}
Access MmioWrite(uint32_t address, uint32_t width, uint32_t value) {
  return {AccessKind::Mmio, Direction::Write, address, width, value};
}
Access CpuAccess(CpuEvent event, uint32_t value) {
  // A CPU event has no address or width, so its event number travels in the address field and
  // describe() casts it back.
  return {AccessKind::Cpu, event == CpuEvent::ReadEflags ? Direction::Read : Direction::Write,
          static_cast<uint32_t>(event), 0, value};
}

std::string describe(const Access &a) {
  if (a.kind == AccessKind::Cpu) {
    switch (static_cast<CpuEvent>(a.address)) {
      case CpuEvent::ReadEflags:
        return fmt::format(FMT_COMPILE("cpu  pushf  -> {:#010x}"), a.value);
      case CpuEvent::DisableInterrupts:
        return "cpu  cli";
      case CpuEvent::EnableInterrupts:
        return "cpu  sti";
    }
    return "cpu  ?";
  }
  const char *kind = a.kind == AccessKind::Io ? "io  " : "mmio";
  const char *dir = a.direction == Direction::Read ? "read " : "write";
  int digits = static_cast<int>(a.width * 2);
  std::string text =
      fmt::format(FMT_COMPILE("{} {} {:#010x} w{} {:#0{}x}"), kind, dir, a.address, a.width * 8, a.value, digits + 2);
  return a.count > 1 ? fmt::format(FMT_COMPILE("{}  x{}"), text, a.count) : text;
}

// Room for a boot's accesses from the start: LateHook's sideband polls alone are a thousand.
Hardware::Hardware() {
  trace_.reserve(kTraceReserved);
}

const Hardware::Mapping *Hardware::find(const std::vector<Mapping> &maps, uint32_t address) const {
  for (const Mapping &m : maps) {
    // Only the starting address is matched, not the width. For ports mapped at 0xCF8 with count 8,
    // 0xCFF is inside and 0xD00 is not. Where mappings overlap, the one added first wins.
    if (address >= m.first && address - m.first < m.count) {
      return &m;
    }
  }
  return nullptr;
}

void Hardware::record(const Access &access) {
  if (!tracing_) {
    return;
  }
  if (mergeRuns_ && runOpen_ && !trace_.empty()) {
    Access &last = trace_.back();
    Access next = access;
    // Makes the counts equal so that the comparison rests on the other fields. Three identical
    // reads become one entry with count 3, and a changed value starts a new entry.
    next.count = last.count;
    if (next == last) {
      ++last.count;
      return;
    }
  }
  trace_.push_back(access);
  runOpen_ = true;
}

void Hardware::markPhase(const std::string &name) {
  runOpen_ = false;  // a run of identical accesses never spans two phases
  // Marking twice with no recorded access between renames the phase, so no empty phase is left
  // behind.
  if (!phases_.empty() && phases_.back().start == trace_.size()) {
    phases_.back().name = name;  // the phase before made no access
    return;
  }
  phases_.push_back({trace_.size(), name});
}

void Hardware::setPort(uint16_t port, uint32_t width, uint32_t value) {
  for (uint32_t i = 0; i < width; ++i) {
    // The low byte goes to the lowest port, and the cast wraps the port number: two bytes at
    // 0xFFFF use ports 0xFFFF and 0x0000.
    ports_[static_cast<uint16_t>(port + i)] = static_cast<uint8_t>(value >> (8 * i));
  }
}

uint32_t Hardware::port(uint16_t port, uint32_t width) const {
  uint32_t value = 0;
  for (uint32_t i = 0; i < width; ++i) {
    value |= static_cast<uint32_t>(ports_[static_cast<uint16_t>(port + i)]) << (8 * i);
  }
  return value;
}

uint32_t Hardware::ioRead(uint16_t port, uint32_t width) {
  uint32_t value;
  if (const Mapping *m = find(ioDevices_, port)) {
    value = m->device.read(port, width) & widthMask(width);
  } else {
    // this-> is needed because the parameter hides the method of the same name.
    value = this->port(port, width);
  }
  record(IoRead(port, width, value));
  return value;
}

void Hardware::ioWrite(uint16_t port, uint32_t width, uint32_t value) {
  value &= widthMask(width);
  // Recorded before the device acts, so accesses the device makes itself would come later in the
  // trace. Masking first lets the trace and the device see the same value.
  record(IoWrite(port, width, value));
  if (const Mapping *m = find(ioDevices_, port)) {
    m->device.write(port, width, value);
  } else {
    setPort(port, width, value);
  }
}

uint32_t Hardware::mmioRead(uint32_t address, uint32_t width) {
  uint32_t value = widthMask(width);  // nothing decodes the address: all ones
  if (const Mapping *m = find(mmioDevices_, address)) {
    value = m->device.read(address, width) & widthMask(width);
  } else if (mmioFallback_.read) {
    // Used only when no mapped device matched, so a fallback cannot override a mapping.
    value = mmioFallback_.read(address, width) & widthMask(width);
  }
  record(MmioRead(address, width, value));
  return value;
}

void Hardware::mmioWrite(uint32_t address, uint32_t width, uint32_t value) {
  value &= widthMask(width);
  // The write is recorded even if neither a device nor a fallback takes it.
  record(MmioWrite(address, width, value));
  if (const Mapping *m = find(mmioDevices_, address)) {
    m->device.write(address, width, value);
  } else if (mmioFallback_.write) {
    mmioFallback_.write(address, width, value);
  }
}

uint32_t Hardware::readEflags() {
  // Bit 1 of EFLAGS always reads as one and bit 9 is the interrupt flag, so the result is 0x202
  // when enabled and 0x002 when disabled.
  uint32_t flags = 0x2u | (interruptsEnabled_ ? 1u << 9 : 0u);
  record(CpuAccess(CpuEvent::ReadEflags, flags));
  return flags;
}

void Hardware::disableInterrupts() {
  record(CpuAccess(CpuEvent::DisableInterrupts));
  interruptsEnabled_ = false;
}

void Hardware::enableInterrupts() {
  record(CpuAccess(CpuEvent::EnableInterrupts));
  interruptsEnabled_ = true;
}

uint64_t Hardware::readTsc() {
  uint64_t value = tsc_;
  // Advances after each read, so a loop waiting for time to pass makes progress when the step is
  // not zero: from 1000 with step 50, reads give 1000, then 1050. These reads are not traced.
  tsc_ += tscStep_;
  return value;
}

void Hardware::mapIoDevice(uint32_t first, uint32_t count, Device device) {
  // Adding can move the vector's elements while find() has given out a pointer to one, so a device
  // callback must not map another device of its kind.
  ioDevices_.push_back({first, count, std::move(device)});
}

void Hardware::mapMmioDevice(uint32_t first, uint32_t count, Device device) {
  mmioDevices_.push_back({first, count, std::move(device)});
}

}  // namespace host

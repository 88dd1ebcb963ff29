// The hardware the modules reach through the processor boundary: I/O port space, memory-mapped
// devices, the interrupt flag and the time-stamp counter, with one ordered trace of accesses.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace host {

enum class AccessKind : uint8_t { Io, Mmio, Cpu };
enum class Direction : uint8_t { Read, Write };

// Processor events recorded with AccessKind::Cpu; the address field names the event.
enum class CpuEvent : uint32_t { ReadEflags = 1, DisableInterrupts = 2, EnableInterrupts = 3 };

struct Access {
  AccessKind kind;
  Direction direction;
  uint32_t address;
  uint32_t width;  // bytes: 1, 2 or 4 (0 for processor events)
  uint32_t value;
  uint32_t count = 1;  // identical accesses in a row, when the trace merges runs

  bool operator==(const Access &) const = default;
};

Access IoRead(uint32_t port, uint32_t width, uint32_t value);
Access IoWrite(uint32_t port, uint32_t width, uint32_t value);
Access MmioRead(uint32_t address, uint32_t width, uint32_t value);
Access MmioWrite(uint32_t address, uint32_t width, uint32_t value);
Access CpuAccess(CpuEvent event, uint32_t value = 0);
std::string describe(const Access &access);

// A device behind a range of I/O ports or memory addresses. Reads and writes arrive with the
// full address and width; the device decides what they mean.
struct Device {
  std::function<uint32_t(uint32_t address, uint32_t width)> read;
  std::function<void(uint32_t address, uint32_t width, uint32_t value)> write;
};

class Hardware {
 public:
  Hardware();

  // Processor-boundary entry points; each records its access.
  uint32_t ioRead(uint16_t port, uint32_t width);
  void ioWrite(uint16_t port, uint32_t width, uint32_t value);
  uint32_t mmioRead(uint32_t address, uint32_t width);
  void mmioWrite(uint32_t address, uint32_t width, uint32_t value);
  uint32_t readEflags();
  void disableInterrupts();
  void enableInterrupts();
  uint64_t readTsc();

  // Plain I/O port storage (ports no device claims), little-endian by byte.
  void setPort(uint16_t port, uint32_t width, uint32_t value);
  uint32_t port(uint16_t port, uint32_t width) const;

  // Claims [first, first + count) of port space or of memory space for a device.
  void mapIoDevice(uint32_t first, uint32_t count, Device device);
  void mapMmioDevice(uint32_t first, uint32_t count, Device device);
  // What memory accesses reach when no mapped device claims them (by default: nothing, all ones).
  void setMmioFallback(Device device) { mmioFallback_ = std::move(device); }

  bool interruptsEnabled() const { return interruptsEnabled_; }
  void setInterruptsEnabled(bool enabled) { interruptsEnabled_ = enabled; }
  void setTsc(uint64_t start, uint64_t step) {
    tsc_ = start;
    tscStep_ = step;
  }

  const std::vector<Access> &trace() const { return trace_; }
  void clearTrace() {
    trace_.clear();
    phases_.clear();
  }
  void setTracing(bool on) { tracing_ = on; }
  // Records a run of identical accesses once, with its count (as the bare-metal trace does).
  void setMergeRuns(bool on) { mergeRuns_ = on; }

  // Who makes the accesses from here on: a module's name while it is dispatched, "consumer", or a
  // hook or link operation the consumer calls (the names a bare-metal trace's phase records use).
  // A run of identical accesses never spans two phases.
  struct Phase {
    size_t start;  // index in trace() of the phase's first access
    std::string name;
  };
  void markPhase(const std::string &name);
  const std::vector<Phase> &phases() const { return phases_; }

 private:
  struct Mapping {
    uint32_t first;
    uint32_t count;
    Device device;
  };
  static constexpr size_t kTraceReserved = 2048;
  const Mapping *find(const std::vector<Mapping> &maps, uint32_t address) const;
  void record(const Access &access);

  std::array<uint8_t, 0x10000> ports_{};
  std::vector<Mapping> ioDevices_;
  std::vector<Mapping> mmioDevices_;
  Device mmioFallback_;
  std::vector<Access> trace_;
  std::vector<Phase> phases_;
  bool tracing_ = true;
  bool mergeRuns_ = false;
  bool runOpen_ = false;
  bool interruptsEnabled_ = true;
  uint64_t tsc_ = 0x0000001234567800ull;
  uint64_t tscStep_ = 0x100;
};

uint32_t widthMask(uint32_t width);

}  // namespace host

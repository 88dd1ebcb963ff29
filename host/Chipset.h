// The chipset behind the processor boundary: three PCI functions reachable through the
// memory-mapped window and through ports 0xCF8/0xCFC, the root-complex block whose base is in
// register 0xF0 of 0/31/0, and the sideband interface inside that block.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "ChipsetRegisters.h"
#include "host/Hardware.h"

namespace host {

struct PciFunction {
  uint8_t bus, device, function;
  bool operator<(const PciFunction &o) const {
    return (bus << 16 | device << 8 | function) < (o.bus << 16 | o.device << 8 | o.function);
  }
};

constexpr PciFunction pciFunction(PciFunctionNumber f) {
  return {f.Bus, f.Device, f.Function};
}

inline constexpr PciFunction kLpc = pciFunction(LpcFunction);
inline constexpr PciFunction kSata = pciFunction(SataFunction);
inline constexpr PciFunction kSecondSata = pciFunction(SecondSataFunction);

class Chipset {
 public:
  // The register map (ChipsetRegisters.h) by the names the model's users know.
  static constexpr uint32_t kPciWindow = PciExpressWindow;
  static constexpr uint32_t kPciWindowSize = PciExpressSize;
  static constexpr uint32_t kRootComplexSize = RootComplexSize;
  static constexpr uint32_t kDefaultRootComplex = RootComplexDefault;  // base with its enable bit
  // Sideband interface registers, from the root-complex base.
  static constexpr uint32_t kSbAddress = SidebandAddressRegister, kSbData = SidebandDataRegister,
                            kSbStatus = SidebandStatusRegister, kSbRouting = SidebandRoutingRegister;
  static constexpr uint32_t kNeverClears = 0xFFFFFFFF;
  static constexpr uint16_t kFailedStatus = SidebandFailed;  // completion status bits 2:1 = 01b

  explicit Chipset(Hardware &hardware);
  Chipset(const Chipset &) = delete;
  Chipset &operator=(const Chipset &) = delete;

  static uint32_t mmioAddress(PciFunction f, uint32_t reg) {
    return PciExpressAddress({f.bus, f.device, f.function}, reg);
  }

  // Configuration space as the host sees it, without tracing.
  void setConfig(PciFunction f, uint32_t reg, uint32_t width, uint32_t value);
  uint32_t config(PciFunction f, uint32_t reg, uint32_t width) const;
  uint32_t addressLatch() const { return latch_; }
  void setAddressLatch(uint32_t value) { latch_ = value; }
  uint32_t rootComplexBase() const;
  bool rootComplexDecoded() const;  // the enable bit of register 0xF0
  // What a memory read that no device decodes gives (all ones unless set; QEMU's q35 gives 0).
  void setUndecodedValue(uint32_t value) { undecodedValue_ = value; }
  // Takes a function off the bus: its configuration space then reads all ones.
  void removeFunction(PciFunction f) {
    spaces_.erase(f);
    lpc_ = findSpace(kLpc);
  }

  // The sideband register file, addressed by the full 32-bit sideband address.
  void setSideband(uint32_t address, uint32_t value) { sideband_[address] = value; }
  uint32_t sideband(uint32_t address) const;
  const std::map<uint32_t, uint32_t> &sidebandRegisters() const { return sideband_; }
  void failSidebandRead(uint32_t address) { readFailures_.insert(address); }
  void failSidebandWrite(uint32_t address) { writeFailures_.insert(address); }
  // Reads of the status register that still show busy after an operation starts.
  void setBusyPolls(uint32_t polls) { busyPolls_ = polls; }
  // Makes the interface busy now, for that many reads of the status register.
  void setBusyNow(uint32_t polls);
  // Sideband operations performed, in order: address, opcode, whether it failed.
  struct SidebandOperation {
    uint32_t address;
    uint8_t opcode;
    uint32_t value;  // read: the value read; write: the value written
    bool failed;
    bool operator==(const SidebandOperation &) const = default;
  };
  const std::vector<SidebandOperation> &operations() const { return operations_; }

 private:
  std::vector<uint8_t> &space(PciFunction f);
  const std::vector<uint8_t> *findSpace(PciFunction f) const;
  uint32_t pciRead(PciFunction f, uint32_t reg, uint32_t width) const;
  static uint32_t spaceRead(const std::vector<uint8_t> *space, uint32_t reg, uint32_t width);  // null: all ones
  void pciWrite(PciFunction f, uint32_t reg, uint32_t width, uint32_t value);
  PciFunction latchedFunction() const;  // the function the address port's latch names
  uint32_t windowRead(uint32_t address, uint32_t width) const;
  void windowWrite(uint32_t address, uint32_t width, uint32_t value);
  // The address's offset in the root-complex block, when the block is decoded and holds it.
  std::optional<uint32_t> rootComplexOffset(uint32_t address) const;
  uint32_t rootComplexRead(uint32_t offset, uint32_t width);
  void rootComplexWrite(uint32_t offset, uint32_t width, uint32_t value);
  void start();

  std::map<PciFunction, std::vector<uint8_t>> spaces_;
  const std::vector<uint8_t> *lpc_ = nullptr;  // 0/31/0's space in spaces_, null once removed
  uint32_t latch_ = 0;
  // Sideband interface state.
  uint32_t sbAddress_ = 0, sbData_ = 0;
  uint16_t sbStatus_ = 0, sbRouting_ = 0;
  uint32_t busyPolls_ = 0, busyLeft_ = 0;
  std::map<uint32_t, uint32_t> sideband_;
  std::set<uint32_t> readFailures_, writeFailures_;
  std::vector<SidebandOperation> operations_;
  uint32_t undecodedValue_ = 0xFFFFFFFF;
};

}  // namespace host

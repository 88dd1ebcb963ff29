/*
 * Models the chipset as state reached through callbacks that the constructor registers with
 * Hardware. The memory window and the configuration ports both end in pciRead and pciWrite over
 * the same per-function bytes, so a register written one way reads back the other. Accesses to the
 * root-complex block arrive through the fallback, which locates it from the base register in that
 * same configuration space. Setting the busy bit in its status register performs a sideband
 * operation at once on the address and data written before; later status reads only count down
 * until busy clears.
 */
#include "host/Chipset.h"

namespace host {

Chipset::Chipset(Hardware &hw) {
  for (PciFunction f : {kLpc, kSata, kSecondSata}) {
    spaces_[f] = std::vector<uint8_t>(0x1000, 0);
  }
  // Points at the vector inside the map, which std::map leaves in place as other entries come and
  // go; erasing this entry is why removeFunction looks it up again.
  lpc_ = findSpace(kLpc);
  setConfig(kLpc, RootComplexBaseRegister, 4, kDefaultRootComplex);

  hw.mapMmioDevice(kPciWindow, kPciWindowSize,
                   Device{[this](uint32_t a, uint32_t w) { return windowRead(a, w); },
                          [this](uint32_t a, uint32_t w, uint32_t v) { windowWrite(a, w, v); }});
  hw.mapIoDevice(PciConfigAddressPort, 8,
                 Device{[this](uint32_t port, uint32_t w) -> uint32_t {
                          if (port < PciConfigDataPort) {
                            // The shift picks the bytes at the port's offset: a two-byte read two
                            // bytes into the address port gives bits 31:16 of the latch.
                            return (latch_ >> (8 * (port - PciConfigAddressPort))) & widthMask(w);
                          }
                          if ((latch_ & PciConfigEnable) == 0) {
                            return widthMask(w);
                          }
                          return pciRead(latchedFunction(), PciConfigRegister(latch_) + (port - PciConfigDataPort), w);
                        },
                        [this](uint32_t port, uint32_t w, uint32_t v) {
                          if (port < PciConfigDataPort) {
                            uint32_t shift = 8 * (port - PciConfigAddressPort);
                            // Replaces only the bytes the access covers. v is not masked here, so
                            // it must already fit the width.
                            latch_ = (latch_ & ~(widthMask(w) << shift)) | (v << shift);
                            return;
                          }
                          if ((latch_ & PciConfigEnable) == 0) {
                            return;
                          }
                          pciWrite(latchedFunction(), PciConfigRegister(latch_) + (port - PciConfigDataPort), w, v);
                        }});
  // The root-complex block moves with register 0xF0, so it is found at access time; it is decoded
  // only while the register's enable bit is set.
  hw.setMmioFallback(Device{[this](uint32_t a, uint32_t w) -> uint32_t {
                              if (auto offset = rootComplexOffset(a)) {
                                return rootComplexRead(*offset, w);
                              }
                              return undecodedValue_ & widthMask(w);
                            },
                            [this](uint32_t a, uint32_t w, uint32_t v) {
                              if (auto offset = rootComplexOffset(a)) {
                                rootComplexWrite(*offset, w, v);
                              }
                            }});
}

std::vector<uint8_t> &Chipset::space(PciFunction f) {
  return spaces_.at(f);
}

const std::vector<uint8_t> *Chipset::findSpace(PciFunction f) const {
  auto it = spaces_.find(f);
  return it == spaces_.end() ? nullptr : &it->second;
}

uint32_t Chipset::pciRead(PciFunction f, uint32_t reg, uint32_t width) const {
  return spaceRead(findSpace(f), reg, width);
}

uint32_t Chipset::spaceRead(const std::vector<uint8_t> *s, uint32_t reg, uint32_t width) {
  // The whole access must fit: four bytes at 0xFFE would end at 0x1002, past a space of 0x1000
  // bytes, and so read all ones.
  if (s == nullptr || reg + width > s->size()) {
    return widthMask(width);  // no such function
  }
  uint32_t v = 0;
  for (uint32_t i = 0; i < width; ++i) {
    v |= uint32_t{(*s)[reg + i]} << (8 * i);
  }
  return v;
}

void Chipset::pciWrite(PciFunction f, uint32_t reg, uint32_t width, uint32_t value) {
  auto it = spaces_.find(f);
  // A write that does not fit is dropped whole, with none of its bytes stored.
  if (it == spaces_.end() || reg + width > it->second.size()) {
    return;
  }
  for (uint32_t i = 0; i < width; ++i) {
    it->second[reg + i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

void Chipset::setConfig(PciFunction f, uint32_t reg, uint32_t width, uint32_t value) {
  pciWrite(f, reg, width, value);
}
uint32_t Chipset::config(PciFunction f, uint32_t reg, uint32_t width) const {
  return pciRead(f, reg, width);
}

PciFunction Chipset::latchedFunction() const {
  return pciFunction(PciConfigFunction(latch_));
}

uint32_t Chipset::windowRead(uint32_t address, uint32_t width) const {
  return pciRead(pciFunction(PciExpressFunction(address)), PciExpressRegister(address), width);
}

void Chipset::windowWrite(uint32_t address, uint32_t width, uint32_t value) {
  pciWrite(pciFunction(PciExpressFunction(address)), PciExpressRegister(address), width, value);
}

uint32_t Chipset::rootComplexBase() const {
  return config(kLpc, RootComplexBaseRegister, 4) & ~RootComplexEnable;
}

bool Chipset::rootComplexDecoded() const {
  return (config(kLpc, RootComplexBaseRegister, 4) & RootComplexEnable) != 0;
}

// The root-complex base register read once for both its base and its enable bit, from the space
// kept at hand: every sideband access comes here.
std::optional<uint32_t> Chipset::rootComplexOffset(uint32_t address) const {
  const uint32_t reg = spaceRead(lpc_, RootComplexBaseRegister, 4);
  const uint32_t base = reg & ~RootComplexEnable;
  // The address is compared with base before the subtraction, which would wrap for a lower
  // address.
  if ((reg & RootComplexEnable) == 0 || address < base || address - base >= kRootComplexSize) {
    return std::nullopt;
  }
  return address - base;
}

uint32_t Chipset::sideband(uint32_t address) const {
  auto it = sideband_.find(address);
  return it == sideband_.end() ? 0 : it->second;
}

// Records no operation and leaves opcode, address and data alone; kNeverClears as the count keeps
// the interface busy for good.
void Chipset::setBusyNow(uint32_t polls) {
  sbStatus_ |= SidebandBusy;
  busyLeft_ = polls;
}

uint32_t Chipset::rootComplexRead(uint32_t offset, uint32_t width) {
  if (offset == kSbStatus || offset == kSbStatus + 1) {
    uint16_t shown = sbStatus_;
    // Each read of the status register while busy counts down to the busy bit clearing.
    if ((sbStatus_ & SidebandBusy) && busyLeft_ != kNeverClears) {
      // With busyLeft_ at 2, the next two reads show busy and the third clears the bit and shows
      // it clear; at 0 the very next read does so.
      if (busyLeft_ == 0) {
        sbStatus_ &= static_cast<uint16_t>(~uint32_t{SidebandBusy});
        shown = sbStatus_;
      } else {
        --busyLeft_;
      }
    }
    uint32_t value = offset == kSbStatus ? shown : shown >> 8;
    // A four-byte read takes in the routing register as well, as its upper half.
    if (width == 4 && offset == kSbStatus) {
      value |= uint32_t{sbRouting_} << 16;
    }
    return value;
  }
  switch (offset) {
    case kSbAddress:
      return sbAddress_;
    case kSbData:
      return sbData_;
    case kSbRouting:
      return sbRouting_;
    default:
      return 0;
  }
}

void Chipset::rootComplexWrite(uint32_t offset, uint32_t width, uint32_t value) {
  switch (offset) {
    case kSbAddress:
      sbAddress_ = value;
      return;
    case kSbData:
      sbData_ = value;
      return;
    case kSbRouting:
      sbRouting_ = static_cast<uint16_t>(value);
      return;
    case kSbStatus: {
      // A byte write carries no opcode, so the stored high byte is put back before the value is
      // used.
      if (width == 1) {
        value = (sbStatus_ & 0xFF00) | (value & 0xFF);
      }
      // Starts an operation only when busy is written while clear; a write during a running one
      // still changes the opcode and status bits but starts nothing.
      bool begin = (value & SidebandBusy) != 0 && (sbStatus_ & SidebandBusy) == 0;
      // Software owns the opcode and writes the low byte back as read; busy stays the hardware's.
      sbStatus_ = static_cast<uint16_t>((value & 0xFFFE) | (sbStatus_ & SidebandBusy));
      if (begin) {
        start();
      }
      return;
    }
    default:
      return;
  }
}

void Chipset::start() {
  uint8_t opcode = static_cast<uint8_t>(sbStatus_ >> 8);
  bool failed = false;
  if (opcode == SidebandOpcodeRead) {
    failed = readFailures_.count(sbAddress_) != 0;
    if (!failed) {
      sbData_ = sideband(sbAddress_);
    }
    // A failed read leaves the data register as it was and is logged with value 0; an address that
    // was never set reads 0 and succeeds.
    operations_.push_back({sbAddress_, opcode, failed ? 0 : sbData_, failed});
  } else if (opcode == SidebandOpcodeWrite) {
    failed = writeFailures_.count(sbAddress_) != 0;
    if (!failed) {
      sideband_[sbAddress_] = sbData_;
    }
    // A failed write leaves the register file unchanged but is logged with the value asked for.
    operations_.push_back({sbAddress_, opcode, sbData_, failed});
  } else {
    failed = true;
    operations_.push_back({sbAddress_, opcode, 0, true});
  }
  // The old completion bits are cleared first, so an earlier failure does not show on a later
  // success. Busy has to be set here because the status write kept only the old, clear bit.
  sbStatus_ = static_cast<uint16_t>((sbStatus_ & ~uint32_t{SidebandCompletionStatus}) | (failed ? kFailedStatus : 0) |
                                    SidebandBusy);
  busyLeft_ = busyPolls_;
}

}  // namespace host

#include "host/Chipset.h"

namespace host {

Chipset::Chipset(Hardware &hw) {
  for (PciFunction f : {kLpc, kSata, kSecondSata}) {
    spaces_[f] = std::vector<uint8_t>(0x1000, 0);
  }
  lpc_ = findSpace(kLpc);
  setConfig(kLpc, 0xF0, 4, kDefaultRootComplex);

  hw.mapMmioDevice(kPciWindow, kPciWindowSize,
                   Device{[this](uint32_t a, uint32_t w) { return windowRead(a, w); },
                          [this](uint32_t a, uint32_t w, uint32_t v) { windowWrite(a, w, v); }});
  hw.mapIoDevice(0xCF8, 8,
                 Device{[this](uint32_t port, uint32_t w) -> uint32_t {
                          if (port < 0xCFC) {
                            return (latch_ >> (8 * (port - 0xCF8))) & widthMask(w);
                          }
                          if ((latch_ & 0x80000000u) == 0) {
                            return widthMask(w);
                          }
                          PciFunction f{static_cast<uint8_t>(latch_ >> 16), static_cast<uint8_t>((latch_ >> 11) & 0x1F),
                                        static_cast<uint8_t>((latch_ >> 8) & 7)};
                          return pciRead(f, (latch_ & 0xFC) + (port - 0xCFC), w);
                        },
                        [this](uint32_t port, uint32_t w, uint32_t v) {
                          if (port < 0xCFC) {
                            uint32_t shift = 8 * (port - 0xCF8);
                            latch_ = (latch_ & ~(widthMask(w) << shift)) | (v << shift);
                            return;
                          }
                          if ((latch_ & 0x80000000u) == 0) {
                            return;
                          }
                          PciFunction f{static_cast<uint8_t>(latch_ >> 16), static_cast<uint8_t>((latch_ >> 11) & 0x1F),
                                        static_cast<uint8_t>((latch_ >> 8) & 7)};
                          pciWrite(f, (latch_ & 0xFC) + (port - 0xCFC), w, v);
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

uint32_t Chipset::windowRead(uint32_t address, uint32_t width) const {
  uint32_t off = address - kPciWindow;
  PciFunction f{static_cast<uint8_t>(off >> 20), static_cast<uint8_t>((off >> 15) & 0x1F),
                static_cast<uint8_t>((off >> 12) & 7)};
  return pciRead(f, off & 0xFFF, width);
}

void Chipset::windowWrite(uint32_t address, uint32_t width, uint32_t value) {
  uint32_t off = address - kPciWindow;
  PciFunction f{static_cast<uint8_t>(off >> 20), static_cast<uint8_t>((off >> 15) & 0x1F),
                static_cast<uint8_t>((off >> 12) & 7)};
  pciWrite(f, off & 0xFFF, width, value);
}

uint32_t Chipset::rootComplexBase() const {
  return config(kLpc, 0xF0, 4) & ~1u;
}

bool Chipset::rootComplexDecoded() const {
  return (config(kLpc, 0xF0, 4) & 1) != 0;
}

// Register 0xF0 read once for both its base and its enable bit, from the space kept at hand: every
// sideband access comes here.
std::optional<uint32_t> Chipset::rootComplexOffset(uint32_t address) const {
  const uint32_t reg = spaceRead(lpc_, 0xF0, 4);
  const uint32_t base = reg & ~1u;
  if ((reg & 1) == 0 || address < base || address - base >= kRootComplexSize) {
    return std::nullopt;
  }
  return address - base;
}

uint32_t Chipset::sideband(uint32_t address) const {
  auto it = sideband_.find(address);
  return it == sideband_.end() ? 0 : it->second;
}

void Chipset::setBusyNow(uint32_t polls) {
  sbStatus_ |= 1;
  busyLeft_ = polls;
}

uint32_t Chipset::rootComplexRead(uint32_t offset, uint32_t width) {
  if (offset == kSbStatus || offset == kSbStatus + 1) {
    uint16_t shown = sbStatus_;
    // Each read of the status register while busy counts down to the busy bit clearing.
    if ((sbStatus_ & 1) && busyLeft_ != kNeverClears) {
      if (busyLeft_ == 0) {
        sbStatus_ &= static_cast<uint16_t>(~1u);
        shown = sbStatus_;
      } else {
        --busyLeft_;
      }
    }
    uint32_t value = offset == kSbStatus ? shown : shown >> 8;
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
      if (width == 1) {
        value = (sbStatus_ & 0xFF00) | (value & 0xFF);
      }
      bool begin = (value & 1) != 0 && (sbStatus_ & 1) == 0;
      // Software owns the opcode and writes the low byte back as read; busy stays the hardware's.
      sbStatus_ = static_cast<uint16_t>((value & 0xFFFE) | (sbStatus_ & 1));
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
  if (opcode == 6) {
    failed = readFailures_.count(sbAddress_) != 0;
    if (!failed) {
      sbData_ = sideband(sbAddress_);
    }
    operations_.push_back({sbAddress_, opcode, failed ? 0 : sbData_, failed});
  } else if (opcode == 7) {
    failed = writeFailures_.count(sbAddress_) != 0;
    if (!failed) {
      sideband_[sbAddress_] = sbData_;
    }
    operations_.push_back({sbAddress_, opcode, sbData_, failed});
  } else {
    failed = true;
    operations_.push_back({sbAddress_, opcode, 0, true});
  }
  sbStatus_ = static_cast<uint16_t>((sbStatus_ & ~0x0006u) | (failed ? kFailedStatus : 0) | 1u);
  busyLeft_ = busyPolls_;
}

}  // namespace host

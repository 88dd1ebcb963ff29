// The chipset's register map, as the hooks, the hosts and the readers of a recording address it:
// the enhanced configuration window and its bus/device/function encoding, the legacy configuration
// ports and the address written to them, the functions and registers the hooks and the consumer
// touch, the root-complex block whose base register 0xF0 of 0/31/0 holds, and the sideband message
// interface inside that block. Freestanding: modules include it as the hosts do.
#pragma once

#include <stdint.h>

// A PCI function by its numbers.
struct PciFunctionNumber {
  uint8_t Bus, Device, Function;
};

// The enhanced configuration window, where both targets put it (the firmware-side hosts move q35's
// there before any module runs): base + bus << 20 + device << 15 + function << 12 + register. The
// base is a 64-bit build-time constant; addresses use its low 32 bits.
inline constexpr uint64_t PciExpressBase = 0x80000000;
inline constexpr uint32_t PciExpressWindow = static_cast<uint32_t>(PciExpressBase);
inline constexpr uint32_t PciExpressSize = 0x10000000;  // 256 buses

constexpr uint32_t PciExpressAddress(PciFunctionNumber F, uint32_t Register) {
  return PciExpressWindow + (uint32_t{F.Bus} << 20) + (uint32_t{F.Device} << 15) + (uint32_t{F.Function} << 12) +
         Register;
}

// The function and register an address inside the window names.
constexpr PciFunctionNumber PciExpressFunction(uint32_t Address) {
  const uint32_t At = Address - PciExpressWindow;
  return {static_cast<uint8_t>(At >> 20), static_cast<uint8_t>((At >> 15) & 0x1F),
          static_cast<uint8_t>((At >> 12) & 7)};
}
constexpr uint32_t PciExpressRegister(uint32_t Address) {
  return (Address - PciExpressWindow) & 0xFFF;
}

// The legacy mechanism: the address port takes enable bit 31, bus, device, function and the
// register's dword; the data port then reaches that dword.
inline constexpr uint16_t PciConfigAddressPort = 0xCF8;
inline constexpr uint16_t PciConfigDataPort = 0xCFC;
inline constexpr uint32_t PciConfigEnable = 0x80000000;

constexpr uint32_t PciConfigAddress(PciFunctionNumber F, uint32_t Register) {
  return PciConfigEnable | uint32_t{F.Bus} << 16 | uint32_t{F.Device} << 11 | uint32_t{F.Function} << 8 |
         (Register & 0xFC);
}
constexpr PciFunctionNumber PciConfigFunction(uint32_t ConfigAddress) {
  return {static_cast<uint8_t>(ConfigAddress >> 16), static_cast<uint8_t>((ConfigAddress >> 11) & 0x1F),
          static_cast<uint8_t>((ConfigAddress >> 8) & 7)};
}
constexpr uint32_t PciConfigRegister(uint32_t ConfigAddress) {
  return ConfigAddress & 0xFC;
}

// The functions the board layer reaches, and their registers it uses.
inline constexpr PciFunctionNumber HostBridgeFunction = {0, 0, 0};
inline constexpr PciFunctionNumber LpcFunction = {0, 31, 0};
inline constexpr PciFunctionNumber SataFunction = {0, 31, 2};
inline constexpr PciFunctionNumber SecondSataFunction = {0, 17, 4};

// Of the host bridge: the enhanced configuration window's base (low dword with its enable bit 0, and
// high dword), where q35 decodes it.
inline constexpr uint32_t PciWindowBaseRegister = 0x60;
inline constexpr uint32_t PciWindowBaseHighRegister = 0x64;
inline constexpr uint32_t PciWindowEnable = 0x1;
// Of each SATA function (16-bit): bits 7:6 of the mode register tell whether the hooks program those
// of the setting register.
inline constexpr uint32_t SataModeRegister = 0x90;
inline constexpr uint32_t SataSettingRegister = 0x9C;
// Of the LPC function (32-bit): what LateHook's full form sets bits 5:4 of, through the legacy ports.
inline constexpr uint32_t LpcRegisterB8 = 0xB8;
// Of the LPC function (32-bit): the root-complex block's base, with its decoding enabled by bit 0.
inline constexpr uint32_t RootComplexBaseRegister = 0xF0;
inline constexpr uint32_t RootComplexEnable = 0x1;
inline constexpr uint32_t RootComplexDefault = 0xFED1C001;  // the base the machine starts with, enabled
inline constexpr uint32_t RootComplexSize = 0x4000;

// The addresses the hooks are given in these terms.
static_assert(PciExpressAddress(SataFunction, 0) == 0x800FA000 &&
              PciExpressAddress(SecondSataFunction, 0) == 0x8008C000 &&
              PciExpressAddress(LpcFunction, RootComplexBaseRegister) == 0x800F80F0);
static_assert(PciConfigAddress(LpcFunction, LpcRegisterB8) == 0x8000F8B8);

// The sideband message interface, at these offsets from the root-complex block's base.
inline constexpr uint32_t SidebandAddressRegister = 0x2330;  // 32 bits: the sideband address
inline constexpr uint32_t SidebandDataRegister = 0x2334;     // 32 bits: the value read or to write
inline constexpr uint32_t SidebandStatusRegister = 0x2338;   // 16 bits: busy, completion status, opcode
inline constexpr uint32_t SidebandRoutingRegister = 0x233A;  // 16 bits: written before every start
inline constexpr uint32_t SidebandRegistersEnd = SidebandRoutingRegister + 2;
inline constexpr uint16_t SidebandRouting = 0xF000;
// In the status register's low byte: busy (software sets it to start, the hardware clears it), and
// the completion status, non-zero when the operation failed; its high byte holds the opcode.
inline constexpr uint8_t SidebandBusy = 0x01;
inline constexpr uint8_t SidebandCompletionStatus = 0x06;
inline constexpr uint16_t SidebandFailed = 0x0002;  // the completion status a failed operation leaves
inline constexpr uint8_t SidebandOpcodeRead = 0x06;
inline constexpr uint8_t SidebandOpcodeWrite = 0x07;

#include "fwhost/Ports.h"

#include "fwhost/Line.h"

namespace fwhost {
namespace {

constexpr uint16_t SerialPort = 0x3F8;
constexpr uint16_t DebugExitPort = 0xF4;

}  // namespace

void SerialInit() {
  Out8(SerialPort + 1, 0x00);  // no interrupts
  Out8(SerialPort + 3, 0x80);  // divisor latch
  Out8(SerialPort + 0, 0x01);  // 115200 baud
  Out8(SerialPort + 1, 0x00);
  Out8(SerialPort + 3, 0x03);  // 8 bits, no parity, one stop bit
  Out8(SerialPort + 2, 0xC7);  // FIFO on and cleared
  Out8(SerialPort + 4, 0x03);
}

void SerialWrite(const char *Text, uint32_t Length) {
  for (uint32_t i = 0; i < Length; ++i) {
    while ((In8(SerialPort + 5) & 0x20) == 0) {
    }
    Out8(SerialPort, static_cast<uint8_t>(Text[i]));
  }
}

void Exit(uint32_t Value) {
  Out32(DebugExitPort, Value);
  for (;;) {
    __asm__ __volatile__("cli; hlt");
  }
}

uint32_t PciConfigRead(uint32_t Bus, uint32_t Device, uint32_t Function, uint32_t Register, uint32_t Width) {
  Out32(0xCF8, 0x80000000u | Bus << 16 | Device << 11 | Function << 8 | (Register & 0xFC));
  const uint32_t Value = In32(0xCFC) >> ((Register & 3) * 8);
  return Width == 4 ? Value : Value & ((1u << (Width * 8)) - 1);
}

void PciConfigWrite(uint32_t Bus, uint32_t Device, uint32_t Function, uint32_t Register, uint32_t Width,
                    uint32_t Value) {
  const uint32_t Address = 0x80000000u | Bus << 16 | Device << 11 | Function << 8 | (Register & 0xFC);
  uint32_t Dword = Value;
  if (Width != 4) {
    Out32(0xCF8, Address);
    const uint32_t Shift = (Register & 3) * 8;
    const uint32_t Mask = ((1u << (Width * 8)) - 1) << Shift;
    Dword = (In32(0xCFC) & ~Mask) | ((Value << Shift) & Mask);
  }
  Out32(0xCF8, Address);
  Out32(0xCFC, Dword);
}

void MovePciWindow() {
  PciConfigWrite(0, 0, 0, 0x60, 4, 0);
  PciConfigWrite(0, 0, 0, 0x64, 4, 0);
  PciConfigWrite(0, 0, 0, 0x60, 4, 0x80000001);
  Line("window").Hex(PciConfigRead(0, 0, 0, 0x60, 4)).Hex(*reinterpret_cast<volatile uint32_t *>(0x80000000u));
}

}  // namespace fwhost

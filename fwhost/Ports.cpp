/*
 * Drives the serial port, the debug-exit port and PCI configuration space by polled port I/O.
 * SerialInit has to run before the first report line, and MovePciWindow before anything uses
 * addresses in the moved window.
 */
#include "fwhost/Ports.h"

#include "fwhost/Line.h"
#include "platform/Instructions.h"

namespace fwhost {
namespace {

constexpr uint16_t SerialPort = 0x3F8;
constexpr uint16_t DebugExitPort = 0xF4;

}  // namespace

void SerialInit() {
  instructions::IoWrite(SerialPort + 1, 1, 0x00);  // no interrupts
  // While this bit is set, the next two writes go to the divisor instead of the data and interrupt
  // registers; writing 0x03 below clears it again.
  instructions::IoWrite(SerialPort + 3, 1, 0x80);  // divisor latch
  instructions::IoWrite(SerialPort + 0, 1, 0x01);  // 115200 baud
  instructions::IoWrite(SerialPort + 1, 1, 0x00);
  instructions::IoWrite(SerialPort + 3, 1, 0x03);  // 8 bits, no parity, one stop bit
  instructions::IoWrite(SerialPort + 2, 1, 0xC7);  // FIFO on and cleared
  instructions::IoWrite(SerialPort + 4, 1, 0x03);
}

void SerialWrite(const char *Text, uint32_t Length) {
  for (uint32_t i = 0; i < Length; ++i) {
    // Bit 0x20 of the line status says the transmitter can take another byte; there is no time
    // limit.
    while ((instructions::IoRead(SerialPort + 5, 1) & 0x20) == 0) {
    }
    instructions::IoWrite(SerialPort, 1, static_cast<uint8_t>(Text[i]));
  }
}

void Exit(uint32_t Value) {
  instructions::IoWrite(DebugExitPort, 4, Value);
  // Reached if the port write did not end the machine; the loop halts again should anything wake
  // the processor.
  for (;;) {
    instructions::DisableInterrupts();
    __asm__ __volatile__("hlt");
  }
}

uint32_t PciConfigRead(PciFunctionNumber F, uint32_t Register, uint32_t Width) {
  instructions::IoWrite(PciConfigAddressPort, 4, PciConfigAddress(F, Register));
  // The whole dword is read and the field shifted down: register 0x92 with width 2 shifts by 16
  // and keeps 0xFFFF. A field must not cross a dword boundary.
  const uint32_t Value = instructions::IoRead(PciConfigDataPort, 4) >> ((Register & 3) * 8);
  return Width == 4 ? Value : Value & ((1u << (Width * 8)) - 1);
}

void PciConfigWrite(PciFunctionNumber F, uint32_t Register, uint32_t Width, uint32_t Value) {
  const uint32_t Address = PciConfigAddress(F, Register);
  uint32_t Dword = Value;
  // Narrow writes merge into the dword just read: width 1 at register 0x61 replaces only the bits
  // under 0xFF00.
  if (Width != 4) {
    instructions::IoWrite(PciConfigAddressPort, 4, Address);
    const uint32_t Shift = (Register & 3) * 8;
    const uint32_t Mask = ((1u << (Width * 8)) - 1) << Shift;
    Dword = (instructions::IoRead(PciConfigDataPort, 4) & ~Mask) | ((Value << Shift) & Mask);
  }
  instructions::IoWrite(PciConfigAddressPort, 4, Address);
  instructions::IoWrite(PciConfigDataPort, 4, Dword);
}

void MovePciWindow() {
  // The low half is cleared first, which turns the window off while its base changes; the last
  // write sets base and enable together.
  PciConfigWrite(HostBridgeFunction, PciWindowBaseRegister, 4, 0);
  PciConfigWrite(HostBridgeFunction, PciWindowBaseHighRegister, 4, 0);
  PciConfigWrite(HostBridgeFunction, PciWindowBaseRegister, 4, PciExpressWindow | PciWindowEnable);
  Line("window")
      .Hex(PciConfigRead(HostBridgeFunction, PciWindowBaseRegister, 4))
      .Hex(*reinterpret_cast<volatile uint32_t *>(PciExpressAddress(HostBridgeFunction, 0)));
}

}  // namespace fwhost

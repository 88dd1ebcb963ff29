// The serial console (COM1) the report lines go to and QEMU's debug-exit port: shared by the
// bare-metal image and the bridge PEIM under the QEMU UEFI firmware.
#include "metal/Machine.h"

namespace metal {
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

}  // namespace metal

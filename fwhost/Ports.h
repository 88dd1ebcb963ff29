// What both firmware-side hosts (the bare-metal image and the bridge PEIM under the QEMU UEFI
// firmware) do through I/O ports: the serial console (COM1) the report lines go to, QEMU's
// debug-exit port and legacy PCI configuration access (0xCF8/0xCFC) for set-up.
#pragma once

#include <stdint.h>

namespace fwhost {

void SerialInit();
void SerialWrite(const char *Text, uint32_t Length);

[[noreturn]] void Exit(uint32_t Value);

uint32_t PciConfigRead(uint32_t Bus, uint32_t Device, uint32_t Function, uint32_t Register, uint32_t Width);
void PciConfigWrite(uint32_t Bus, uint32_t Device, uint32_t Function, uint32_t Register, uint32_t Width,
                    uint32_t Value);
// Moves the enhanced configuration window to 0x80000000, where the hooks address it, and reports
// it on the "window" line.
void MovePciWindow();

inline void Out8(uint16_t Port, uint8_t Value) {
  __asm__ __volatile__("outb %b0, %w1" : : "a"(Value), "Nd"(Port));
}
inline uint8_t In8(uint16_t Port) {
  uint8_t Value;
  __asm__ __volatile__("inb %w1, %b0" : "=a"(Value) : "Nd"(Port));
  return Value;
}
inline void Out32(uint16_t Port, uint32_t Value) {
  __asm__ __volatile__("outl %0, %w1" : : "a"(Value), "Nd"(Port));
}
inline uint32_t In32(uint16_t Port) {
  uint32_t Value;
  __asm__ __volatile__("inl %w1, %0" : "=a"(Value) : "Nd"(Port));
  return Value;
}

}  // namespace fwhost

// The emulated machine as the bare-metal image uses it directly: serial console, debug exit,
// descriptor tables with the services reference below the IDT base, paging with read-only module
// images, legacy PCI configuration access for set-up, and the trap handler.
#pragma once

#include <stdint.h>

namespace metal {

void SerialInit();
void SerialWrite(const char *Text, uint32_t Length);

[[noreturn]] void Exit(uint32_t Value);

// Loads our IDT; the four bytes below its base hold the services reference.
void InstallIdt();
void SetServicesReference(uint32_t Reference);
// Masks both interrupt controllers so enabling interrupts lets no device interrupt through.
void MaskLegacyInterrupts();

// Identity-maps RAM with 4 KiB pages and the device ranges with 4 MiB pages, sets CR0.WP.
void EnablePaging();
// Makes [Base, Base + Size) read-only (Base page-aligned).
void MakeReadOnly(uint32_t Base, uint32_t Size);

uint32_t PciConfigRead(uint32_t Bus, uint32_t Device, uint32_t Function, uint32_t Register, uint32_t Width);
void PciConfigWrite(uint32_t Bus, uint32_t Device, uint32_t Function, uint32_t Register, uint32_t Width,
                    uint32_t Value);
// Moves the enhanced configuration window to 0x80000000, where the hooks address it, and reports
// it on the "window" line.
void MovePciWindow();

// Names the module whose image an address lies in, for fault reports; set by the boot.
typedef const char *(*AddressNamer)(uint32_t Address);
void SetAddressNamer(AddressNamer Namer);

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

}  // namespace metal

// What both firmware-side hosts (the bare-metal image and the bridge PEIM under the QEMU UEFI
// firmware) do through I/O ports: the serial console (COM1) the report lines go to, QEMU's
// debug-exit port and legacy PCI configuration access (0xCF8/0xCFC) for set-up.
#pragma once

#include <stdint.h>

#include "ChipsetRegisters.h"

namespace fwhost {

void SerialInit();
void SerialWrite(const char *Text, uint32_t Length);

[[noreturn]] void Exit(uint32_t Value);

uint32_t PciConfigRead(PciFunctionNumber F, uint32_t Register, uint32_t Width);
void PciConfigWrite(PciFunctionNumber F, uint32_t Register, uint32_t Width, uint32_t Value);
// Moves the enhanced configuration window to 0x80000000, where the hooks address it, and reports
// it on the "window" line.
void MovePciWindow();

}  // namespace fwhost

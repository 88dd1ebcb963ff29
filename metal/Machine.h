// The emulated machine as the bare-metal image uses it directly: descriptor tables with the
// services reference below the IDT base, paging with read-only module images, and the trap
// handler. The serial console, the debug exit and legacy configuration access are the firmware-side
// hosts' shared ports (fwhost/Ports.h).
#pragma once

#include <stdint.h>

#include "fwhost/Ports.h"

namespace metal {

// Loads our IDT; the four bytes below its base hold the services reference.
void InstallIdt();
void SetServicesReference(uint32_t Reference);
// Masks both interrupt controllers so enabling interrupts lets no device interrupt through.
void MaskLegacyInterrupts();

// Identity-maps RAM with 4 KiB pages and the device ranges with 4 MiB pages, sets CR0.WP.
void EnablePaging();
// Makes [Base, Base + Size) read-only (Base page-aligned).
void MakeReadOnly(uint32_t Base, uint32_t Size);

// Names the module whose image an address lies in, for fault reports; set by the boot.
typedef const char *(*AddressNamer)(uint32_t Address);
void SetAddressNamer(AddressNamer Namer);

}  // namespace metal

// The bare-metal host of the core's dispatcher: each image on pages of its own from the image area,
// the recording processor table bound in a traced run only (otherwise every access is the real
// instruction), the pages made read-only before the entry point runs, and after each module what
// the options ask for: the registered record, the heap move, the platform information.
#pragma once

#include <stdint.h>

#include "fwhost/Options.h"

namespace metal {

// Where the images are placed, page by page, in dispatch order.
inline constexpr uint32_t ImageAreaBase = 0x01000000;
inline constexpr uint32_t ImageAreaEnd = 0x02000000;

// The volume the build made, carried in the image byte for byte.
const uint8_t *EmbeddedVolume();
uint32_t EmbeddedVolumeSize();

// Validates the volume and dispatches its PEIMs by DEPEX; false, with an error line naming the
// offset and the fault, when the volume is refused (nothing is then dispatched).
bool DispatchVolume(const uint8_t *Volume, uint32_t Size, const fwhost::Options &O);

bool Migrated();           // the move the options ask for was made
uint32_t Registrations();  // registered records written
uint32_t ModuleCount();

// A "module" line for every PEIM of the volume, and an error line for each failed entry point;
// returns the modules that did not run or failed. One whose DEPEX never held is no error line of
// its own: its line carries the DEPEX, which the reader writes out.
uint32_t ReportModules();

// The module whose image holds the address, for fault reports; null outside every image.
const char *ModuleNameAt(uint32_t Address);

}  // namespace metal

// The bare-metal image's scenario: the words of its Multiboot command line (fwhost/CommandWords.h),
// read by the firmware-side hosts' parser, and the window a loaded volume must lie in.
#pragma once

#include <stdint.h>

#include "fwhost/Options.h"

namespace metal {

struct MultibootInfo {
  uint32_t Flags, MemLower, MemUpper, BootDevice, CommandLine;
};

// The image's words from its command line; a volume outside its window is one more error.
bool ParseOptions(const MultibootInfo *Info, fwhost::Options *O);

}  // namespace metal

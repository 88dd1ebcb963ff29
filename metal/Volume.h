// The firmware volume the bare-metal image dispatches: the board list's, as the simulator's
// built-in volume is.
#pragma once

#include <stdint.h>

namespace metal {

struct VolumeEntry {
  const char *Name;
  bool NeedsStore;  // may run only once the store's PPI is installed
};

uint32_t VolumeSize();
const VolumeEntry &VolumeAt(uint32_t Index);

}  // namespace metal

// The platform information the board layer starts from: a GUID-extension HOB whose data holds the
// board type at a fixed offset, and a PPI of the same GUID whose presence tells the selector the
// HOB is there. One declaration, read by the core's producer, the selector and the tests.
#pragma once

#include <stdint.h>

#include "Uefi.h"

inline constexpr uint32_t PlatformInfoHobDataSize = 0x80;
inline constexpr uint32_t PlatformInfoBoardTypeOffset = 70;  // byte offset in the HOB's data
inline constexpr uint32_t PlatformInfoSignature = Signature32('P', 'I', 'N', 'F');

// Only the PPI's presence matters to the modules.
struct PlatformInfoPpi {
  uint32_t Signature;
  uint32_t BoardType;
};
static_assert(sizeof(PlatformInfoPpi) == 8);
static_assert(PlatformInfoBoardTypeOffset < PlatformInfoHobDataSize);

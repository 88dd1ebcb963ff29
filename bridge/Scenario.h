// The bridge's scenario, the fw_cfg item opt/pei/scenario: the bridge's words (fwhost/CommandWords.h)
// read by the firmware-side hosts' parser: board, the consumer's bytes (early, sata, sata2, selA,
// selB), goon, alterhob, and a test's extra module (extra=Name:file-guid).
#pragma once

#include <stdint.h>

#include "Uefi.h"
#include "fwhost/Options.h"

namespace bridge {

inline constexpr uint32_t MaxExtraName = 48;

// A test module the bridge reports with the board layer's; an empty name when there is none.
struct ExtraModule {
  char Name[MaxExtraName];
  EFI_GUID File;
};

// Reads the words of Text (split in place: S keeps pointers into it) into S, and the extra module
// into Extra; a word the bridge does not take, or an extra module that is not Name:file-guid, is an
// error line each, and false.
bool ParseScenario(char *Text, fwhost::Options *S, ExtraModule *Extra);

}  // namespace bridge

// The PCD service the board layer meets under the QEMU UEFI firmware: a PCD_PPI each of whose
// entries sends the call on to the service its caller belongs to, by the caller's return address:
// code inside a board-layer image reaches the project's PCD database (fwhost/PcdService.h), all
// other code the firmware's own, whose token numbers collide with ours.
#pragma once

#include <stdint.h>

#include "PcdPpi.h"

namespace bridge {

// Which images count as the board layer's: true when Address lies inside one of them.
using CallerTest = bool (*)(uintptr_t Address);

// Fills the front table; Firmware may be null (every call then goes to Ours).
PCD_PPI *PcdFrontInit(PCD_PPI *Ours, PCD_PPI *Firmware, CallerTest InBoardLayer);

// How many calls went to each side, for the tests of the routing.
struct PcdFrontCounts {
  uint32_t ToOurs, ToFirmware;
};
PcdFrontCounts PcdFrontCalls();

}  // namespace bridge

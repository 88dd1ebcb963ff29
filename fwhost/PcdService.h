// The firmware-side hosts' PCD service: the core's token store, and a record of every set in order
// (refused ones too) for the report.
#pragma once

#include <stdint.h>

#include "PcdPpi.h"
#include "PcdTokens.h"
#include "pei/PcdService.h"

namespace fwhost {

inline constexpr uint32_t PcdSetBytesKept = 64;  // bytes of each set's value kept for the report

struct PcdSetRecord {
  PcdDatumType Operation;
  uint32_t Token;
  uint32_t Size;  // bytes offered
  uint8_t Bytes[PcdSetBytesKept];
  EFI_STATUS Status;
  uint32_t Caller;  // code address the set was called from
};

using pei::PcdValue;

void PcdInit();
PCD_PPI *PcdInterface();
const PcdValue &PcdToken(uint32_t Token);
uint32_t PcdSetCount();
const PcdSetRecord &PcdSet(uint32_t Index);

}  // namespace fwhost

// The bare-metal PCD service: tokens 1 to 76 as the shared token declaration defines them, the
// PCD_PPI table, and a record of every set in order (refused ones too).
#pragma once

#include <stdint.h>

#include "PcdPpi.h"
#include "PcdTokens.h"

namespace metal {

inline constexpr uint32_t PcdSetBytesKept = 64;  // bytes of each set's value kept for the report

struct PcdSetRecord {
  PcdDatumType Operation;
  uint32_t Token;
  uint32_t Size;  // bytes offered
  uint8_t Bytes[PcdSetBytesKept];
  EFI_STATUS Status;
  uint32_t Caller;  // code address the set was called from
};

struct PcdValue {
  PcdDatumType Type;
  uint32_t Size;  // current size
  uint8_t Bytes[PcdStringMaxSize];
};

void PcdInit();
PCD_PPI *PcdInterface();
const PcdValue &PcdToken(uint32_t Token);
uint32_t PcdSetCount();
const PcdSetRecord &PcdSet(uint32_t Index);

}  // namespace metal

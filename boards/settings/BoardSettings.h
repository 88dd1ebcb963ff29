// What distinguishes one board-settings module from another: its SKU id, its blocks and the PCD
// values its hook sets. Each module builds ThisBoard from its board's data file (ThisBoardData.h).
#pragma once

#include "BoardSettingsBlocks.h"
#include "PcdTokens.h"

// One set as the data builders check it.
struct PcdSetting {
  PcdDatumType Kind;
  uint32_t Token;
  uint64_t Value;    // numeric kinds
  const char *Text;  // Ptr: ASCII, NUL-terminated; the size handed over counts the NUL
};

// A step as the module carries it: for each set its token (one byte), its datum type (one byte),
// then the value's bytes, little-endian and as many as the datum has, or a string's characters
// and its NUL. No padding, no type tags beyond the one byte, each string once.
struct PcdStep {
  const uint8_t *Bytes;
  uint32_t Count;  // sets
};
static_assert(PcdLastToken <= 0xFF, "a token number is one byte of an encoded step");

struct BoardSettings {
  uint32_t SkuId;
  const GpioInitBlock *Gpio;
  const ClockGenBlock *Clock;     // null: the board registers none
  const StrapTableBlock *Straps;  // null: the board registers no strap table
  PcdStep IdentityStep;
  PcdStep SettingsStep;
  PcdStep PlatformIdStep;
};

// The hook every board-settings module registers; it applies ThisBoard's three steps.
EFI_STATUS EFIAPI BoardPcdUpdateHook();

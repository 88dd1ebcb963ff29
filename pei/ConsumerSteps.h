// The consumer's steps that do not depend on the target: the chipset settings the hooks receive,
// the strap table applied to the strap words, and the link settings' changes as the fields the
// link operation owns. Freestanding and header-only; each target drives them and writes its own
// output.
#pragma once

#include <stdint.h>

#include "BoardSettingsBlocks.h"
#include "ChipsetHookBlock.h"
#include "LinkConfigBlock.h"

namespace pei {

inline constexpr uint32_t ChipsetSettingsSize = 0x1000;
inline constexpr uint32_t LinkSettingsSize = 0x400;
using ::StrapWordCount;
inline constexpr uint32_t MaxStrapEntries = 64;  // a table without its end entry stops here

struct ChipsetHookSettings {
  uint8_t EarlyHookByte = 0;   // settings byte 0x175
  uint8_t SataByte = 1;        // 0x9B1
  uint8_t SecondSataByte = 1;  // 0x9B2
};

// The settings structure both hooks receive (ChipsetSettingsSize bytes): zero but for the three
// bytes the consumer chooses.
inline void FillChipsetSettings(uint8_t *Settings, const ChipsetHookSettings &S) {
  __builtin_memset(Settings, 0, ChipsetSettingsSize);
  Settings[EarlyHookSettingsOffset] = S.EarlyHookByte;
  Settings[SataSettingsOffset] = S.SataByte;
  Settings[SecondSataSettingsOffset] = S.SecondSataByte;
}

// Places one field in its word; a field that does not fit a word is passed over.
constexpr void ApplyStrapField(uint32_t (&Words)[StrapWordCount], uint32_t Word, uint32_t BitOffset, uint32_t BitWidth,
                               uint32_t Value) {
  const uint32_t Mask = StrapFieldMask(BitOffset, BitWidth);
  if (Word >= StrapWordCount || Mask == 0) {
    return;  // not a field this consumer can place
  }
  Words[Word] = (Words[Word] & ~Mask) | ((Value << BitOffset) & Mask);
}

// Applies the table's entries before its end entry (at most MaxStrapEntries) to Words, calling
// Visit with each in order; returns how many there were.
template <typename Visitor>
uint32_t ApplyStrapTable(const StrapTableBlock &Block, uint32_t (&Words)[StrapWordCount], Visitor Visit) {
  uint32_t Count = 0;
  for (; Count < MaxStrapEntries && Block.Table[Count].SkuId != StrapTableEnd; ++Count) {
    const StrapEntry &E = Block.Table[Count];
    Visit(E);
    ApplyStrapField(Words, E.StrapIndex, E.BitOffset, E.BitWidth, E.Value);
  }
  return Count;
}

// Calls Visit(Offset, Width, Was, Now) for every field that differs between the link settings
// before and after, in offset order: bytes at 0x237 + E, little-endian words elsewhere.
template <typename Visitor>
void ForEachLinkChange(const uint8_t *Before, const uint8_t *After, Visitor Visit) {
  for (uint32_t i = 0; i < LinkSettingsSize;) {
    if (After[i] == Before[i]) {
      ++i;
      continue;
    }
    const uint32_t Width = IsLinkSettingsByteField(i) || i + 1 >= LinkSettingsSize ? 1 : 2;
    const uint32_t Was = Before[i] | (Width == 2 ? Before[i + 1] << 8 : 0);
    const uint32_t Now = After[i] | (Width == 2 ? After[i + 1] << 8 : 0);
    Visit(i, Width, Was, Now);
    i += Width;
  }
}

}  // namespace pei

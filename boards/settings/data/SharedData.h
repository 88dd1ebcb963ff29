// Settings data that several boards carry identically, defined once and named for what it is.
#pragma once

#include "boards/settings/data/SettingsData.h"

namespace settings {

// The clock-generator settings, the same on every board that has a clock generator.
inline constexpr ClockGenBlock ClockGenSettings = {
    ClockGenBlockSignature,
    BlockVersion,
    7,
    0x26,
    12,
    4,
    {0x03, 0xFF, 0x9E, 0x3F, 0x00, 0x00, 0x0F, 0x08, 0x11, 0x0A, 0x17, 0xFF, 0xFE}};

// Nine fields of strap word 9 (word, lowest bit, width, value), set to give the word 0x0014060C...
inline constexpr StrapList StrapWord9Is0014060C = {{9, 0, 2, 0},  {9, 2, 2, 3},  {9, 4, 2, 0},
                                                   {9, 6, 1, 0},  {9, 8, 3, 6},  {9, 11, 1, 0},
                                                   {9, 18, 2, 1}, {9, 20, 2, 1}, {9, 17, 1, 0}};
// ...and the same fields set to give it 0x0002084C.
inline constexpr StrapList StrapWord9Is0002084C = {{9, 0, 2, 0},  {9, 2, 2, 3},  {9, 4, 2, 0},
                                                   {9, 6, 1, 1},  {9, 8, 3, 0},  {9, 11, 1, 1},
                                                   {9, 18, 2, 0}, {9, 20, 2, 0}, {9, 17, 1, 1}};

}  // namespace settings

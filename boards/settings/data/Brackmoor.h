// Brackmoor: a reference board without a model of its own ("BrackmoorCRB").
#pragma once

#include "boards/settings/data/SharedData.h"

namespace settings {

// Holds Brackmoor's values as plain data, which the builders of SettingsBuilder.h check and turn
// into blocks. Strap rows read word, lowest bit, width, value: the seven for word 9 combine to
// 0x14004A, and the last fills word 16 whole. PcdBoardSku takes token 6 from the board list, and
// the model string must match the list's model apart from trailing spaces.
inline constexpr SettingsData Brackmoor = {
    .Gpio = {0xFF3DF93D, 0x14190800, 0xE9E6F7FF, 0x2382F03F, 0x00003009, 0xCFFFCFF6, 0xFFFFF707, 0x00000400, 0xFFFFF3EF,
             0x00000000, 0x00000000},
    .Clock = &ClockGenSettings,
    .Straps = {{9, 0, 2, 2},
               {9, 2, 2, 2},
               {9, 4, 2, 0},
               {9, 6, 1, 1},
               {9, 18, 2, 1},
               {9, 20, 2, 1},
               {9, 17, 1, 0},
               {16, 0, 32, 0x80046000}},
    .Identity = {PcdBoardSku(6), Pcd16(7, 0), Pcd32(8, 2), Pcd16(47, 0xC0), Pcd8(48, 0), PcdString(1, "Brackmoor"),
                 PcdString(2, "BrackmoorCRB")},
    .Settings = SettingsStep({0,    0,     1,    0,    8, 2,     3,     3,     8, 4, 5,    6,    8, 5,     // 12..25
                              0x48, 0x142, 0x20, 0x90, 0, 0x149, 0x136, 0x148, 0, 0, 0x81, 0x59, 0, 0x56,  // 26..39
                              0,    5,     0,    1,    5, 0}),                                             // 40..45
    .PlatformId = PlatformIdStep("PLATFVXA", "KAVORR", "KAVORPLT"),
};

}  // namespace settings

// Dunmarrow: a reference board without a model of its own ("DunmarrowCRB").
#pragma once

#include "boards/settings/data/SharedData.h"

namespace settings {

// Holds Dunmarrow's values as plain data for the builders of SettingsBuilder.h. The straps come
// from a shared list, so an edit there reaches each board that uses it. The settings list includes
// tokens 26 to 39 and must therefore hold all 34 values in token order.
inline constexpr SettingsData Dunmarrow = {
    .Gpio = {0xFF7DE93D, 0xBD2D0800, 0xA9E2E7FF, 0x2382F03F, 0x020A0008, 0xDEF7EFF6, 0xFFFFF703, 0x00000400, 0xFFFFF9F0,
             0x00000000, 0x00000000},
    .Clock = &ClockGenSettings,
    .Straps = StrapWord9Is0002084C,
    .Identity = {PcdBoardSku(6), Pcd16(7, 7), Pcd32(8, 2), Pcd16(47, 0xC0), Pcd8(48, 0), PcdString(1, "Dunmarrow"),
                 PcdString(2, "DunmarrowCRB")},
    .Settings = SettingsStep({0,    0,     1,    2,    2, 8,     8,     8,     5, 4, 4,    8,    8, 5,     // 12..25
                              0x48, 0x142, 0x20, 0x90, 0, 0x149, 0x136, 0x148, 0, 0, 0x81, 0x59, 0, 0x56,  // 26..39
                              3,    3,     8,    1,    0, 0}),                                             // 40..45
    .PlatformId = PlatformIdStep("PLATFVXA", "KAVORR", "KAVORPLT"),
};

}  // namespace settings

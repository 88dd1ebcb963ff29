// Stonegarden ("R4730SG").
#pragma once

#include "boards/settings/data/SharedData.h"

namespace settings {

// Holds a board's settings as one compile-time value. Clock keeps its null default, so no clock
// block is registered. Token 6 takes the SKU from the board list, and the second settings list
// starts at token 40 with 8.
inline constexpr SettingsData Stonegarden = {
    .Gpio = {0xBF2FF9FF, 0x00BD0800, 0xE8A2F1FF, 0x23FFF037, 0x807E3005, 0x03D7CC36, 0x00000337, 0x000005C0, 0x000002F7,
             0x00002011, 0x00000000},
    .Straps = StrapWord9Is0014060C,
    .Identity = {PcdBoardSku(6), Pcd16(7, 0x30), Pcd32(8, 2), Pcd32(9, 2), Pcd32(10, 3), PcdBool(11, true),
                 Pcd16(47, 0xC0), Pcd8(48, 0), PcdString(1, "Stonegarden"), PcdString(2, "R4730SG ")},
    .Settings = SettingsStep({0, 0, 1, 8, 8, 2, 2, 8, 8, 6, 5, 8, 8, 5},  // 12..25
                             {8, 5, 0, 1, 5, 0}),                         // 40..45
    .PlatformId = PlatformIdStep("PLATFSGN", "KAVOR ", "R4730SG"),
};

}  // namespace settings

// Silverbrookend ("R4730SB"), and the base of SilverbrookendS and SilverbrookendK.
#pragma once

#include "boards/settings/data/SharedData.h"

namespace settings {

// Describes a board as one compile-time value in which position decides meaning: the third number
// of the first settings list, 8, goes to token 14. Token 76 has to stay in Identity, because
// SilverbrookendK puts token 73 in its place.
inline constexpr SettingsData Silverbrookend = {
    .Gpio = {0xBF2FB9FF, 0x00BD0800, 0xE8A2F1FF, 0x23FEF037, 0x807E3005, 0x03D7CC36, 0x00000397, 0x000005C0, 0x000002F7,
             0x00002011, 0x00000000},
    .Straps = StrapWord9Is0002084C,
    .Identity = {PcdBoardSku(6), Pcd16(7, 7), Pcd32(8, 2), Pcd32(9, 2), Pcd32(10, 2), PcdBool(11, true),
                 PcdBool(76, false), Pcd16(47, 0xC0), Pcd8(48, 0), PcdString(1, "Silverbrookend"),
                 PcdString(2, "R4730SB ")},
    .Settings = SettingsStep({0, 0, 8, 2, 2, 8, 8, 8, 5, 4, 4, 8, 8, 5},  // 12..25
                             {5, 5, 8, 8, 0, 0}),                         // 40..45
    .PlatformId = PlatformIdStep("PLATFSBN", "KAVOR ", "R4730SB "),
};

}  // namespace settings

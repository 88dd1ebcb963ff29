// Harrowfield ("R4730HF"), and the base of Quillhaven.
#pragma once

#include "boards/settings/data/SharedData.h"

namespace settings {

// Holds Harrowfield's values as plain data for the builders of SettingsBuilder.h. No Clock is
// given; a null one passes CheckedClockGen and is skipped at registration. The space that ends
// "R4730HF " counts as padding when the model is compared, while the one in "KAVOR " is packed
// into the identifier.
inline constexpr SettingsData Harrowfield = {
    .Gpio = {0x1F3FF9F7, 0x151D0800, 0xE8E2F7FF, 0x61FEF037, 0x407C3009, 0x8F83CFF6, 0xFFFFF3B7, 0x00000500, 0xFFFFF2FF,
             0x00002011, 0x00000000},
    .Straps = StrapWord9Is0014060C,
    .Identity = {PcdBoardSku(6), Pcd16(7, 0x30), Pcd32(8, 2), Pcd32(9, 2), Pcd32(10, 1), PcdBool(11, true),
                 PcdBool(76, false), Pcd16(47, 0xC0), Pcd8(48, 0), PcdString(1, "Harrowfield"),
                 PcdString(2, "R4730HF ")},
    .Settings = SettingsStep({0,     0,     8, 8, 8,    8, 3,     3,     8, 8, 5,     8, 8,    8,  // 12..25
                              0x142, 0x142, 0, 0, 0x81, 0, 0x136, 0x148, 0, 0, 0x142, 0, 0x81, 0,  // 26..39
                              8,     8,     8, 8, 8,    8}),                                       // 40..45
    .PlatformId = PlatformIdStep("PLATFHFN", "KAVOR ", "R4730HF"),
};

}  // namespace settings

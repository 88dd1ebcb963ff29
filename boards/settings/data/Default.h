// The default SKU: firmware-wide values that every board's hook then overrides in part.
#pragma once

#include "boards/settings/data/SharedData.h"

namespace settings {

inline constexpr SettingsData Default = {
    .Gpio = {0xFFAFFFFF, 0xF7FFFFFF, 0x8100B13D, 0x23FEF437, 0xFFFFFFFF, 0x22800000, 0x000003FF, 0x00000FFF, 0x00000007,
             0x0000211D, 0x00000000},
    .Identity = {Pcd16(6, 0), Pcd16(7, 0), Pcd32(8, 4), Pcd32(9, 2), Pcd32(10, 3), PcdBool(11, false), Pcd16(47, 0xC0),
                 Pcd8(48, 0), PcdString(73, "6 ports of 6Gb/s SATA"),
                 PcdString(1, "DEFAULT            "),  // seven letters, twelve spaces
                 PcdString(2, "DEFAULT           ")},  // seven letters, eleven spaces
    .Settings =
        SettingsStep({0,    1,     0xFF, 0xFF, 0xFF, 0,     1,     2,     0xFF, 0xFF, 0xFF, 4,    0xFF, 4,     // 12..25
                      0x48, 0x142, 0x20, 0x90, 0,    0x149, 0x136, 0x148, 0,    0,    0x81, 0x59, 0,    0x56,  // 26..39
                      0,    5,     0,    1,    5,    0}),                                                      // 40..45
    .PlatformId = PlatformIdStep("PLATFVXA", "KAVORR", "KAVORPLT"),
};

}  // namespace settings

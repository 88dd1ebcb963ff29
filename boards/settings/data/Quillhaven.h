// Quillhaven ("R4730QH"): Harrowfield with five other GPIO values, its own names and token 10 at 2.
#pragma once

#include "boards/settings/data/Harrowfield.h"

namespace settings {

// Derives a board's data at compile time: each With call returns a changed copy and leaves the
// base as it was. GPIO values are found by port; 0x538 is the fifth of GpioPorts, so the fifth
// value is replaced. The base must already set each token named here, or the build stops.
inline constexpr SettingsData Quillhaven = Harrowfield.WithGpio(0x50C, 0x151D0805)
                                               .WithGpio(0x530, 0x21FEF037)
                                               .WithGpio(0x538, 0x007C3009)
                                               .WithGpio(0x534, 0xCF83CFF6)
                                               .WithGpio(0x540, 0xFFFFF337)
                                               .WithPcd(PcdString(1, "Quillhaven"))
                                               .WithPcd(PcdString(2, "R4730QH "))
                                               .WithPcd(Pcd16(7, 0x34))
                                               .WithPcd(Pcd32(10, 2))
                                               .WithPcd(PcdString(46, "PLATFQHN"))
                                               .WithPcd(PcdId(75, "R4730QH"));

}  // namespace settings

// Stonegarden: two selectors, no optional hook.
#pragma once

#include "boards/link/data/LinkData.h"

namespace link {

// Members not named keep their defaults: no optional hook, byte 2 as 0x2E, and an empty PerLane
// list, whose Count of 0 stands for no table.
inline constexpr LinkData Stonegarden = {
    .SettingsByte = 3,
    .Shape = LinkTableShape::TwoSelectors,
    .SelectA0B0 = BaseLinks,
    .SelectA0B1 = {{{0x3F, 0x35, 0x35, 0x2B}, 0x06},
                   {{0x3F, 0x35, 0x37, 0x2D}, 0x06},
                   {{0x3F, 0x33, 0x39, 0x2D}, 0x06},
                   {{0x3F, 0x33, 0x38, 0x2C}, 0x1E}},
    .SelectA1B0 = Uniform1ELinks,
    .SelectA1B1 = Uniform07Links,
};

}  // namespace link

// Silverbrookend: two selectors, no optional hook; the base of SilverbrookendS and SilverbrookendK.
#pragma once

#include "boards/link/data/LinkData.h"

namespace link {

inline constexpr LinkData Silverbrookend = {
    .SettingsByte = 2,
    .Shape = LinkTableShape::TwoSelectors,
    // Both SelectA = 0 tables.
    .SelectA0B0 = EveryLink({{0x3F, 0x33, 0x39, 0x2D}, 0x00}),
    .SelectA0B1 = EveryLink({{0x3F, 0x33, 0x39, 0x2D}, 0x00}),
    .SelectA1B0 = {{{0x3F, 0x36, 0x37, 0x2E}, 0x1E},
                   {{0x3F, 0x33, 0x3E, 0x32}, 0x1E},
                   {{0x3F, 0x33, 0x36, 0x2A}, 0x1E},
                   {{0x3F, 0x39, 0x36, 0x30}, 0x1E}},
    .SelectA1B1 = Uniform07Links,
};

}  // namespace link

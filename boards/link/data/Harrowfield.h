// Harrowfield: two selectors, no optional hook; the base of Quillhaven.
#pragma once

#include "boards/link/data/LinkData.h"

namespace link {

inline constexpr LinkData Harrowfield = {
    .SettingsByte = 1,
    .Shape = LinkTableShape::TwoSelectors,
    .SelectA0B0 = BaseLinks,
    .SelectA0B1 = {{{0x3F, 0x35, 0x35, 0x2B}, 0x02},
                   {{0x3F, 0x35, 0x35, 0x2B}, 0x01},
                   {{0x3F, 0x35, 0x35, 0x2B}, 0x01},
                   {{0x3F, 0x35, 0x35, 0x2B}, 0x02}},
    .SelectA1B0 = Uniform1ELinks,
    // Port 1 links keep LaneByte 0x1E here, unlike the other boards.
    .SelectA1B1 = {{{0x3F, 0x37, 0x37, 0x2F}, 0x07},
                   {{0x3F, 0x37, 0x37, 0x2F}, 0x1E},
                   {{0x3F, 0x37, 0x37, 0x2F}, 0x07},
                   {{0x3F, 0x37, 0x37, 0x2F}, 0x1E}},
};

}  // namespace link

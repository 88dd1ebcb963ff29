// Brackmoor: one selector (SelectB), an optional hook that does nothing.
#pragma once

#include "boards/link/data/LinkData.h"

namespace link {

inline constexpr LinkData Brackmoor = {
    .SettingsByte = 3,
    .HasOptionalHook = true,
    .Shape = LinkTableShape::OneSelector,
    .SelectA0B0 = BaseLinks,                          // SelectB = 0
    .SelectA0B1 = {{{0x3F, 0x35, 0x37, 0x2D}, 0x06},  // SelectB != 0
                   {{0x3F, 0x34, 0x3B, 0x30}, 0x1E},
                   {{0x3F, 0x36, 0x39, 0x30}, 0x1E},
                   {{0x3F, 0x33, 0x3A, 0x2E}, 0x06}},
};

}  // namespace link

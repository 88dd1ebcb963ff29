// Dunmarrow: fixed eight-link tables and a per-lane table, an optional hook that does nothing.
#pragma once

#include "boards/link/data/LinkData.h"

namespace link {

inline constexpr Lane DunmarrowLinks = {{0x3F, 0x35, 0x35, 0x2B}, 0x07};

inline constexpr LinkData Dunmarrow = {
    .SettingsByte = 2,
    .HasOptionalHook = true,
    .Shape = LinkTableShape::Fixed,
    .LinkWideByte2 = 0x0E,
    .SelectA0B0 = EveryLink(DunmarrowLinks, 8),
    .PerLane = EveryLink(DunmarrowLinks, 8),
};

}  // namespace link

// Quillhaven: Harrowfield with settings byte 2, LaneByte 02 on every link for SelectA = 0,
// SelectB != 0 and 07 for SelectA != 0, SelectB != 0.
#pragma once

#include "boards/link/data/Harrowfield.h"

namespace link {

inline constexpr LinkData Quillhaven = Harrowfield.WithSettingsByte(2)
                                           .WithLinkWide(Selectors::A0B1, EveryLink({{0x3F, 0x35, 0x35, 0x2B}, 0x02}))
                                           .WithLinkWide(Selectors::A1B1, Uniform07Links);

}  // namespace link

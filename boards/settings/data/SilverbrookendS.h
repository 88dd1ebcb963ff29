// SilverbrookendS ("R4730SBS"): Silverbrookend with its own model string.
#pragma once

#include "boards/settings/data/Silverbrookend.h"

namespace settings {

inline constexpr SettingsData SilverbrookendS =
    Silverbrookend.WithPcd(PcdString(2, "R4730SBS")).WithPcd(PcdId(75, "R4730SBS"));

}  // namespace settings

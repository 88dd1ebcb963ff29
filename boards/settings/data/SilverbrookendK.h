// SilverbrookendK ("R4730SBK"): Silverbrookend with its own model string, and its SATA description
// (token 73) set where Silverbrookend sets token 76.
#pragma once

#include "boards/settings/data/Silverbrookend.h"

namespace settings {

inline constexpr SettingsData SilverbrookendK = Silverbrookend.WithPcd(PcdString(2, "R4730SBK"))
                                                    .WithPcdInsteadOf(76, PcdString(73, "2 ports of 6Gb/s SATA"))
                                                    .WithPcd(PcdId(75, "R4730SBK"));

}  // namespace settings

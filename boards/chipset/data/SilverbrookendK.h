// SilverbrookendK: the same hooks and table as Silverbrookend.
#pragma once

#include "boards/chipset/data/Silverbrookend.h"

namespace chipset {

inline constexpr ChipsetData SilverbrookendK = Silverbrookend;

}  // namespace chipset

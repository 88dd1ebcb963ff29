// SilverbrookendS: the same tables as Silverbrookend.
#pragma once

#include "boards/link/data/Silverbrookend.h"

namespace link {

inline constexpr LinkData SilverbrookendS = Silverbrookend;

}  // namespace link

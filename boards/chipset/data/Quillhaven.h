// Quillhaven: the same hooks and tables as Harrowfield.
#pragma once

#include "boards/chipset/data/Harrowfield.h"

namespace chipset {

inline constexpr ChipsetData Quillhaven = Harrowfield;

}  // namespace chipset

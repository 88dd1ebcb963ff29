// After the heap moved: every pointer the store holds must lie in the new heap, or the rebase left
// one behind. Read through the store's record reader, which follows no pointer before it is checked.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "SkuConfigStorePpi.h"

namespace peisim {

// One text per pointer outside [low, high), naming the field and where it points; the store's
// interface is at store, inside that range.
std::vector<std::string> pointersOutside(const SkuConfigStorePpi *store, uintptr_t low, uintptr_t high);

}  // namespace peisim

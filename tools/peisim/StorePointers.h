// After the heap moved: every pointer the store holds must lie in the new heap, or the rebase left
// one behind. Read through the store's record layouts; no pointer is followed before it is checked.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "store/StoreRecords.h"

namespace peisim {

// One text per pointer outside [low, high), naming the field and where it points.
std::vector<std::string> pointersOutside(const SkuStoreHeader &header, uintptr_t low, uintptr_t high);

}  // namespace peisim

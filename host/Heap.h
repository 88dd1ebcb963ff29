// The PEI heap in temporary memory as this host places it: a fixed-capacity block mapped with mmap
// (the core's pool serves from it), copied whole to another address for a migration, with fault
// injection on the allocations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pei/PeiCore.h"

namespace host {

class Heap {
 public:
  static constexpr uint32_t kMaxAllocation = pei::MaxAllocation;
  static constexpr uint8_t kFreshFill = pei::HeapFreshFill;

  explicit Heap(uint32_t capacity, uintptr_t preferredBase = 0);
  ~Heap();
  Heap(const Heap &) = delete;
  Heap &operator=(const Heap &) = delete;

  // Null when the heap cannot serve the request (too large, full, or a fault injected).
  void *allocate(uint32_t size) { return admit() ? pool_.Allocate(size) : nullptr; }
  // Counts one allocation request; false when the injected fault fails it.
  bool admit();

  // Fails the n-th allocation from now on (1 = the next one); 0 clears.
  void failAllocation(uint32_t nth) { failCountdown_ = nth; }
  uint32_t allocationCount() const { return allocations_; }

  uintptr_t base() const { return pool_.Base; }
  uint32_t capacity() const { return pool_.Capacity; }
  uint32_t used() const { return pool_.Used; }
  bool contains(uintptr_t address) const { return pool_.Contains(static_cast<uint32_t>(address)); }
  pei::PoolHeap &pool() { return pool_; }

  // Maps a copy of the whole heap at base + distance (which must not overlap it); the old copy
  // stays mapped and readable. The pool's base moves when the core has converted its descriptors
  // (pei::Core::HeapMoved). Returns an error text on failure.
  std::optional<std::string> copyBy(int64_t distance);
  // Base of the copy before the last move, or 0.
  uintptr_t previousBase() const { return previousBase_; }
  // Makes the copy before the last move inaccessible, so that a pointer nobody converted faults
  // instead of reading stale bytes. False when there is no such copy or it cannot be protected.
  bool sealPrevious();

 private:
  static uintptr_t mapAt(uintptr_t address, uint32_t size);

  pei::PoolHeap pool_;
  uintptr_t previousBase_ = 0;
  uint32_t allocations_ = 0;
  uint32_t failCountdown_ = 0;
  std::vector<uintptr_t> mappings_;
};

}  // namespace host

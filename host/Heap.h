// The PEI heap in temporary memory: a fixed-capacity block placed with mmap, served 8-byte
// aligned, and movable as a whole to another address.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace host {

class Heap {
 public:
  static constexpr uint32_t kMaxAllocation = 0xFFF0;
  static constexpr uint8_t kFreshFill = 0xAF;  // what new allocations hold: their users zero them

  explicit Heap(uint32_t capacity, uintptr_t preferredBase = 0);
  ~Heap();
  Heap(const Heap &) = delete;
  Heap &operator=(const Heap &) = delete;

  // Null when the heap cannot serve the request (too large, full, or a fault injected).
  void *allocate(uint32_t size);

  // Fails the n-th allocation from now on (1 = the next one); 0 clears.
  void failAllocation(uint32_t nth) { failCountdown_ = nth; }
  uint32_t allocationCount() const { return allocations_; }

  uintptr_t base() const { return base_; }
  uint32_t capacity() const { return capacity_; }
  uint32_t used() const { return used_; }
  bool contains(uintptr_t address) const { return address >= base_ && address < base_ + capacity_; }

  // Copies the whole heap to base + distance (which must not overlap it). The old copy stays
  // mapped and readable. Returns an error text on failure.
  std::optional<std::string> moveBy(int64_t distance);
  // Base of the copy before the last move, or 0.
  uintptr_t previousBase() const { return previousBase_; }
  // Makes the copy before the last move inaccessible, so that a pointer nobody converted faults
  // instead of reading stale bytes. False when there is no such copy or it cannot be protected.
  bool sealPrevious();

 private:
  static uintptr_t mapAt(uintptr_t address, uint32_t size);

  uintptr_t base_ = 0;
  uintptr_t previousBase_ = 0;
  uint32_t capacity_;
  uint32_t used_ = 0;
  uint32_t allocations_ = 0;
  uint32_t failCountdown_ = 0;
  std::vector<uintptr_t> mappings_;
};

}  // namespace host

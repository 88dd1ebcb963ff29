#include "host/Heap.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace host {

uintptr_t Heap::mapAt(uintptr_t address, uint32_t size) {
  int flags = MAP_PRIVATE | MAP_ANONYMOUS;
  if (address != 0) {
    flags |= MAP_FIXED_NOREPLACE;
  }
  void *p = mmap(reinterpret_cast<void *>(address), size, PROT_READ | PROT_WRITE, flags, -1, 0);
  if (p == MAP_FAILED) {
    return 0;
  }
  // Under some tools a fixed request is only a hint: insist on the address asked for.
  if (address != 0 && reinterpret_cast<uintptr_t>(p) != address) {
    munmap(p, size);
    return 0;
  }
  return reinterpret_cast<uintptr_t>(p);
}

Heap::Heap(uint32_t capacity, uintptr_t preferredBase) : capacity_(capacity) {
  if (preferredBase != 0) {
    base_ = mapAt(preferredBase, capacity);
  }
  if (base_ == 0) {
    base_ = mapAt(0, capacity);
  }
  if (base_ == 0) {
    throw std::runtime_error("cannot map the PEI heap");
  }
  mappings_.push_back(base_);
  std::memset(reinterpret_cast<void *>(base_), kFreshFill, capacity_);
}

Heap::~Heap() {
  for (uintptr_t mapping : mappings_) {
    munmap(reinterpret_cast<void *>(mapping), capacity_);
  }
}

void *Heap::allocate(uint32_t size) {
  ++allocations_;
  if (failCountdown_ != 0 && --failCountdown_ == 0) {
    return nullptr;
  }
  if (size > kMaxAllocation) {
    return nullptr;
  }
  uint32_t rounded = (size + 7u) & ~7u;
  if (rounded > capacity_ - used_) {
    return nullptr;
  }
  void *p = reinterpret_cast<void *>(base_ + used_);
  used_ += rounded;
  return p;
}

std::optional<std::string> Heap::moveBy(int64_t distance) {
  int64_t target = static_cast<int64_t>(base_) + distance;
  int64_t magnitude = distance < 0 ? -distance : distance;
  if (magnitude < capacity_) {
    return "the move distance must be at least the heap's capacity";
  }
  if (target <= 0 || target + capacity_ > 0xFFFFFFFFll) {
    return "the moved heap would leave the 32-bit address space";
  }
  uintptr_t newBase = mapAt(static_cast<uintptr_t>(target), capacity_);
  if (newBase == 0) {
    return "the address range for the moved heap is not free";
  }
  mappings_.push_back(newBase);
  std::memcpy(reinterpret_cast<void *>(newBase), reinterpret_cast<void *>(base_), capacity_);
  previousBase_ = base_;
  base_ = newBase;
  return std::nullopt;
}

bool Heap::sealPrevious() {
  return previousBase_ != 0 && mprotect(reinterpret_cast<void *>(previousBase_), capacity_, PROT_NONE) == 0;
}

}  // namespace host

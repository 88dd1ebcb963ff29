/*
 * Keeps a fixed-size heap in anonymous memory supplied by mmap. The constructor maps and fills the
 * first block; copyBy maps another at a chosen distance and copies the bytes there. The base of
 * each block kept goes into one list, from which the destructor unmaps them, so outdated or sealed
 * blocks are released too.
 */
#include "host/Heap.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace host {

uintptr_t Heap::mapAt(uintptr_t address, uint32_t size) {
  int flags = MAP_PRIVATE | MAP_ANONYMOUS;
  if (address != 0) {
    // This flag makes mmap fail when the range is occupied, where plain MAP_FIXED would replace
    // what is mapped there.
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

Heap::Heap(uint32_t capacity, uintptr_t preferredBase) {
  uintptr_t base = 0;
  if (preferredBase != 0) {
    base = mapAt(preferredBase, capacity);
  }
  if (base == 0) {
    base = mapAt(0, capacity);
  }
  if (base == 0) {
    throw std::runtime_error("cannot map the PEI heap");
  }
  mappings_.push_back(base);
  pool_ = {static_cast<uint32_t>(base), capacity, 0};
  std::memset(reinterpret_cast<void *>(base), kFreshFill, capacity);
}

Heap::~Heap() {
  for (uintptr_t mapping : mappings_) {
    munmap(reinterpret_cast<void *>(mapping), pool_.Capacity);
  }
}

bool Heap::admit() {
  ++allocations_;
  // A countdown of 0 means no fault is set. With 2, the first call lowers it to 1 and succeeds,
  // the second lowers it to 0 and fails, and later calls succeed again.
  return failCountdown_ == 0 || --failCountdown_ != 0;
}

std::optional<std::string> Heap::copyBy(int64_t distance) {
  const uint32_t capacity = pool_.Capacity;
  const uintptr_t base = pool_.Base;
  int64_t target = static_cast<int64_t>(base) + distance;
  int64_t magnitude = distance < 0 ? -distance : distance;
  if (magnitude < capacity) {
    return "the move distance must be at least the heap's capacity";
  }
  if (target <= 0 || target + capacity > 0xFFFFFFFFll) {
    return "the moved heap would leave the 32-bit address space";
  }
  uintptr_t newBase = mapAt(static_cast<uintptr_t>(target), capacity);
  if (newBase == 0) {
    return "the address range for the moved heap is not free";
  }
  mappings_.push_back(newBase);
  std::memcpy(reinterpret_cast<void *>(newBase), reinterpret_cast<void *>(base), capacity);
  previousBase_ = base;
  return std::nullopt;
}

bool Heap::sealPrevious() {
  return previousBase_ != 0 && mprotect(reinterpret_cast<void *>(previousBase_), pool_.Capacity, PROT_NONE) == 0;
}

}  // namespace host

// Buffers that end where an inaccessible page begins: a module that reads or writes one byte past
// what it was given faults at once (the modules are not built with the sanitizers).
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

class GuardedSlot {
 public:
  static constexpr size_t kRoom = 0x10000;
  static constexpr uint8_t kFill = 0xA5;  // what the bytes of a slot hold before each call

  GuardedSlot() {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void *p = mmap(nullptr, kRoom + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED || mprotect(static_cast<uint8_t *>(p) + kRoom, page, PROT_NONE) != 0) {
      abort();
    }
    base_ = static_cast<uint8_t *>(p);
  }
  GuardedSlot(const GuardedSlot &) = delete;
  GuardedSlot &operator=(const GuardedSlot &) = delete;

  // size bytes ending at the guard page, holding bytes (or the fill when bytes is null). A size of
  // 0 gives the address of the guard page itself.
  uint8_t *place(const void *bytes, size_t size) {
    if (size > kRoom) {
      abort();
    }
    uint8_t *at = base_ + kRoom - size;
    // The fill in front of the buffer shows a write before its start.
    memset(at - std::min<size_t>(kRoom - size, 64), kFill, std::min<size_t>(kRoom - size, 64));
    if (bytes != nullptr) {
      memcpy(at, bytes, size);
    } else {
      memset(at, kFill, size);
    }
    return at;
  }
  template <typename T>
  T *place(const T &value) {
    return reinterpret_cast<T *>(place(&value, sizeof value));
  }
  // Whether the 64 bytes in front of a buffer of this size still hold the fill.
  bool untouchedBefore(size_t size) const {
    const size_t before = std::min<size_t>(kRoom - size, 64);
    const uint8_t *at = base_ + kRoom - size - before;
    for (size_t i = 0; i < before; ++i) {
      if (at[i] != kFill) {
        return false;
      }
    }
    return true;
  }

 private:
  uint8_t *base_ = nullptr;
};

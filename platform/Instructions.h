// The processor instructions behind the boundary, one inline routine each: what a module executes
// unbound, what the recording processor table executes, and the firmware-side hosts' own accesses.
#pragma once

#include <stdint.h>

namespace instructions {

// Any Width other than 1 or 2 means four bytes; narrower reads are zero-extended, so a byte 0xFF
// returns 0x000000FF.
inline uint32_t IoRead(uint16_t Port, uint32_t Width) {
  if (Width == 1) {
    uint8_t Byte;
    __asm__ __volatile__("inb %w1, %b0" : "=a"(Byte) : "Nd"(Port));
    return Byte;
  }
  if (Width == 2) {
    uint16_t Word;
    __asm__ __volatile__("inw %w1, %w0" : "=a"(Word) : "Nd"(Port));
    return Word;
  }
  uint32_t Value;
  __asm__ __volatile__("inl %w1, %0" : "=a"(Value) : "Nd"(Port));
  return Value;
}

inline void IoWrite(uint16_t Port, uint32_t Width, uint32_t Value) {
  if (Width == 1) {
    // Only the low byte goes out: Value 0x1234 writes 0x34.
    __asm__ __volatile__("outb %b0, %w1" : : "a"(static_cast<uint8_t>(Value)), "Nd"(Port));
  } else if (Width == 2) {
    __asm__ __volatile__("outw %w0, %w1" : : "a"(static_cast<uint16_t>(Value)), "Nd"(Port));
  } else {
    __asm__ __volatile__("outl %0, %w1" : : "a"(Value), "Nd"(Port));
  }
}

// Volatile makes each call one real access of the chosen width, which the compiler may not drop or
// merge.
inline uint32_t MmioRead(uint32_t Address, uint32_t Width) {
  if (Width == 1) {
    return *reinterpret_cast<volatile uint8_t *>(Address);
  }
  if (Width == 2) {
    return *reinterpret_cast<volatile uint16_t *>(Address);
  }
  return *reinterpret_cast<volatile uint32_t *>(Address);
}

inline void MmioWrite(uint32_t Address, uint32_t Width, uint32_t Value) {
  if (Width == 1) {
    *reinterpret_cast<volatile uint8_t *>(Address) = static_cast<uint8_t>(Value);
  } else if (Width == 2) {
    *reinterpret_cast<volatile uint16_t *>(Address) = static_cast<uint16_t>(Value);
  } else {
    *reinterpret_cast<volatile uint32_t *>(Address) = Value;
  }
}

// SIDT stores six bytes (limit, then base); they go to two words pushed for them, so the routine
// needs no frame of its own: the limit lands in the upper half of the first word, the base in the
// second.
inline uint32_t ReadIdtBase() {
  uint32_t Base;
  __asm__ __volatile__(
      "pushl %0\n\t"
      "pushl %0\n\t"
      "sidt 2(%%esp)\n\t"
      "popl %0\n\t"
      "popl %0"
      : "=r"(Base)
      :
      : "memory");
  return Base;
}

inline uint64_t ReadTsc() {
  uint32_t Low;
  uint32_t High;
  __asm__ __volatile__("rdtsc" : "=a"(Low), "=d"(High));
  // The cast comes first because shifting a 32-bit value by 32 is undefined; High 1 and Low 2 give
  // 0x100000002.
  return static_cast<uint64_t>(High) << 32 | Low;
}

inline uint32_t ReadEflags() {
  uint32_t Flags;
  __asm__ __volatile__("pushfl\n\tpopl %0" : "=r"(Flags));
  return Flags;
}

inline void DisableInterrupts() {
  // The memory clobber keeps the compiler from moving memory accesses out of the masked section.
  __asm__ __volatile__("cli" ::: "memory");
}

inline void EnableInterrupts() {
  // Enables unconditionally; to restore an earlier state, take ReadEflags before DisableInterrupts
  // and test bit 9.
  __asm__ __volatile__("sti" ::: "memory");
}

}  // namespace instructions

#include "platform/Memory.h"

void *CopyMem(void *Destination, const void *Source, UINTN Length) {
  auto *To = static_cast<volatile uint8_t *>(Destination);
  const auto *From = static_cast<const uint8_t *>(Source);
  if (To == From || Length == 0) {
    return Destination;
  }
  // Copy backwards when the destination starts inside the source range.
  if (To > From && To < From + Length) {
    for (UINTN Index = Length; Index > 0; --Index) {
      To[Index - 1] = From[Index - 1];
    }
  } else {
    for (UINTN Index = 0; Index < Length; ++Index) {
      To[Index] = From[Index];
    }
  }
  return Destination;
}

void *SetMem(void *Buffer, UINTN Length, uint8_t Value) {
  auto *To = static_cast<volatile uint8_t *>(Buffer);
  for (UINTN Index = 0; Index < Length; ++Index) {
    To[Index] = Value;
  }
  return Buffer;
}

void *ZeroMem(void *Buffer, UINTN Length) {
  return SetMem(Buffer, Length, 0);
}

namespace {
template <typename T>
void *FillPattern(void *Buffer, UINTN Length, T Value) {
  auto *To = static_cast<volatile uint8_t *>(Buffer);
  for (UINTN Index = 0; Index < Length; ++Index) {
    To[Index] = static_cast<uint8_t>(Value >> (8 * (Index % sizeof(T))));
  }
  return Buffer;
}
}  // namespace

void *SetMem32(void *Buffer, UINTN Length, uint32_t Value) {
  return FillPattern(Buffer, Length, Value);
}
void *SetMem64(void *Buffer, UINTN Length, uint64_t Value) {
  return FillPattern(Buffer, Length, Value);
}

// The compiler emits calls to these for struct copies and zeroing; they stay hidden in the module.
extern "C" {
void *memcpy(void *Destination, const void *Source, size_t Length) {
  return CopyMem(Destination, Source, Length);
}
void *memmove(void *Destination, const void *Source, size_t Length) {
  return CopyMem(Destination, Source, Length);
}
void *memset(void *Buffer, int Value, size_t Length) {
  return SetMem(Buffer, Length, static_cast<uint8_t>(Value));
}
int memcmp(const void *Left, const void *Right, size_t Length) {
  const auto *A = static_cast<const uint8_t *>(Left);
  const auto *B = static_cast<const uint8_t *>(Right);
  for (size_t Index = 0; Index < Length; ++Index) {
    if (A[Index] != B[Index]) {
      return A[Index] < B[Index] ? -1 : 1;
    }
  }
  return 0;
}
}

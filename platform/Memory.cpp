#include "platform/Memory.h"

// The routines move 32-bit words wherever both ends allow it, and bytes at the edges. The forward
// word runs are the string instructions (one instruction for the whole run; the direction flag is
// clear, as the calling convention keeps it). This file is built with
// -fno-tree-loop-distribute-patterns, so none of the loops becomes a call to memcpy or memset,
// which resolve to these very routines.
namespace {

// A word that may alias any object: the copies move bytes of any type.
typedef uint32_t __attribute__((may_alias)) Word;
constexpr uintptr_t WordSize = sizeof(Word);

uintptr_t Address(const void *Pointer) {
  return reinterpret_cast<uintptr_t>(Pointer);
}

// Words pay from two of them on, and only when both ends reach word alignment together.
bool WordsPossible(const void *To, const void *From, UINTN Length) {
  return Length >= 2 * WordSize && ((Address(To) ^ Address(From)) & (WordSize - 1)) == 0;
}

// Count words from From to To, upwards; both end up past what was moved.
void MoveWords(uint8_t *&To, const uint8_t *&From, UINTN Count) {
  __asm__ __volatile__("rep movsl" : "+D"(To), "+S"(From), "+c"(Count) : : "memory");
}

// Count copies of Value from To upwards; To ends up past them.
void StoreWords(uint8_t *&To, UINTN Count, uint32_t Value) {
  __asm__ __volatile__("rep stosl" : "+D"(To), "+c"(Count) : "a"(Value) : "memory");
}

__attribute__((noinline)) void CopyForward(uint8_t *To, const uint8_t *From, UINTN Length) {
  const uint8_t *End = From + Length;
  if (WordsPossible(To, From, Length)) {
    while ((Address(To) & (WordSize - 1)) != 0) {
      *To++ = *From++;
    }
    MoveWords(To, From, static_cast<UINTN>(End - From) / WordSize);
  }
  while (From != End) {
    *To++ = *From++;
  }
}

// From the end down: used when the destination starts inside the source range.
__attribute__((noinline)) void CopyBackward(uint8_t *To, const uint8_t *From, UINTN Length) {
  const uint8_t *Start = From;
  To += Length;
  From += Length;
  if (WordsPossible(To, From, Length)) {
    while ((Address(To) & (WordSize - 1)) != 0) {
      *--To = *--From;
    }
    const uint8_t *WordsStart = Start + ((From - Start) & (WordSize - 1));
    while (From != WordsStart) {
      From -= WordSize;
      To -= WordSize;
      *reinterpret_cast<Word *>(To) = *reinterpret_cast<const Word *>(From);
    }
  }
  while (From != Start) {
    *--To = *--From;
  }
}

// Fills with one byte value: bytes up to word alignment, words, then the bytes left.
void FillBytes(uint8_t *To, UINTN Length, uint8_t Value) {
  if (Length >= 2 * WordSize) {
    for (; (Address(To) & (WordSize - 1)) != 0; --Length) {
      *To++ = Value;
    }
    StoreWords(To, Length / WordSize, Value * 0x01010101u);
    Length &= WordSize - 1;
  }
  for (; Length > 0; --Length) {
    *To++ = Value;
  }
}

// Fills with an eight-byte pattern that repeats from Buffer on: byte I gets byte I % 8 of
// High:Low, low byte first (a four-byte pattern has High equal to Low).
void FillPattern(uint8_t *To, UINTN Length, uint32_t Low, uint32_t High) {
  if (((Address(To) | Length) & (WordSize - 1)) == 0 && Low == High) {
    StoreWords(To, Length / WordSize, Low);
    return;
  }
  uint8_t *const Start = To;
  uint8_t *const End = To + Length;
  auto PatternByte = [&](const uint8_t *At) {
    const UINTN Index = static_cast<UINTN>(At - Start);
    return static_cast<uint8_t>(((Index & 4) != 0 ? High : Low) >> (8 * (Index & 3)));
  };
  if (Length >= 2 * WordSize) {
    while ((Address(To) & (WordSize - 1)) != 0) {
      *To = PatternByte(To);
      ++To;
    }
    // At most three bytes went before: the words carry the pattern turned by that many bytes.
    const uint32_t Shift = 8 * static_cast<uint32_t>(To - Start);
    const uint32_t First = Shift == 0 ? Low : (Low >> Shift) | (High << (32 - Shift));
    const uint32_t Second = Shift == 0 ? High : (High >> Shift) | (Low << (32 - Shift));
    if (First == Second) {
      StoreWords(To, static_cast<UINTN>(End - To) / WordSize, First);
    }
    for (; End - To >= static_cast<ptrdiff_t>(2 * WordSize); To += 2 * WordSize) {
      reinterpret_cast<Word *>(To)[0] = First;
      reinterpret_cast<Word *>(To)[1] = Second;
    }
    if (End - To >= static_cast<ptrdiff_t>(WordSize)) {
      *reinterpret_cast<Word *>(To) = First;
      To += WordSize;
    }
  }
  for (; To != End; ++To) {
    *To = PatternByte(To);
  }
}

}  // namespace

void *CopyMem(void *Destination, const void *Source, UINTN Length) {
  auto *To = static_cast<uint8_t *>(Destination);
  const auto *From = static_cast<const uint8_t *>(Source);
  // The destination starts inside the source range exactly when it lies less than Length bytes
  // above the source (unsigned): then the copy runs backwards, unless both are the same.
  if (Address(To) - Address(From) >= Length) {
    // The usual case here, without the edges: both ends aligned and whole words.
    if (((Address(To) | Address(From) | Length) & (WordSize - 1)) == 0) {
      MoveWords(To, From, Length / WordSize);
    } else {
      CopyForward(To, From, Length);
    }
  } else if (To != From) {
    CopyBackward(To, From, Length);
  }
  return Destination;
}

void *SetMem(void *Buffer, UINTN Length, uint8_t Value) {
  FillBytes(static_cast<uint8_t *>(Buffer), Length, Value);
  return Buffer;
}

void *ZeroMem(void *Buffer, UINTN Length) {
  return SetMem(Buffer, Length, 0);
}

void *SetMem32(void *Buffer, UINTN Length, uint32_t Value) {
  FillPattern(static_cast<uint8_t *>(Buffer), Length, Value, Value);
  return Buffer;
}
void *SetMem64(void *Buffer, UINTN Length, uint64_t Value) {
  FillPattern(static_cast<uint8_t *>(Buffer), Length, static_cast<uint32_t>(Value), static_cast<uint32_t>(Value >> 32));
  return Buffer;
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

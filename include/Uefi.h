// Base UEFI types for IA-32: status codes, GUIDs and the calling convention.
#pragma once

#include <stddef.h>
#include <stdint.h>

#if !defined(__i386__)
#error "The board-configuration layer is built for IA-32 only (-m32)."
#endif

// Every function that crosses modules: arguments on the stack, removed by the caller.
#define EFIAPI __attribute__((cdecl))

typedef uint32_t EFI_STATUS;
typedef uint32_t UINTN;
typedef uint8_t BOOLEAN;
typedef void *EFI_PEI_FILE_HANDLE;

#define EFI_ERROR_BIT 0x80000000u
inline constexpr EFI_STATUS EFI_SUCCESS = 0;
inline constexpr EFI_STATUS EFI_INVALID_PARAMETER = EFI_ERROR_BIT | 2;
inline constexpr EFI_STATUS EFI_UNSUPPORTED = EFI_ERROR_BIT | 3;
inline constexpr EFI_STATUS EFI_BUFFER_TOO_SMALL = EFI_ERROR_BIT | 5;
inline constexpr EFI_STATUS EFI_DEVICE_ERROR = EFI_ERROR_BIT | 7;
inline constexpr EFI_STATUS EFI_OUT_OF_RESOURCES = EFI_ERROR_BIT | 9;
inline constexpr EFI_STATUS EFI_NOT_FOUND = EFI_ERROR_BIT | 14;

// A status is a failure when it is negative as a signed 32-bit value.
constexpr bool EFI_ERROR(EFI_STATUS Status) {
  return static_cast<int32_t>(Status) < 0;
}

struct EFI_GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
static_assert(sizeof(EFI_GUID) == 16 && alignof(EFI_GUID) == 4);
static_assert(offsetof(EFI_GUID, Data2) == 4 && offsetof(EFI_GUID, Data3) == 6 && offsetof(EFI_GUID, Data4) == 8);

// GUIDs compare as four 32-bit words, each built from its fields (the compiler reads each as one
// load); the first differing word ends the comparison.
__attribute__((always_inline)) constexpr uint32_t GuidBytes32(const uint8_t *B) {
  return static_cast<uint32_t>(B[0]) | static_cast<uint32_t>(B[1]) << 8 | static_cast<uint32_t>(B[2]) << 16 |
         static_cast<uint32_t>(B[3]) << 24;
}
__attribute__((always_inline)) constexpr bool GuidEqual(const EFI_GUID &A, const EFI_GUID &B) {
  return A.Data1 == B.Data1 &&
         (static_cast<uint32_t>(A.Data2) | static_cast<uint32_t>(A.Data3) << 16) ==
             (static_cast<uint32_t>(B.Data2) | static_cast<uint32_t>(B.Data3) << 16) &&
         GuidBytes32(A.Data4) == GuidBytes32(B.Data4) && GuidBytes32(A.Data4 + 4) == GuidBytes32(B.Data4 + 4);
}

// Four characters in reading order, as the 32-bit value stored in memory.
constexpr uint32_t Signature32(char A, char B, char C, char D) {
  return static_cast<uint32_t>(static_cast<uint8_t>(A)) | static_cast<uint32_t>(static_cast<uint8_t>(B)) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(C)) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(D)) << 24;
}
static_assert(Signature32('a', 'b', 'c', 'd') == 0x64636261);  // the first character in the lowest byte

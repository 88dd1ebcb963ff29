/* The kit's own base types: a GUID, a status, byte reads and a compile-time check. Every name the
 * kit declares starts with BCP_ (types, macros, enumerators) or Bcp (functions, constants), so it
 * can be included beside a firmware tree's EFI_GUID, EFI_STATUS, UINTN and EFIAPI. C11 and C++,
 * freestanding: it needs <stdint.h> and <stddef.h> only and calls no library function. */
#ifndef BCP_BASE_H
#define BCP_BASE_H

#include <stddef.h>
#include <stdint.h>

#if defined(__cplusplus)
#define BCP_STATIC_ASSERT(Condition, Message) static_assert(Condition, Message)
#define BCP_NULL nullptr
#define BCP_CAST(Type, Value) static_cast<Type>(Value)
#define BCP_POINTER_CAST(Type, Value) reinterpret_cast<Type>(Value)
#else
#define BCP_STATIC_ASSERT(Condition, Message) _Static_assert(Condition, Message)
#define BCP_NULL ((void *)0)
#define BCP_CAST(Type, Value) ((Type)(Value))
#define BCP_POINTER_CAST(Type, Value) ((Type)(Value))
#endif

/* A status: 0 for success, the high bit set for an error. The error codes are UEFI's, and on IA-32
 * (where EFI_STATUS is 32 bits wide) each value is the EFI_STATUS of the same name. */
typedef uint32_t BCP_STATUS;
#define BCP_ERROR_BIT 0x80000000u
#define BCP_SUCCESS 0u
#define BCP_INVALID_PARAMETER (BCP_ERROR_BIT | 2u)
#define BCP_UNSUPPORTED (BCP_ERROR_BIT | 3u)
#define BCP_BAD_BUFFER_SIZE (BCP_ERROR_BIT | 4u)
#define BCP_BUFFER_TOO_SMALL (BCP_ERROR_BIT | 5u)
#define BCP_VOLUME_CORRUPTED (BCP_ERROR_BIT | 10u)
#define BCP_NOT_FOUND (BCP_ERROR_BIT | 14u)
#define BCP_ERROR(Status) (((Status)&BCP_ERROR_BIT) != 0)

/* The same layout as a firmware tree's EFI_GUID: a consumer may copy one into the other. */
typedef struct {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
} BCP_GUID;
BCP_STATIC_ASSERT(sizeof(BCP_GUID) == 16, "BCP_GUID is 16 bytes");
BCP_STATIC_ASSERT(offsetof(BCP_GUID, Data2) == 4 && offsetof(BCP_GUID, Data3) == 6 && offsetof(BCP_GUID, Data4) == 8,
                  "BCP_GUID fields at 0, 4, 6, 8");

/* Four characters in reading order, as the 32-bit value stored in memory. */
#define BCP_SIGNATURE_32(A, B, C, D)                                                          \
  (BCP_CAST(uint32_t, BCP_CAST(uint8_t, A)) | BCP_CAST(uint32_t, BCP_CAST(uint8_t, B)) << 8 | \
   BCP_CAST(uint32_t, BCP_CAST(uint8_t, C)) << 16 | BCP_CAST(uint32_t, BCP_CAST(uint8_t, D)) << 24)

/* Little-endian reads from bytes of any alignment. The kit reads every field so: a HOB's bytes
 * may lie anywhere, and no layout is read through a cast pointer. */
static inline uint16_t BcpRead16(const uint8_t *Bytes) {
  return BCP_CAST(uint16_t, Bytes[0] | Bytes[1] << 8);
}
static inline uint32_t BcpRead32(const uint8_t *Bytes) {
  return BCP_CAST(uint32_t, Bytes[0]) | BCP_CAST(uint32_t, Bytes[1]) << 8 | BCP_CAST(uint32_t, Bytes[2]) << 16 |
         BCP_CAST(uint32_t, Bytes[3]) << 24;
}
static inline uint64_t BcpRead64(const uint8_t *Bytes) {
  return BCP_CAST(uint64_t, BcpRead32(Bytes)) | BCP_CAST(uint64_t, BcpRead32(Bytes + 4)) << 32;
}
static inline void BcpReadGuid(const uint8_t *Bytes, BCP_GUID *Guid) {
  uint32_t I;
  Guid->Data1 = BcpRead32(Bytes);
  Guid->Data2 = BcpRead16(Bytes + 4);
  Guid->Data3 = BcpRead16(Bytes + 6);
  for (I = 0; I < 8; ++I) {
    Guid->Data4[I] = Bytes[8 + I];
  }
}

/* 1 when the GUIDs are equal, else 0. */
static inline int BcpGuidEqual(const BCP_GUID *A, const BCP_GUID *B) {
  uint32_t I;
  if (A->Data1 != B->Data1 || A->Data2 != B->Data2 || A->Data3 != B->Data3) {
    return 0;
  }
  for (I = 0; I < 8; ++I) {
    if (A->Data4[I] != B->Data4[I]) {
      return 0;
    }
  }
  return 1;
}

/* Room for a GUID's registry form, "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", and its zero. */
#define BCP_GUID_TEXT_SIZE 37

/* Writes the GUID's registry form (lower-case hex) and a terminating zero to Text. */
static inline void BcpFormatGuid(const BCP_GUID *Guid, char Text[BCP_GUID_TEXT_SIZE]) {
  static const char Digits[] = "0123456789abcdef";
  uint8_t Bytes[16];
  uint32_t I;
  uint32_t At = 0;
  for (I = 0; I < 4; ++I) {
    Bytes[I] = BCP_CAST(uint8_t, Guid->Data1 >> (24 - 8 * I));
  }
  Bytes[4] = BCP_CAST(uint8_t, Guid->Data2 >> 8);
  Bytes[5] = BCP_CAST(uint8_t, Guid->Data2);
  Bytes[6] = BCP_CAST(uint8_t, Guid->Data3 >> 8);
  Bytes[7] = BCP_CAST(uint8_t, Guid->Data3);
  for (I = 0; I < 8; ++I) {
    Bytes[8 + I] = Guid->Data4[I];
  }
  for (I = 0; I < 16; ++I) {
    if (I == 4 || I == 6 || I == 8 || I == 10) {
      Text[At++] = '-';
    }
    Text[At++] = Digits[Bytes[I] >> 4];
    Text[At++] = Digits[Bytes[I] & 0xF];
  }
  Text[At] = '\0';
}

#endif /* BCP_BASE_H */

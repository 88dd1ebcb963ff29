/* A stand-in for a firmware tree's base types, written from the public UEFI and PI type tables for
 * IA-32: what a DXE driver has in scope before it includes the kit. Every name here is one the
 * kit must not declare or redefine. */
#ifndef CONSUMER_FIRMWARE_BASE_H
#define CONSUMER_FIRMWARE_BASE_H

typedef unsigned char BOOLEAN;
typedef signed char INT8;
typedef unsigned char UINT8;
typedef short INT16;
typedef unsigned short UINT16;
typedef int INT32;
typedef unsigned int UINT32;
typedef long long INT64;
typedef unsigned long long UINT64;
typedef char CHAR8;
typedef unsigned short CHAR16;
typedef INT32 INTN; /* the processor's natural width: 32 bits on IA-32 */
typedef UINT32 UINTN;
#define VOID void
#define CONST const
#define STATIC static
#define IN
#define OUT
#define OPTIONAL
#define TRUE ((BOOLEAN)1)
#define FALSE ((BOOLEAN)0)
#ifndef NULL
#define NULL ((VOID *)0)
#endif

/* The calling convention of every interface: arguments on the stack, removed by the caller. */
#define EFIAPI __attribute__((cdecl))

typedef struct {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
} EFI_GUID;

typedef UINTN EFI_STATUS;
typedef VOID *EFI_HANDLE;
typedef UINT64 EFI_PHYSICAL_ADDRESS;
#define EFI_ERROR_MASK 0x80000000u
#define EFI_SUCCESS ((EFI_STATUS)0)
#define EFI_INVALID_PARAMETER ((EFI_STATUS)(EFI_ERROR_MASK | 2))
#define EFI_UNSUPPORTED ((EFI_STATUS)(EFI_ERROR_MASK | 3))
#define EFI_BAD_BUFFER_SIZE ((EFI_STATUS)(EFI_ERROR_MASK | 4))
#define EFI_BUFFER_TOO_SMALL ((EFI_STATUS)(EFI_ERROR_MASK | 5))
#define EFI_VOLUME_CORRUPTED ((EFI_STATUS)(EFI_ERROR_MASK | 10))
#define EFI_NOT_FOUND ((EFI_STATUS)(EFI_ERROR_MASK | 14))
#define EFI_ERROR(Status) (((INTN)(EFI_STATUS)(Status)) < 0)

/* The PI HOB layouts a DXE driver walks. */
#define EFI_HOB_TYPE_HANDOFF 0x0001
#define EFI_HOB_TYPE_GUID_EXTENSION 0x0004
#define EFI_HOB_TYPE_END_OF_HOB_LIST 0xFFFF
typedef struct {
  UINT16 HobType;
  UINT16 HobLength;
  UINT32 Reserved;
} EFI_HOB_GENERIC_HEADER;
typedef struct {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_GUID Name;
} EFI_HOB_GUID_TYPE;

/* Helpers of the kind such trees define. */
#define SIGNATURE_32(A, B, C, D) ((UINT32)(A) | (UINT32)(B) << 8 | (UINT32)(C) << 16 | (UINT32)(D) << 24)
#define ARRAY_SIZE(Array) (sizeof(Array) / sizeof((Array)[0]))
#define MIN(A, B) ((A) < (B) ? (A) : (B))
#define MAX(A, B) ((A) > (B) ? (A) : (B))

#endif

// The PCD service as the hooks call it. Only the set operations are used by the modules; the
// get operations are laid out so every slot keeps its offset.
#pragma once

#include "Uefi.h"

typedef EFI_STATUS(EFIAPI *PCD_PPI_SET8)(UINTN TokenNumber, uint8_t Value);
typedef EFI_STATUS(EFIAPI *PCD_PPI_SET16)(UINTN TokenNumber, uint16_t Value);
typedef EFI_STATUS(EFIAPI *PCD_PPI_SET32)(UINTN TokenNumber, uint32_t Value);
typedef EFI_STATUS(EFIAPI *PCD_PPI_SET64)(UINTN TokenNumber, uint64_t Value);
typedef EFI_STATUS(EFIAPI *PCD_PPI_SET_POINTER)(UINTN TokenNumber, UINTN *SizeOfBuffer, void *Buffer);
typedef EFI_STATUS(EFIAPI *PCD_PPI_SET_BOOLEAN)(UINTN TokenNumber, BOOLEAN Value);
typedef void(EFIAPI *PCD_PPI_SET_SKU)(UINTN SkuId);
typedef uint8_t(EFIAPI *PCD_PPI_GET8)(UINTN TokenNumber);
typedef uint16_t(EFIAPI *PCD_PPI_GET16)(UINTN TokenNumber);
typedef uint32_t(EFIAPI *PCD_PPI_GET32)(UINTN TokenNumber);
typedef uint64_t(EFIAPI *PCD_PPI_GET64)(UINTN TokenNumber);
typedef void *(EFIAPI *PCD_PPI_GET_POINTER)(UINTN TokenNumber);
typedef BOOLEAN(EFIAPI *PCD_PPI_GET_BOOLEAN)(UINTN TokenNumber);
typedef UINTN(EFIAPI *PCD_PPI_GET_SIZE)(UINTN TokenNumber);
typedef void *PCD_PPI_UNUSED;

struct PCD_PPI {
  PCD_PPI_SET_SKU SetSku;            // 0x00
  PCD_PPI_GET8 Get8;                 // 0x04
  PCD_PPI_GET16 Get16;               // 0x08
  PCD_PPI_GET32 Get32;               // 0x0C
  PCD_PPI_GET64 Get64;               // 0x10
  PCD_PPI_GET_POINTER GetPtr;        // 0x14
  PCD_PPI_GET_BOOLEAN GetBool;       // 0x18
  PCD_PPI_GET_SIZE GetSize;          // 0x1C
  PCD_PPI_UNUSED Get8Ex;             // 0x20
  PCD_PPI_UNUSED Get16Ex;            // 0x24
  PCD_PPI_UNUSED Get32Ex;            // 0x28
  PCD_PPI_UNUSED Get64Ex;            // 0x2C
  PCD_PPI_UNUSED GetPtrEx;           // 0x30
  PCD_PPI_UNUSED GetBoolEx;          // 0x34
  PCD_PPI_UNUSED GetSizeEx;          // 0x38
  PCD_PPI_SET8 Set8;                 // 0x3C
  PCD_PPI_SET16 Set16;               // 0x40
  PCD_PPI_SET32 Set32;               // 0x44
  PCD_PPI_SET64 Set64;               // 0x48
  PCD_PPI_SET_POINTER SetPtr;        // 0x4C
  PCD_PPI_SET_BOOLEAN SetBool;       // 0x50
  PCD_PPI_UNUSED Set8Ex;             // 0x54
  PCD_PPI_UNUSED Set16Ex;            // 0x58
  PCD_PPI_UNUSED Set32Ex;            // 0x5C
  PCD_PPI_UNUSED Set64Ex;            // 0x60
  PCD_PPI_UNUSED SetPtrEx;           // 0x64
  PCD_PPI_UNUSED SetBoolEx;          // 0x68
  PCD_PPI_UNUSED CallbackOnSet;      // 0x6C
  PCD_PPI_UNUSED CancelCallback;     // 0x70
  PCD_PPI_UNUSED GetNextToken;       // 0x74
  PCD_PPI_UNUSED GetNextTokenSpace;  // 0x78
};
static_assert(offsetof(PCD_PPI, Set8) == 0x3C);
static_assert(offsetof(PCD_PPI, Set16) == 0x40);
static_assert(offsetof(PCD_PPI, Set32) == 0x44);
static_assert(offsetof(PCD_PPI, Set64) == 0x48);
static_assert(offsetof(PCD_PPI, SetPtr) == 0x4C);
static_assert(offsetof(PCD_PPI, SetBool) == 0x50);
static_assert(offsetof(PCD_PPI, GetNextTokenSpace) == 0x78);
static_assert(sizeof(PCD_PPI) == 0x7C);

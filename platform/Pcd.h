// Thin wrappers for the six PCD set operations the hooks use.
#pragma once

#include "PcdPpi.h"

// Locates PCD_PPI (instance 0); the interface is null when the status is an error.
EFI_STATUS LocatePcdPpi(const PCD_PPI **Pcd);

EFI_STATUS PcdSet8(const PCD_PPI *Pcd, UINTN Token, uint8_t Value);
EFI_STATUS PcdSet16(const PCD_PPI *Pcd, UINTN Token, uint16_t Value);
EFI_STATUS PcdSet32(const PCD_PPI *Pcd, UINTN Token, uint32_t Value);
EFI_STATUS PcdSet64(const PCD_PPI *Pcd, UINTN Token, uint64_t Value);
EFI_STATUS PcdSetPtr(const PCD_PPI *Pcd, UINTN Token, UINTN *Size, void *Buffer);
EFI_STATUS PcdSetBool(const PCD_PPI *Pcd, UINTN Token, BOOLEAN Value);

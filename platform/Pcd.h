// Thin wrappers for locating the PCD service and the six set operations the hooks use.
#pragma once

#include "Guids.h"
#include "PcdPpi.h"
#include "platform/PeiServices.h"

// Locates PCD_PPI (instance 0); the interface is null when the status is an error. Inline: the
// update hooks locate the service before every set.
__attribute__((always_inline)) inline EFI_STATUS LocatePcdPpi(const PCD_PPI **Pcd) {
  void *Found = nullptr;
  EFI_STATUS Status = PeiLocatePpi(&PcdPpiGuid, 0, nullptr, &Found);
  *Pcd = EFI_ERROR(Status) ? nullptr : static_cast<const PCD_PPI *>(Found);
  return Status;
}

// Each is the one call into the service's table.
inline EFI_STATUS PcdSet8(const PCD_PPI *Pcd, UINTN Token, uint8_t Value) {
  return Pcd->Set8(Token, Value);
}
inline EFI_STATUS PcdSet16(const PCD_PPI *Pcd, UINTN Token, uint16_t Value) {
  return Pcd->Set16(Token, Value);
}
inline EFI_STATUS PcdSet32(const PCD_PPI *Pcd, UINTN Token, uint32_t Value) {
  return Pcd->Set32(Token, Value);
}
inline EFI_STATUS PcdSet64(const PCD_PPI *Pcd, UINTN Token, uint64_t Value) {
  return Pcd->Set64(Token, Value);
}
inline EFI_STATUS PcdSetPtr(const PCD_PPI *Pcd, UINTN Token, UINTN *Size, void *Buffer) {
  return Pcd->SetPtr(Token, Size, Buffer);
}
inline EFI_STATUS PcdSetBool(const PCD_PPI *Pcd, UINTN Token, BOOLEAN Value) {
  return Pcd->SetBool(Token, Value);
}

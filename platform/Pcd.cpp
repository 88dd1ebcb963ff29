#include "platform/Pcd.h"

#include "Guids.h"
#include "platform/PeiServices.h"

EFI_STATUS LocatePcdPpi(const PCD_PPI **Pcd) {
  PCD_PPI *Found = nullptr;
  EFI_STATUS Status = PeiLocate(PcdPpiGuid, &Found);
  *Pcd = EFI_ERROR(Status) ? nullptr : Found;
  return Status;
}

EFI_STATUS PcdSet8(const PCD_PPI *Pcd, UINTN Token, uint8_t Value) {
  return Pcd->Set8(Token, Value);
}
EFI_STATUS PcdSet16(const PCD_PPI *Pcd, UINTN Token, uint16_t Value) {
  return Pcd->Set16(Token, Value);
}
EFI_STATUS PcdSet32(const PCD_PPI *Pcd, UINTN Token, uint32_t Value) {
  return Pcd->Set32(Token, Value);
}
EFI_STATUS PcdSet64(const PCD_PPI *Pcd, UINTN Token, uint64_t Value) {
  return Pcd->Set64(Token, Value);
}
EFI_STATUS PcdSetPtr(const PCD_PPI *Pcd, UINTN Token, UINTN *Size, void *Buffer) {
  return Pcd->SetPtr(Token, Size, Buffer);
}
EFI_STATUS PcdSetBool(const PCD_PPI *Pcd, UINTN Token, BOOLEAN Value) {
  return Pcd->SetBool(Token, Value);
}

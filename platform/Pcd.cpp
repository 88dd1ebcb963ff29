/*
 * Looks up the PCD service through PeiLocate, passing the lookup's status on unchanged.
 */
#include "platform/Pcd.h"

#include "Guids.h"
#include "platform/PeiServices.h"

EFI_STATUS LocatePcdPpi(const PCD_PPI **Pcd) {
  PCD_PPI *Found = nullptr;
  EFI_STATUS Status = PeiLocate(PcdPpiGuid, &Found);
  *Pcd = EFI_ERROR(Status) ? nullptr : Found;
  return Status;
}

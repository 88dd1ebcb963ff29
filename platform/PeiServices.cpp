/*
 * Forwards six PEI calls to the services table and returns each status unchanged. Every wrapper
 * fetches the reference anew, dereferences it once to reach the table, and passes the reference
 * itself as the first argument, as the services expect.
 */
#include "platform/PeiServices.h"

EFI_STATUS PeiInstallPpi(const EFI_PEI_PPI_DESCRIPTOR *PpiList) {
  EFI_PEI_SERVICES_REF Services = GetPeiServicesRef();
  return (*Services)->InstallPpi(Services, PpiList);
}

EFI_STATUS PeiLocatePpi(const EFI_GUID *Guid, UINTN Instance, EFI_PEI_PPI_DESCRIPTOR **Descriptor, void **Ppi) {
  EFI_PEI_SERVICES_REF Services = GetPeiServicesRef();
  // Descriptor may be null when only the interface is wanted, as PeiLocate does.
  return (*Services)->LocatePpi(Services, Guid, Instance, Descriptor, Ppi);
}

EFI_STATUS PeiNotifyPpi(const EFI_PEI_NOTIFY_DESCRIPTOR *NotifyList) {
  EFI_PEI_SERVICES_REF Services = GetPeiServicesRef();
  return (*Services)->NotifyPpi(Services, NotifyList);
}

EFI_STATUS PeiGetHobList(void **HobList) {
  EFI_PEI_SERVICES_REF Services = GetPeiServicesRef();
  return (*Services)->GetHobList(Services, HobList);
}

EFI_STATUS PeiCreateHob(uint16_t Type, uint16_t Length, void **Hob) {
  EFI_PEI_SERVICES_REF Services = GetPeiServicesRef();
  return (*Services)->CreateHob(Services, Type, Length, Hob);
}

EFI_STATUS PeiAllocatePool(UINTN Size, void **Buffer) {
  EFI_PEI_SERVICES_REF Services = GetPeiServicesRef();
  // Pool memory has no matching free, so repeated calls only use up more heap.
  return (*Services)->AllocatePool(Services, Size, Buffer);
}

// The services reference and thin wrappers for the six PEI services the modules call.
#pragma once

#include "PiPei.h"
#include "platform/Cpu.h"

// Fetches the services reference from the four bytes below the IDT base. Called at every use:
// no module keeps the reference between calls.
__attribute__((always_inline)) inline EFI_PEI_SERVICES_REF GetPeiServicesRef() {
  return *reinterpret_cast<EFI_PEI_SERVICES_REF const *>(CpuReadIdtBase() - sizeof(uint32_t));
}

// Each is inline: the services reference, then the one call into the services table.
__attribute__((always_inline)) inline EFI_STATUS PeiInstallPpi(const EFI_PEI_PPI_DESCRIPTOR *PpiList) {
  EFI_PEI_SERVICES_REF Services = GetPeiServicesRef();
  return (*Services)->InstallPpi(Services, PpiList);
}
__attribute__((always_inline)) inline EFI_STATUS PeiLocatePpi(const EFI_GUID *Guid, UINTN Instance,
                                                              EFI_PEI_PPI_DESCRIPTOR **Descriptor, void **Ppi) {
  EFI_PEI_SERVICES_REF Services = GetPeiServicesRef();
  return (*Services)->LocatePpi(Services, Guid, Instance, Descriptor, Ppi);
}
__attribute__((always_inline)) inline EFI_STATUS PeiNotifyPpi(const EFI_PEI_NOTIFY_DESCRIPTOR *NotifyList) {
  EFI_PEI_SERVICES_REF Services = GetPeiServicesRef();
  return (*Services)->NotifyPpi(Services, NotifyList);
}
__attribute__((always_inline)) inline EFI_STATUS PeiGetHobList(void **HobList) {
  EFI_PEI_SERVICES_REF Services = GetPeiServicesRef();
  return (*Services)->GetHobList(Services, HobList);
}
__attribute__((always_inline)) inline EFI_STATUS PeiCreateHob(uint16_t Type, uint16_t Length, void **Hob) {
  EFI_PEI_SERVICES_REF Services = GetPeiServicesRef();
  return (*Services)->CreateHob(Services, Type, Length, Hob);
}
__attribute__((always_inline)) inline EFI_STATUS PeiAllocatePool(UINTN Size, void **Buffer) {
  EFI_PEI_SERVICES_REF Services = GetPeiServicesRef();
  return (*Services)->AllocatePool(Services, Size, Buffer);
}

// Locates instance 0 of a PPI and returns its interface as the requested type.
template <typename T>
EFI_STATUS PeiLocate(const EFI_GUID &Guid, T **Interface) {
  void *Ppi = nullptr;
  EFI_STATUS Status = PeiLocatePpi(&Guid, 0, nullptr, &Ppi);
  *Interface = static_cast<T *>(Ppi);
  return Status;
}

// Exports the module's entry point under the name the loader and the PEI Foundation look for.
#define PEI_MODULE_ENTRY_POINT(Function)                                                 \
  extern "C" __attribute__((visibility("default"))) EFI_STATUS EFIAPI _ModuleEntryPoint( \
      EFI_PEI_FILE_HANDLE FileHandle, EFI_PEI_SERVICES_REF PeiServices) {                \
    return Function(FileHandle, PeiServices);                                            \
  }

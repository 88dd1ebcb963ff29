#include "boards/chipset/Sideband.h"
#include "platform/PeiServices.h"
#include "tests/probe/SidebandProbePpi.h"

namespace {

EFI_STATUS EFIAPI Read(uint32_t Base, uint32_t Address, uint32_t *Value) {
  return SidebandRead(CpuMmio(), Base, Address, Value);
}
EFI_STATUS EFIAPI ReadModifyWrite(uint32_t Base, uint32_t Address, uint32_t AndMask, uint32_t OrValue) {
  return SidebandReadModifyWrite(CpuMmio(), Base, Address, AndMask, OrValue);
}

const SidebandProbePpi Probe = {&Read, &ReadModifyWrite};
// Table and descriptor are constants of the image, so dispatch allocates nothing and its only
// status is that of the installation.
const EFI_PEI_PPI_DESCRIPTOR Descriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                           &SidebandProbePpiGuid, const_cast<SidebandProbePpi *>(&Probe)};

EFI_STATUS EFIAPI Start(EFI_PEI_FILE_HANDLE, EFI_PEI_SERVICES_REF) {
  return PeiInstallPpi(&Descriptor);
}

}  // namespace

PEI_MODULE_ENTRY_POINT(Start)

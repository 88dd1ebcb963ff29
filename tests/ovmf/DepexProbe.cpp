// A scratch module for the QEMU UEFI firmware target: it does nothing but return. ovmf-image adds
// it with a dependency expression that never holds, or with TRUE, to show which of the two the
// firmware's core dispatches.
#include "platform/PeiServices.h"

namespace {

EFI_STATUS EFIAPI StartDepexProbe(EFI_PEI_FILE_HANDLE, EFI_PEI_SERVICES_REF) {
  return EFI_SUCCESS;
}

}  // namespace

PEI_MODULE_ENTRY_POINT(StartDepexProbe)

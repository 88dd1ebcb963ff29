// A module for the tests only: its entry point writes a global of its own image, which a module
// must never do (it runs from flash). On the bare-metal image this write must fault.
#include "platform/PeiServices.h"

namespace {

volatile uint32_t EntryCount = 0;

EFI_STATUS EFIAPI WriteOwnImage(EFI_PEI_FILE_HANDLE, EFI_PEI_SERVICES_REF) {
  EntryCount = EntryCount + 1;
  return EFI_SUCCESS;
}

}  // namespace

PEI_MODULE_ENTRY_POINT(WriteOwnImage)

// A shared object for the bare-metal loader's tests only: its exported variable is reached through
// an absolute relocation against a symbol (R_386_32), a kind a PEI module must not carry.
#include "platform/PeiServices.h"

extern "C" {
__attribute__((visibility("default"))) uint32_t RelocationProbeValue = 1;
__attribute__((visibility("default"))) uint32_t *RelocationProbePointer = &RelocationProbeValue;
}

namespace {

EFI_STATUS EFIAPI Entry(EFI_PEI_FILE_HANDLE, EFI_PEI_SERVICES_REF) {
  return EFI_SUCCESS;
}

}  // namespace

PEI_MODULE_ENTRY_POINT(Entry)

// The entry point shared by the six chipset-hook modules: register the board's ChipsetHookBlock.
#include "boards/RegisterBlock.h"
#include "boards/chipset/ChipsetBoard.h"

namespace {

EFI_STATUS EFIAPI RegisterChipsetHooks(EFI_PEI_FILE_HANDLE, EFI_PEI_SERVICES_REF) {
  return RegisterOneBlock(ThisChipsetBoard.SkuId, ChipsetHookBlockGuid, &ThisChipsetHookBlock,
                          sizeof(ChipsetHookBlock));
}

}  // namespace

PEI_MODULE_ENTRY_POINT(RegisterChipsetHooks)

// The entry point shared by the six chipset-hook modules: register the board's ChipsetHookBlock.
#include "Guids.h"
#include "SkuConfigStorePpi.h"
#include "boards/chipset/ChipsetBoard.h"
#include "platform/PeiServices.h"

namespace {

EFI_STATUS EFIAPI RegisterChipsetHooks(EFI_PEI_FILE_HANDLE, EFI_PEI_SERVICES_REF) {
  SkuConfigStorePpi *Store = nullptr;
  EFI_STATUS Status = PeiLocate(SkuConfigStorePpiGuid, &Store);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return Store->AddData(Store, ThisChipsetBoard.SkuId, &ChipsetHookBlockGuid, &ThisChipsetHookBlock,
                        sizeof(ChipsetHookBlock));
}

}  // namespace

PEI_MODULE_ENTRY_POINT(RegisterChipsetHooks)

// The entry point shared by the eight link-table modules: register the board's LinkConfigBlock.
#include "Guids.h"
#include "SkuConfigStorePpi.h"
#include "boards/link/LinkBoard.h"
#include "platform/PeiServices.h"

namespace {

EFI_STATUS EFIAPI RegisterLinkTables(EFI_PEI_FILE_HANDLE, EFI_PEI_SERVICES_REF) {
  SkuConfigStorePpi *Store = nullptr;
  EFI_STATUS Status = PeiLocate(SkuConfigStorePpiGuid, &Store);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return Store->AddData(Store, ThisLinkBoard.SkuId, &LinkConfigBlockGuid, &ThisLinkConfigBlock,
                        sizeof(LinkConfigBlock));
}

}  // namespace

PEI_MODULE_ENTRY_POINT(RegisterLinkTables)

// The entry point shared by the eight link-table modules: register the board's LinkConfigBlock.
#include "boards/RegisterBlock.h"
#include "boards/link/ThisBoardData.h"

namespace {

EFI_STATUS EFIAPI RegisterLinkTables(EFI_PEI_FILE_HANDLE, EFI_PEI_SERVICES_REF) {
  return RegisterOneBlock(ThisLinkBoard.SkuId, LinkConfigBlockGuid, &ThisLinkConfigBlock, sizeof(LinkConfigBlock));
}

}  // namespace

PEI_MODULE_ENTRY_POINT(RegisterLinkTables)

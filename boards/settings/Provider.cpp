// The entry routine shared by the nine board-settings modules: register the board's blocks.
#include "Guids.h"
#include "SkuConfigStorePpi.h"
#include "boards/settings/BoardSettings.h"
#include "platform/PeiServices.h"

namespace {

constinit const PcdHookBlock HookBlock = {PcdHookBlockSignature, BlockVersion, &BoardPcdUpdateHook};

EFI_STATUS EFIAPI RegisterBoardSettings(EFI_PEI_FILE_HANDLE, EFI_PEI_SERVICES_REF) {
  SkuConfigStorePpi *Store = nullptr;
  EFI_STATUS Status = PeiLocate(SkuConfigStorePpiGuid, &Store);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  struct Block {
    const EFI_GUID *DataGuid;
    const void *Data;
    uint32_t Size;
  };
  // GpioInitBlock, ClockGenBlock, PcdHookBlock, StrapTableBlock, each only where the board has it.
  const Block Blocks[] = {
      {&GpioInitBlockGuid, ThisBoard.Gpio, sizeof(GpioInitBlock)},
      {&ClockGenBlockGuid, ThisBoard.Clock, sizeof(ClockGenBlock)},
      {&PcdHookBlockGuid, &HookBlock, sizeof(PcdHookBlock)},
      {&StrapTableBlockGuid, ThisBoard.Straps, sizeof(StrapTableBlock)},
  };
  for (const Block &B : Blocks) {
    if (B.Data == nullptr) {
      continue;
    }
    Status = Store->AddData(Store, ThisBoard.SkuId, B.DataGuid, B.Data, B.Size);
    if (EFI_ERROR(Status)) {
      return Status;  // what was registered stays registered
    }
  }
  return EFI_SUCCESS;
}

}  // namespace

PEI_MODULE_ENTRY_POINT(RegisterBoardSettings)

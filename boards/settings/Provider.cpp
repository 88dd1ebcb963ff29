// The entry routine shared by the nine board-settings modules: register the board's blocks.
#include "Guids.h"
#include "SkuConfigStorePpi.h"
#include "boards/settings/ThisBoardData.h"
#include "platform/PeiServices.h"

namespace {

constinit const PcdHookBlock HookBlock = {PcdHookBlockSignature, BlockVersion, &BoardPcdUpdateHook};

struct Block {
  const EFI_GUID *DataGuid;
  const void *Data;
  uint32_t Size;
};

// GpioInitBlock, ClockGenBlock, PcdHookBlock, StrapTableBlock, in that order, each only where the
// board has it: the module carries the blocks it registers and no others.
constexpr Block Candidates[] = {
    {&GpioInitBlockGuid, ThisBoard.Gpio, sizeof(GpioInitBlock)},
    {&ClockGenBlockGuid, ThisBoard.Clock, sizeof(ClockGenBlock)},
    {&PcdHookBlockGuid, &HookBlock, sizeof(PcdHookBlock)},
    {&StrapTableBlockGuid, ThisBoard.Straps, sizeof(StrapTableBlock)},
};

consteval uint32_t PresentCount() {
  uint32_t Count = 0;
  for (const Block &B : Candidates) {
    Count += B.Data != nullptr ? 1 : 0;
  }
  return Count;
}

struct BlockList {
  Block Blocks[PresentCount()];
};

consteval BlockList PresentBlocks() {
  BlockList List{};
  uint32_t Index = 0;
  for (const Block &B : Candidates) {
    if (B.Data != nullptr) {
      List.Blocks[Index++] = B;
    }
  }
  return List;
}

constexpr BlockList Blocks = PresentBlocks();

EFI_STATUS EFIAPI RegisterBoardSettings(EFI_PEI_FILE_HANDLE, EFI_PEI_SERVICES_REF) {
  SkuConfigStorePpi *Store = nullptr;
  EFI_STATUS Status = PeiLocate(SkuConfigStorePpiGuid, &Store);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  for (const Block &B : Blocks.Blocks) {
    Status = Store->AddData(Store, ThisBoard.SkuId, B.DataGuid, B.Data, B.Size);
    if (EFI_ERROR(Status)) {
      return Status;  // what was registered stays registered
    }
  }
  return EFI_SUCCESS;
}

}  // namespace

PEI_MODULE_ENTRY_POINT(RegisterBoardSettings)

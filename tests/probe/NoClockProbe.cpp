// A module that makes the booted board one without a clock block: dispatched after the board layer,
// it removes every ClockGenBlock the current SKU (and then the default SKU) holds. Such a board's
// published image is no multiple of 8 bytes long, so its HOB carries bytes after TotalSize that the
// store never writes.
#include "BoardSettingsBlocks.h"
#include "Guids.h"
#include "SkuConfigStorePpi.h"
#include "platform/PeiServices.h"

namespace {

constexpr uint32_t MostClockBlocks = 8;  // a bound on the walk, should a removal not take

EFI_STATUS EFIAPI RemoveClockBlocks(EFI_PEI_FILE_HANDLE, EFI_PEI_SERVICES_REF) {
  SkuConfigStorePpi *Store = nullptr;
  EFI_STATUS Status = PeiLocate(SkuConfigStorePpiGuid, &Store);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  for (uint32_t Removed = 0; Removed < MostClockBlocks; ++Removed) {
    ClockGenBlock Block;
    uint32_t EntryId = 0;
    uint32_t Size = sizeof Block;
    if (Store->GetNextData(Store, &ClockGenBlockGuid, &EntryId, &Block, &Size) != EFI_SUCCESS) {
      return EFI_SUCCESS;
    }
    Status = Store->RemoveDataById(Store, EntryId);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return EFI_SUCCESS;
}

}  // namespace

PEI_MODULE_ENTRY_POINT(RemoveClockBlocks)

// A module for the tests only: it gives Brackmoor, whose board list has no chipset module, a
// ChipsetHookBlock whose EarlyHook writes a global of the probe's own image. The consumer's call
// then faults inside a hook: the host ends the boot naming the module, and frees what it had.
#include "BoardSettingsBlocks.h"
#include "ChipsetHookBlock.h"
#include "Guids.h"
#include "SkuConfigStorePpi.h"
#include "platform/PeiServices.h"

namespace {

constexpr uint32_t BrackmoorSku = 0x00;
volatile uint32_t HookCalls = 0;

EFI_STATUS EFIAPI WriteOwnImage(void *) {
  HookCalls = HookCalls + 1;
  return EFI_SUCCESS;
}

constexpr ChipsetHookBlock FaultingHooks = {ChipsetHookBlockSignature, BlockVersion, &WriteOwnImage, &WriteOwnImage};

EFI_STATUS EFIAPI RegisterFaultingHooks(EFI_PEI_FILE_HANDLE, EFI_PEI_SERVICES_REF) {
  SkuConfigStorePpi *Store = nullptr;
  EFI_STATUS Status = PeiLocate(SkuConfigStorePpiGuid, &Store);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return Store->AddData(Store, BrackmoorSku, &ChipsetHookBlockGuid, &FaultingHooks, sizeof FaultingHooks);
}

}  // namespace

PEI_MODULE_ENTRY_POINT(RegisterFaultingHooks)

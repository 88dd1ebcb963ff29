// Finds the running board from the platform-information HOB, makes its SKU current and runs the
// PCD update hooks of the default SKU and then of that board.
#include "BoardSettingsBlocks.h"
#include "Guids.h"
#include "HobWalk.h"
#include "platform/Memory.h"
#include "platform/PeiServices.h"
#include "select/SkuSelectorContext.h"

namespace {

EFI_STATUS EFIAPI SkuSelectorNotify(EFI_PEI_SERVICES_REF, EFI_PEI_NOTIFY_DESCRIPTOR *, void *);

// The first GUID HOB named PlatformInfoGuid, or null. The list is walked as every reader of it
// walks it (include/HobWalk.h): a broken list can neither loop nor lead outside it.
const uint8_t *FindPlatformInfoHob() {
  void *List = nullptr;
  if (EFI_ERROR(PeiGetHobList(&List)) || List == nullptr) {
    return nullptr;
  }
  // A HOB too short to hold the board type has none to give.
  return reinterpret_cast<const uint8_t *>(
      FindGuidHobIn(List, HobListUnbounded, PlatformInfoGuid, BoardTypeHobOffset + 1));
}

EFI_STATUS DispatchPcdHooks(SkuSelectorContext *Context) {
  const uint8_t *Hob = FindPlatformInfoHob();
  if (Hob == nullptr) {
    return EFI_NOT_FOUND;  // no board type: nothing is selected and no hook runs
  }
  const uint32_t BoardType = Hob[BoardTypeHobOffset];

  // The heap may have moved since the store was first located; always use its current address.
  SkuConfigStorePpi *Store = nullptr;
  if (!EFI_ERROR(PeiLocate(SkuConfigStorePpiGuid, &Store))) {
    Context->Store = Store;
  }
  Store = Context->Store;

  EFI_STATUS Status = Store->SelectSku(Store, BoardType, nullptr, nullptr);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  PcdHookBlock Default;
  uint32_t Size = sizeof(Default);
  Status = Store->GetSkuData(Store, &DefaultSkuGuid, &PcdHookBlockGuid, nullptr, &Default, &Size);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Default.Hook();  // its status is not examined

  PcdHookBlock Board;
  Size = sizeof(Board);
  Status = Store->GetData(Store, &PcdHookBlockGuid, &Board, &Size);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return Board.Hook();
}

// Looks for whichever of the two PPIs is still missing; the status of the last lookup made.
EFI_STATUS LocateMissing(SkuSelectorContext *Context) {
  EFI_STATUS Status = EFI_SUCCESS;
  if (!Context->StoreFound) {
    Status = PeiLocate(SkuConfigStorePpiGuid, &Context->Store);
    Context->StoreFound = !EFI_ERROR(Status);
  }
  if (!Context->PlatformInfoFound) {
    Status = PeiLocate(PlatformInfoGuid, &Context->PlatformInfo);
    Context->PlatformInfoFound = !EFI_ERROR(Status);
  }
  return Status;
}

EFI_STATUS EFIAPI SkuSelectorNotify(EFI_PEI_SERVICES_REF, EFI_PEI_NOTIFY_DESCRIPTOR *, void *) {
  SkuSelectorContext *Context = nullptr;
  EFI_STATUS Status = PeiLocate(SkuSelectorPpiGuid, &Context);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = LocateMissing(Context);
  if (Context->StoreFound && Context->PlatformInfoFound) {
    return DispatchPcdHooks(Context);
  }
  return Status;
}

EFI_STATUS EFIAPI StartSkuSelector(EFI_PEI_FILE_HANDLE, EFI_PEI_SERVICES_REF) {
  SkuSelectorContext *Context = nullptr;
  if (EFI_ERROR(PeiAllocatePool(sizeof(SkuSelectorContext), reinterpret_cast<void **>(&Context)))) {
    return EFI_OUT_OF_RESOURCES;
  }
  ZeroMem(Context, sizeof(*Context));
  Context->Version = SkuSelectorContextVersion;
  Context->PpiDescriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &SkuSelectorPpiGuid,
                            Context};
  Context->NotifyList[0] = {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK, &PlatformInfoGuid, &SkuSelectorNotify};
  Context->NotifyList[1] = {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                            &SkuConfigStorePpiGuid, &SkuSelectorNotify};
  EFI_STATUS Status = PeiInstallPpi(&Context->PpiDescriptor);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  LocateMissing(Context);
  if (Context->StoreFound && Context->PlatformInfoFound) {
    return DispatchPcdHooks(Context);
  }
  return PeiNotifyPpi(Context->NotifyList);
}

}  // namespace

PEI_MODULE_ENTRY_POINT(StartSkuSelector)

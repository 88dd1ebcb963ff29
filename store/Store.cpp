// Start-up of the configuration store: header, default SKU, interface and End-of-PEI notification.
#include "Guids.h"
#include "platform/Memory.h"
#include "platform/PeiServices.h"
#include "store/StoreInternal.h"

namespace {

const EFI_PEI_NOTIFY_DESCRIPTOR EndOfPeiNotify = {
    EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &EndOfPeiPhasePpiGuid, &OnEndOfPei};

const char DefaultSkuName[] = "DEFAULT";

EFI_STATUS EFIAPI StartSkuConfigStore(EFI_PEI_FILE_HANDLE, EFI_PEI_SERVICES_REF) {
  const EFI_PEI_SERVICES_REF Services = GetPeiServicesRef();
  SkuStoreHeader *Header = nullptr;
  if (EFI_ERROR(AllocateWith(Services, sizeof(SkuStoreHeader), reinterpret_cast<void **>(&Header)))) {
    return EFI_OUT_OF_RESOURCES;
  }
  ZeroMem(Header, sizeof(*Header));
  Header->Signature = SkuStoreSignature;
  Header->Version = SkuStoreVersion;
  Header->SavedInterface = &Header->Interface;
  Header->Interface = {SkuConfigStoreSignature,
                       SkuConfigStoreVersion,
                       &DefineSku,
                       &GetSkuInfo,
                       &SelectSku,
                       &AddDataBySkuGuid,
                       &GetData,
                       &GetNextData,
                       &UpdateDataById,
                       &RemoveDataById,
                       &GetSkuData,
                       &SetSkuData,
                       &AddData};
  Header->PpiDescriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &SkuConfigStorePpiGuid,
                           &Header->Interface};
  InitializeListHead(&Header->SkuList);

  if (CreateSku(Header, Services, DefaultSkuId, &DefaultSkuGuid, DefaultSkuName) == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Entry ids start at 1 so that a cursor of 0 always means "from the first matching entry".
  Header->NextEntryId = 1;

  EFI_STATUS Status = (*Services)->InstallPpi(Services, &Header->PpiDescriptor);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return (*Services)->NotifyPpi(Services, &EndOfPeiNotify);
}

}  // namespace

PEI_MODULE_ENTRY_POINT(StartSkuConfigStore)

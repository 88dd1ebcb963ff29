#include "pei/PlatformInfoProducer.h"

namespace pei {

EFI_STATUS PlatformInfoProducer::Produce(EFI_PEI_SERVICES_REF Services, uint8_t BoardType) {
  void *Hob = nullptr;
  constexpr uint16_t Length = sizeof(EFI_HOB_GUID_TYPE) + PlatformInfoHobDataSize;
  const EFI_STATUS Created = (*Services)->CreateHob(Services, EFI_HOB_TYPE_GUID_EXTENSION, Length, &Hob);
  Made = !EFI_ERROR(Created);
  if (!Made) {
    return Created;
  }
  auto *Guid = static_cast<EFI_HOB_GUID_TYPE *>(Hob);
  Guid->Name = PlatformInfoGuid;
  auto *Data = reinterpret_cast<uint8_t *>(Guid + 1);
  __builtin_memset(Data, 0, PlatformInfoHobDataSize);
  Data[PlatformInfoBoardTypeOffset] = BoardType;
  Info = {PlatformInfoSignature, BoardType};
  Descriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &PlatformInfoGuid, &Info};
  return (*Services)->InstallPpi(Services, &Descriptor);
}

}  // namespace pei

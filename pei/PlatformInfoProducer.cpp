/*
 * Publishes a board type twice under one GUID, first as a HOB and then as a PPI.
 */
#include "pei/PlatformInfoProducer.h"

namespace pei {

EFI_STATUS PlatformInfoProducer::Produce(Core &Core, uint8_t BoardType) {
  uint8_t Data[PlatformInfoHobDataSize] = {};
  Data[PlatformInfoBoardTypeOffset] = BoardType;
  Made = Core.AddGuidHob(PlatformInfoGuid, Data, sizeof Data) != nullptr;
  if (!Made) {
    return EFI_OUT_OF_RESOURCES;
  }
  Info = {PlatformInfoSignature, BoardType};
  // The core keeps these addresses, so this object must outlive their use.
  Descriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &PlatformInfoGuid, &Info};
  return Core.InstallPpi(&Descriptor);
}

}  // namespace pei

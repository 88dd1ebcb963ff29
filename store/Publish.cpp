// End-of-PEI: the default SKU and the current SKU as self-contained images in GUID HOBs.
#include "Guids.h"
#include "SkuHob.h"
#include "platform/Memory.h"
#include "platform/PeiServices.h"
#include "store/StoreInternal.h"

namespace {

constexpr uint64_t LargestHobLength = 0xFFF8;  // the largest multiple of 8 a 16-bit length holds

}  // namespace

EFI_STATUS BuildSkuHob(EFI_PEI_SERVICES_REF Services, SkuRecord *Sku, const EFI_GUID *HobGuid) {
  if (Sku->EntryCount == 0) {
    return EFI_SUCCESS;
  }
  // Sized from the list itself, so the image never runs past the HOB it is written into.
  uint32_t Count = 0;
  uint64_t BlockBytes = 0;
  for (ListEntry *Link = Sku->EntryList.ForwardLink; Link != &Sku->EntryList; Link = Link->ForwardLink) {
    ++Count;
    BlockBytes += EntryFromLink(Link)->Size;
  }
  const uint64_t DataStart = sizeof(SkuHobImage) + static_cast<uint64_t>(sizeof(SkuHobEntry)) * Count;
  const uint64_t TotalSize = DataStart + BlockBytes;
  // A HOB length is 16 bits and is rounded up to 8: an image that cannot be described is not written.
  if (TotalSize + SkuHobGuidHeaderSize > LargestHobLength) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_HOB_GUID_TYPE *Hob = nullptr;
  if (EFI_ERROR((*Services)->CreateHob(Services, EFI_HOB_TYPE_GUID_EXTENSION,
                                       static_cast<uint16_t>(TotalSize + SkuHobGuidHeaderSize),
                                       reinterpret_cast<void **>(&Hob)))) {
    return EFI_OUT_OF_RESOURCES;
  }
  Hob->Name = *HobGuid;
  // Each field is written where it lies in the HOB, once; the name gets its characters and one
  // zero and nothing after.
  auto *Image = reinterpret_cast<SkuHobImage *>(Hob + 1);
  Image->Signature = SkuHobSignature;
  Image->Version = SkuHobVersion;
  Image->HobGuid = *HobGuid;
  Image->TotalSize = static_cast<uint32_t>(TotalSize);
  Image->SkuId = Sku->SkuId;
  Image->SkuGuid = Sku->SkuGuid;
  uint32_t NameLength = 0;
  for (; NameLength < SkuNameSize - 1 && Sku->Name[NameLength] != 0; ++NameLength) {
    Image->Name[NameLength] = Sku->Name[NameLength];
  }
  Image->Name[NameLength] = 0;
  Image->EntryCount = Count;

  auto *Bytes = reinterpret_cast<uint8_t *>(Image);
  uint32_t Offset = static_cast<uint32_t>(DataStart);
  auto *Descriptor = reinterpret_cast<SkuHobEntry *>(Image + 1);
  for (ListEntry *Link = Sku->EntryList.ForwardLink; Link != &Sku->EntryList; Link = Link->ForwardLink) {
    ConfigEntry *Entry = EntryFromLink(Link);
    Descriptor->Signature = Entry->Signature;
    Descriptor->Version = Entry->Version;
    Descriptor->DataGuid = Entry->DataGuid;
    Descriptor->DataOffset = Offset;
    Descriptor->Size = Entry->Size;
    CopyMem(Bytes + Offset, Entry->Data, Entry->Size);
    ++Descriptor;
    Offset += Entry->Size;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OnEndOfPei(EFI_PEI_SERVICES_REF, EFI_PEI_NOTIFY_DESCRIPTOR *, void *) {
  const EFI_PEI_SERVICES_REF Services = GetPeiServicesRef();
  void *Ppi = nullptr;
  EFI_STATUS Status = (*Services)->LocatePpi(Services, &SkuConfigStorePpiGuid, 0, nullptr, &Ppi);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  auto *Interface = static_cast<SkuConfigStorePpi *>(Ppi);
  RebaseStore(Interface);
  SkuStoreHeader *Header = HeaderFromInterface(Interface);
  Status = BuildSkuHob(Services, DefaultSku(Header), &DefaultSkuHobGuid);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Header->CurrentSku == nullptr) {
    return EFI_SUCCESS;
  }
  return BuildSkuHob(Services, FindSkuById(Header, Header->CurrentSku->SkuId), &CurrentSkuHobGuid);
}

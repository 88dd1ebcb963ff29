// SKU records: lookups, creation with a made-up GUID, and the three SKU operations.
#include "platform/Cpu.h"
#include "platform/Memory.h"
#include "platform/PeiServices.h"
#include "store/StoreInternal.h"

namespace {

// Data1 and Data2 of every made-up GUID. CreateSku fills the rest from the SKU count and the time
// stamp counter.
constexpr uint32_t MadeUpGuidData1 = 0xD765D283;
constexpr uint16_t MadeUpGuidData2 = 0x8692;
constexpr uint32_t NameCharacters = SkuNameSize - 1;

// Four bytes, low byte first (written as one store).
void PutBytes32(uint8_t *Bytes, uint32_t Value) {
  Bytes[0] = static_cast<uint8_t>(Value);
  Bytes[1] = static_cast<uint8_t>(Value >> 8);
  Bytes[2] = static_cast<uint8_t>(Value >> 16);
  Bytes[3] = static_cast<uint8_t>(Value >> 24);
}

// Name and GUID of an existing SKU, each only when given. A GUID that changes changes the index.
__attribute__((noinline)) void UpdateSku(SkuStoreHeader *Header, SkuRecord *Sku, const EFI_GUID *SkuGuid,
                                         const char *Name) {
  if (Name != nullptr) {
    CopySkuName(Sku->Name, Name);
  }
  if (SkuGuid != nullptr && !SameGuid(Sku->SkuGuid, *SkuGuid)) {
    Sku->SkuGuid = *SkuGuid;
    ReindexSkuGuids(Header);
  }
}

// The first SKU with the id, when some SKU has the id and, if a GUID is given, this GUID as well;
// else null. No SKU before the first with the id has it, so the walk for the GUID begins there
// (and ends there, as a rule: that SKU has the GUID).
SkuRecord *SkuToUpdate(SkuStoreHeader *Header, uint32_t SkuId, const EFI_GUID *SkuGuid) {
  SkuRecord *First = FindSkuById(Header, SkuId);
  if (First == nullptr || SkuGuid == nullptr) {
    return First;
  }
  for (ListEntry *Link = &First->Link; Link != &Header->SkuList; Link = Link->ForwardLink) {
    const SkuRecord *Sku = SkuFromLink(Link);
    if (Sku->SkuId == SkuId && SameGuid(Sku->SkuGuid, *SkuGuid)) {
      return First;
    }
  }
  return nullptr;
}

// What DefineSku and SelectSku do to the store: the first SKU with the id updated when a SKU has
// the id (and the GUID, when one is given), else a new SKU. Null when it could not be allocated.
SkuRecord *DefineSkuRecord(SkuStoreHeader *Header, uint32_t SkuId, const EFI_GUID *SkuGuid, const char *Name) {
  // The first SKU with the id is updated, which need not be the one whose GUID matched.
  if (SkuRecord *Sku = SkuToUpdate(Header, SkuId, SkuGuid)) {
    UpdateSku(Header, Sku, SkuGuid, Name);
    return Sku;
  }
  return CreateSku(Header, GetPeiServicesRef(), SkuId, SkuGuid, Name);
}

}  // namespace

// Up to 15 characters, zeros after them; the 16th byte is never written.
void CopySkuName(char *Destination, const char *Source) {
  // Index carries on from the copy into the fill: "DEFAULT" is copied to 0 to 6 and zeros go to 7
  // to 14, so no tail of a longer earlier name remains. The closing zero at 15 relies on the
  // record having been zeroed when it was created.
  uint32_t Index = 0;
  for (; Index < NameCharacters && Source[Index] != 0; ++Index) {
    Destination[Index] = Source[Index];
  }
  for (; Index < NameCharacters; ++Index) {
    Destination[Index] = 0;
  }
}

SkuRecord *CreateSku(SkuStoreHeader *Header, EFI_PEI_SERVICES_REF Services, uint32_t SkuId, const EFI_GUID *SkuGuid,
                     const char *Name) {
  SkuRecord *Sku = nullptr;
  if (EFI_ERROR(AllocateWith(Services, sizeof(SkuRecord), reinterpret_cast<void **>(&Sku)))) {
    return nullptr;
  }
  *Sku = SkuRecord{};
  Sku->Signature = SkuStoreSignature;
  Sku->Version = SkuStoreVersion;
  Sku->SkuId = SkuId;
  if (Name != nullptr) {
    CopySkuName(Sku->Name, Name);
  }
  if (SkuGuid != nullptr) {
    Sku->SkuGuid = *SkuGuid;
  } else {
    const uint64_t Tsc = CpuReadTsc();
    Sku->SkuGuid.Data1 = MadeUpGuidData1;
    Sku->SkuGuid.Data2 = MadeUpGuidData2;
    Sku->SkuGuid.Data3 = static_cast<uint16_t>(Header->SkuCount);
    // Byte n is bits 8n+7:8n of the counter: the low word, then the high word, low byte first.
    PutBytes32(&Sku->SkuGuid.Data4[0], static_cast<uint32_t>(Tsc));
    PutBytes32(&Sku->SkuGuid.Data4[4], static_cast<uint32_t>(Tsc >> 32));
  }
  InitializeListHead(&Sku->EntryList);
  InsertTailList(&Header->SkuList, &Sku->Link);
  IndexSku(Header, Sku);
  ++Header->SkuCount;
  return Sku;
}

SkuRecord *FindOrCreateSku(SkuStoreHeader *Header, uint32_t SkuId) {
  SkuRecord *Sku = FindSkuById(Header, SkuId);
  return Sku != nullptr ? Sku : CreateSku(Header, GetPeiServicesRef(), SkuId, nullptr, nullptr);
}

EFI_STATUS EFIAPI DefineSku(SkuConfigStorePpi *This, uint32_t SkuId, const EFI_GUID *SkuGuid, const char *Name) {
  RebaseStore(This);
  return DefineSkuRecord(HeaderFromInterface(This), SkuId, SkuGuid, Name) != nullptr ? EFI_SUCCESS
                                                                                     : EFI_OUT_OF_RESOURCES;
}

EFI_STATUS EFIAPI GetSkuInfo(SkuConfigStorePpi *This, uint32_t SkuId, EFI_GUID *SkuGuid, char *Name) {
  RebaseStore(This);
  const SkuRecord *Sku = FindOrCreateSku(HeaderFromInterface(This), SkuId);
  if (Sku == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (Name != nullptr) {
    uint32_t Index = 0;
    do {
      Name[Index] = Sku->Name[Index];
    } while (Sku->Name[Index++] != 0 && Index < SkuNameSize);
  }
  if (SkuGuid != nullptr) {
    *SkuGuid = Sku->SkuGuid;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SelectSku(SkuConfigStorePpi *This, uint32_t SkuId, const EFI_GUID *SkuGuid, const char *Name) {
  RebaseStore(This);
  SkuStoreHeader *Header = HeaderFromInterface(This);
  SkuRecord *Sku = DefineSkuRecord(Header, SkuId, SkuGuid, Name);
  if (Sku == nullptr) {
    return EFI_OUT_OF_RESOURCES;  // CurrentSku stays as it was
  }
  Header->CurrentSku = Sku;
  return EFI_SUCCESS;
}

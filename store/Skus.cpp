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

// Name and GUID of an existing SKU, each only when given.
void UpdateSku(SkuRecord *Sku, const EFI_GUID *SkuGuid, const char *Name) {
  if (Name != nullptr) {
    CopySkuName(Sku->Name, Name);
  }
  if (SkuGuid != nullptr) {
    Sku->SkuGuid = *SkuGuid;
  }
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

// With a GUID, id and GUID must match in the same record. An id known only under another GUID
// therefore counts as absent, and DefineSku and SelectSku then add a second SKU with that id.
bool SkuExists(SkuStoreHeader *Header, uint32_t SkuId, const EFI_GUID *SkuGuid) {
  for (ListEntry *Link = Header->SkuList.ForwardLink; Link != &Header->SkuList; Link = Link->ForwardLink) {
    SkuRecord *Sku = SkuFromLink(Link);
    if (Sku->SkuId == SkuId && (SkuGuid == nullptr || GuidEqual(Sku->SkuGuid, *SkuGuid))) {
      return true;
    }
  }
  return false;
}

// New records go to the tail, so among SKUs that share an id this returns the oldest. Null when
// there is none.
SkuRecord *FindSkuById(SkuStoreHeader *Header, uint32_t SkuId) {
  for (ListEntry *Link = Header->SkuList.ForwardLink; Link != &Header->SkuList; Link = Link->ForwardLink) {
    SkuRecord *Sku = SkuFromLink(Link);
    if (Sku->SkuId == SkuId) {
      return Sku;
    }
  }
  return nullptr;
}

SkuRecord *FindSkuByGuid(SkuStoreHeader *Header, const EFI_GUID *SkuGuid) {
  for (ListEntry *Link = Header->SkuList.ForwardLink; Link != &Header->SkuList; Link = Link->ForwardLink) {
    SkuRecord *Sku = SkuFromLink(Link);
    if (GuidEqual(Sku->SkuGuid, *SkuGuid)) {
      return Sku;
    }
  }
  return nullptr;
}

EFI_STATUS CreateSku(SkuStoreHeader *Header, uint32_t SkuId, const EFI_GUID *SkuGuid, const char *Name,
                     SkuRecord **Created) {
  SkuRecord *Sku = nullptr;
  if (EFI_ERROR(PeiAllocatePool(sizeof(SkuRecord), reinterpret_cast<void **>(&Sku)))) {
    return EFI_OUT_OF_RESOURCES;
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
    // The count before this SKU is added, cut to 16 bits: the first SKU created after the default
    // one gets 1.
    Sku->SkuGuid.Data3 = static_cast<uint16_t>(Header->SkuCount);
    // Byte n is bits 8n+7:8n of the counter: the low word, then the high word, low byte first.
    PutBytes32(&Sku->SkuGuid.Data4[0], static_cast<uint32_t>(Tsc));
    PutBytes32(&Sku->SkuGuid.Data4[4], static_cast<uint32_t>(Tsc >> 32));
  }
  // Walks end on coming back to the head, so the head must point at itself before the record can
  // be reached; the null links of a fresh record would not end one.
  InitializeListHead(&Sku->EntryList);
  InsertTailList(&Header->SkuList, &Sku->Link);
  ++Header->SkuCount;
  if (Created != nullptr) {
    *Created = Sku;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DefineSku(SkuConfigStorePpi *This, uint32_t SkuId, const EFI_GUID *SkuGuid, const char *Name) {
  // Must come before any link is followed: after a heap move the links still hold old addresses.
  RebaseStore(This);
  SkuStoreHeader *Header = HeaderFromInterface(This);
  if (SkuExists(Header, SkuId, SkuGuid)) {
    // The first SKU with the id is updated, which need not be the one whose GUID matched.
    UpdateSku(FindSkuById(Header, SkuId), SkuGuid, Name);
    return EFI_SUCCESS;
  }
  return CreateSku(Header, SkuId, SkuGuid, Name, nullptr);
}

// Asking for an unknown id creates that SKU, so this lookup can change the store and can fail for
// lack of memory.
EFI_STATUS EFIAPI GetSkuInfo(SkuConfigStorePpi *This, uint32_t SkuId, EFI_GUID *SkuGuid, char *Name) {
  RebaseStore(This);
  SkuStoreHeader *Header = HeaderFromInterface(This);
  SkuRecord *Sku = nullptr;
  EFI_STATUS Status = FindOrCreateSku(Header, SkuId, &Sku);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Name != nullptr) {
    uint32_t Index = 0;
    // Copies up to and including the zero, at most 16 bytes: "DEFAULT" writes 8 and leaves the
    // rest of the caller's buffer as it was. The caller must have room for SkuNameSize bytes.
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
  SkuRecord *Sku = nullptr;
  if (SkuExists(Header, SkuId, SkuGuid)) {
    // Cannot be null, since SkuExists has just found a record with this id.
    Sku = FindSkuById(Header, SkuId);
    UpdateSku(Sku, SkuGuid, Name);
  } else {
    EFI_STATUS Status = CreateSku(Header, SkuId, SkuGuid, Name, &Sku);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  // Reached only with a record in hand, so a failed creation keeps the earlier selection.
  Header->CurrentSku = Sku;
  return EFI_SUCCESS;
}

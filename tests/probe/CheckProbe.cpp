// A module for the tests of peisim check: at its dispatch it makes one of each mistake a board's
// modules could make past the build's checks, so that check has something to name.
#include "BoardSettingsBlocks.h"
#include "ChipsetHookBlock.h"
#include "Guids.h"
#include "LinkConfigBlock.h"
#include "SkuConfigStorePpi.h"
#include "platform/Memory.h"
#include "platform/Pcd.h"
#include "platform/PeiServices.h"

namespace {

constexpr uint32_t StonegardenSku = 0x32;  // a board's SKU that has a ChipsetHookBlock of its own
constexpr uint32_t QuillhavenSku = 0x34;   // gets a LinkConfigBlock whose operations go wrong
constexpr uint32_t UnownedSku = 0x77;      // no board of the list has it
constexpr uint32_t U32Token = 8;           // set as a u16 below

EFI_STATUS EFIAPI Hook(void *) {
  return EFI_SUCCESS;
}

constexpr ChipsetHookBlock SecondHooks = {ChipsetHookBlockSignature, BlockVersion, &Hook, &Hook};

// Link operations that fail, hand out more links than a table has and a short table of no whole records.
constexpr LinkWideRecord NineLinks[9] = {};
constexpr uint8_t ShortTableBytes[20] = {};

EFI_STATUS EFIAPI FailingOverride(void *) {
  return EFI_DEVICE_ERROR;
}
EFI_STATUS EFIAPI NineLinkTables(uint8_t, uint8_t, const LinkWideRecord **LinkWide, uint32_t *LinkWideSize,
                                 const PerLaneRecord **PerLane, uint32_t *PerLaneSize) {
  *LinkWide = NineLinks;
  *LinkWideSize = sizeof NineLinks;
  *PerLane = nullptr;
  *PerLaneSize = 0;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI RaggedShortTable(const ShortLinkRecord **Table, uint32_t *Size) {
  *Table = reinterpret_cast<const ShortLinkRecord *>(ShortTableBytes);
  *Size = sizeof ShortTableBytes;
  return EFI_SUCCESS;
}
constexpr LinkConfigBlock WrongLinks = {LinkConfigBlockSignature, BlockVersion,     &FailingOverride, nullptr,
                                        &NineLinkTables,          &RaggedShortTable};

// A GPIO list whose twenty slots all hold a register: no end marker.
constexpr GpioInitBlock EndlessGpio = [] {
  GpioInitBlock B{GpioInitBlockSignature, BlockVersion, {}};
  for (uint32_t I = 0; I < GpioEntryCount; ++I) {
    B.Entries[I] = {0x600 + 4 * I, I};
  }
  return B;
}();

// A strap table longer than any consumer reads, without its end entry.
struct LongStrapTable {
  StrapEntry Entries[80];
};
constexpr LongStrapTable EndlessStraps = [] {
  LongStrapTable T{};
  for (uint32_t I = 0; I < 80; ++I) {
    T.Entries[I] = {static_cast<uint8_t>(UnownedSku), 0, static_cast<uint8_t>(I % 32), 1, 1};
  }
  return T;
}();
constinit const StrapTableBlock EndlessStrapBlock = {StrapTableBlockSignature, BlockVersion, EndlessStraps.Entries};

EFI_STATUS EFIAPI MakeMistakes(EFI_PEI_FILE_HANDLE, EFI_PEI_SERVICES_REF) {
  const PCD_PPI *Pcd = nullptr;
  if (LocatePcdPpi(&Pcd) == EFI_SUCCESS) {
    PcdSet16(Pcd, U32Token, 1);  // refused: the token is 32-bit
  }
  SkuConfigStorePpi *Store = nullptr;
  EFI_STATUS Status = PeiLocate(SkuConfigStorePpiGuid, &Store);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Store->AddData(Store, StonegardenSku, &ChipsetHookBlockGuid, &SecondHooks, sizeof SecondHooks);
  Store->AddData(Store, QuillhavenSku, &LinkConfigBlockGuid, &WrongLinks, sizeof WrongLinks);
  Store->AddData(Store, UnownedSku, &GpioInitBlockGuid, &EndlessGpio, sizeof EndlessGpio);
  Store->AddData(Store, UnownedSku, &StrapTableBlockGuid, &EndlessStrapBlock, sizeof EndlessStrapBlock);
  // A current-SKU HOB too short for the image header, which the reader refuses.
  void *Hob = nullptr;
  if (PeiCreateHob(EFI_HOB_TYPE_GUID_EXTENSION, sizeof(EFI_HOB_GUID_TYPE) + 16, &Hob) == EFI_SUCCESS) {
    auto *Guid = static_cast<EFI_HOB_GUID_TYPE *>(Hob);
    Guid->Name = CurrentSkuHobGuid;
    ZeroMem(Guid + 1, 16);
  }
  return EFI_SUCCESS;
}

}  // namespace

PEI_MODULE_ENTRY_POINT(MakeMistakes)

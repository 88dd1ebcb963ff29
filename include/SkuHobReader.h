// The C++ face of the consumer kit's validating reader (BoardConfigPei/SkuHob.h) for the host,
// peisim, the bare-metal image and the tests: the same checks, the same faults and offsets, handed
// out in this tree's own types (EFI_GUID, SkuHobImage). It needs no allocation and no library.
#pragma once

#include "BoardConfigPei/SkuHob.h"
#include "BoardSettingsBlocks.h"
#include "ChipsetHookBlock.h"
#include "LinkConfigBlock.h"
#include "PiPei.h"
#include "SkuHob.h"

// The kit's layouts are this tree's, field for field.
static_assert(sizeof(BCP_GUID) == sizeof(EFI_GUID) && sizeof(BCP_SKU_HOB_IMAGE) == sizeof(SkuHobImage) &&
              sizeof(BCP_SKU_HOB_ENTRY) == sizeof(SkuHobEntry));
static_assert(offsetof(BCP_SKU_HOB_IMAGE, HobGuid) == offsetof(SkuHobImage, HobGuid) &&
              offsetof(BCP_SKU_HOB_IMAGE, TotalSize) == offsetof(SkuHobImage, TotalSize) &&
              offsetof(BCP_SKU_HOB_IMAGE, SkuId) == offsetof(SkuHobImage, SkuId) &&
              offsetof(BCP_SKU_HOB_IMAGE, SkuGuid) == offsetof(SkuHobImage, SkuGuid) &&
              offsetof(BCP_SKU_HOB_IMAGE, Name) == offsetof(SkuHobImage, Name) &&
              offsetof(BCP_SKU_HOB_IMAGE, EntryCount) == offsetof(SkuHobImage, EntryCount));
static_assert(offsetof(BCP_SKU_HOB_ENTRY, DataGuid) == offsetof(SkuHobEntry, DataGuid) &&
              offsetof(BCP_SKU_HOB_ENTRY, DataOffset) == offsetof(SkuHobEntry, DataOffset) &&
              offsetof(BCP_SKU_HOB_ENTRY, Size) == offsetof(SkuHobEntry, Size));
static_assert(BCP_SKU_HOB_ENTRY_SIGNATURE == SkuHobEntrySignature && BCP_SKU_HOB_ENTRY_VERSION == SkuHobEntryVersion);
static_assert(BCP_SKU_HOB_SIGNATURE == SkuHobSignature && BCP_SKU_HOB_VERSION == SkuHobVersion &&
              BCP_GUID_HOB_HEADER_SIZE == SkuHobGuidHeaderSize &&
              BCP_HOB_TYPE_GUID_EXTENSION == EFI_HOB_TYPE_GUID_EXTENSION);
static_assert(sizeof(BCP_GPIO_INIT_BLOCK) == sizeof(GpioInitBlock) &&
              sizeof(BCP_CLOCK_GEN_BLOCK) == sizeof(ClockGenBlock) &&
              sizeof(BCP_PCD_HOOK_BLOCK) == sizeof(PcdHookBlock) &&
              sizeof(BCP_STRAP_TABLE_BLOCK) == sizeof(StrapTableBlock) &&
              sizeof(BCP_CHIPSET_HOOK_BLOCK) == sizeof(ChipsetHookBlock) &&
              sizeof(BCP_LINK_CONFIG_BLOCK) == sizeof(LinkConfigBlock) &&
              sizeof(BCP_STRAP_ENTRY) == sizeof(StrapEntry));
static_assert(offsetof(BCP_PCD_HOOK_BLOCK, Hook) == offsetof(PcdHookBlock, Hook) &&
              offsetof(BCP_STRAP_TABLE_BLOCK, Table) == offsetof(StrapTableBlock, Table) &&
              offsetof(BCP_CHIPSET_HOOK_BLOCK, LateHook) == offsetof(ChipsetHookBlock, LateHook) &&
              offsetof(BCP_LINK_CONFIG_BLOCK, GetShortLinkTable) == offsetof(LinkConfigBlock, GetShortLinkTable) &&
              offsetof(BCP_CLOCK_GEN_BLOCK, ClockBytes) == offsetof(ClockGenBlock, ClockBytes));
static_assert(BCP_GPIO_INIT_BLOCK_SIGNATURE == GpioInitBlockSignature &&
              BCP_CLOCK_GEN_BLOCK_SIGNATURE == ClockGenBlockSignature &&
              BCP_PCD_HOOK_BLOCK_SIGNATURE == PcdHookBlockSignature &&
              BCP_STRAP_TABLE_BLOCK_SIGNATURE == StrapTableBlockSignature &&
              BCP_CHIPSET_HOOK_BLOCK_SIGNATURE == ChipsetHookBlockSignature &&
              BCP_LINK_CONFIG_BLOCK_SIGNATURE == LinkConfigBlockSignature && BCP_GPIO_LIST_END == GpioListEnd &&
              BCP_GPIO_ENTRY_COUNT == GpioEntryCount && BCP_STRAP_TABLE_END == StrapTableEnd);

// The kit's faults, under this tree's names.
enum class SkuHobFault : uint32_t {
  None = BCP_SKU_HOB_FAULT_NONE,
  NoBuffer = BCP_SKU_HOB_FAULT_NO_BUFFER,
  HobTooShort = BCP_SKU_HOB_FAULT_HOB_TOO_SHORT,
  NotGuidHob = BCP_SKU_HOB_FAULT_NOT_GUID_HOB,
  HobLengthInvalid = BCP_SKU_HOB_FAULT_HOB_LENGTH_INVALID,
  ImageTooShort = BCP_SKU_HOB_FAULT_IMAGE_TOO_SHORT,
  BadSignature = BCP_SKU_HOB_FAULT_BAD_SIGNATURE,
  BadVersion = BCP_SKU_HOB_FAULT_BAD_VERSION,
  HobGuidMismatch = BCP_SKU_HOB_FAULT_HOB_GUID_MISMATCH,
  TotalSizeInvalid = BCP_SKU_HOB_FAULT_TOTAL_SIZE_INVALID,
  NameNotTerminated = BCP_SKU_HOB_FAULT_NAME_NOT_TERMINATED,
  EntriesOutside = BCP_SKU_HOB_FAULT_ENTRIES_OUTSIDE,
  EntryBadSignature = BCP_SKU_HOB_FAULT_ENTRY_BAD_SIGNATURE,
  BlockOutside = BCP_SKU_HOB_FAULT_BLOCK_OUTSIDE,
  BlockMisplaced = BCP_SKU_HOB_FAULT_BLOCK_MISPLACED,
  BytesAfterBlocks = BCP_SKU_HOB_FAULT_BYTES_AFTER_BLOCKS,
};

inline const char *SkuHobFaultText(SkuHobFault Fault) {
  return BcpSkuHobFaultText(static_cast<BCP_SKU_HOB_FAULT>(Fault));
}

inline EFI_GUID ToEfiGuid(const BCP_GUID &Guid) {
  EFI_GUID Out;
  __builtin_memcpy(&Out, &Guid, sizeof Out);
  return Out;
}

struct SkuHobEntryView {
  uint32_t Index;
  EFI_GUID DataGuid;
  uint32_t DataOffset;  // from the first byte of the image
  uint32_t Size;
  const uint8_t *Data;  // inside the buffer given to Open
};

class SkuHobReader {
 public:
  // Validates the HOB. EFI_SUCCESS, or EFI_INVALID_PARAMETER with Fault(), FaultOffset() (from the
  // first byte of the HOB) and FaultEntry() telling what is wrong and where.
  EFI_STATUS Open(const void *Hob, uint32_t Length) {
    const BCP_STATUS Status = BcpSkuHobOpen(&Reader_, Hob, Length);
    // The name and header, once the HOB was long enough to hold them.
    HobName_ = {};
    Header_ = {};
    if (Status == BCP_SUCCESS || Reader_.Fault >= BCP_SKU_HOB_FAULT_BAD_SIGNATURE) {
      HobName_ = ToEfiGuid(Reader_.HobName);
      __builtin_memcpy(&Header_, &Reader_.Header, sizeof Header_);
    }
    return Status;
  }

  bool Valid() const { return Reader_.Valid != 0; }
  SkuHobFault Fault() const { return static_cast<SkuHobFault>(Reader_.Fault); }
  uint32_t FaultOffset() const { return Reader_.FaultOffset; }
  uint32_t FaultEntry() const { return Reader_.FaultEntry; }
  // Whether FaultEntry() names the descriptor the fault lies in.
  bool FaultNamesEntry() const { return BcpSkuHobFaultNamesEntry(Reader_.Fault) != 0; }

  // Valid only after Open succeeded.
  const EFI_GUID &HobName() const { return HobName_; }
  const SkuHobImage &Header() const { return Header_; }
  uint32_t EntryCount() const { return BcpSkuHobEntryCount(&Reader_); }

  // EFI_SUCCESS with the entry, EFI_NOT_FOUND past the last one or on an image not opened.
  EFI_STATUS GetEntry(uint32_t Index, SkuHobEntryView *Out) const {
    BCP_SKU_HOB_ENTRY_VIEW View;
    if (Out == nullptr || BcpSkuHobGetEntry(&Reader_, Index, &View) != BCP_SUCCESS) {
      return EFI_NOT_FOUND;
    }
    *Out = {View.Index, ToEfiGuid(View.DataGuid), View.DataOffset, View.Size, View.Data};
    return EFI_SUCCESS;
  }

  // The kit's reader itself, for code that reads on with the kit's functions.
  const BCP_SKU_HOB_READER &Kit() const { return Reader_; }

 private:
  BCP_SKU_HOB_READER Reader_{};
  EFI_GUID HobName_{};
  SkuHobImage Header_{};
};

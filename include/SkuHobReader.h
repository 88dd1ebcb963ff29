// A validating reader of published SKU images for the phases that receive the HOBs. It needs no
// allocation and no library; given the bytes of a GUID HOB and their length it checks everything
// before it hands out anything, and it never reads outside the bytes it was given.
#pragma once

#include "PiPei.h"
#include "SkuHob.h"

enum class SkuHobFault : uint32_t {
  None = 0,
  NoBuffer,           // null buffer
  HobTooShort,        // fewer bytes than a GUID HOB header
  NotGuidHob,         // HOB type is not EFI_HOB_TYPE_GUID_EXTENSION
  HobLengthInvalid,   // HOB length below the GUID header or beyond the bytes given
  ImageTooShort,      // the HOB's data cannot hold the image's fixed part
  BadSignature,       // not "MSKH"
  BadVersion,         // not 1
  HobGuidMismatch,    // HobGuid differs from the HOB's name
  TotalSizeInvalid,   // TotalSize below the fixed part or not what the HOB length implies
  NameNotTerminated,  // no zero among the 16 name bytes
  EntriesOutside,     // the descriptor table does not fit inside TotalSize
  EntryBadSignature,  // a descriptor without "SKUD" / version 1
  BlockOutside,       // a block that does not lie in the data area of the image
  BlockMisplaced,     // a block that overlaps the one before it or leaves a gap before it
  BytesAfterBlocks,   // TotalSize leaves bytes after the last block
};

// A name for each fault, for messages.
constexpr const char *SkuHobFaultText(SkuHobFault Fault) {
  switch (Fault) {
    case SkuHobFault::None:
      return "no fault";
    case SkuHobFault::NoBuffer:
      return "no buffer given";
    case SkuHobFault::HobTooShort:
      return "shorter than a GUID HOB header (24 bytes)";
    case SkuHobFault::NotGuidHob:
      return "HOB type is not a GUID extension (4)";
    case SkuHobFault::HobLengthInvalid:
      return "HOB length is below 24 or beyond the bytes given";
    case SkuHobFault::ImageTooShort:
      return "HOB data is shorter than the 68-byte image header";
    case SkuHobFault::BadSignature:
      return "image signature is not \"MSKH\"";
    case SkuHobFault::BadVersion:
      return "image version is not 1";
    case SkuHobFault::HobGuidMismatch:
      return "image HobGuid differs from the HOB name";
    case SkuHobFault::TotalSizeInvalid:
      return "TotalSize does not match the HOB length";
    case SkuHobFault::NameNotTerminated:
      return "SKU name has no terminating zero in its 16 bytes";
    case SkuHobFault::EntriesOutside:
      return "entry descriptors extend beyond TotalSize";
    case SkuHobFault::EntryBadSignature:
      return "entry descriptor signature is not \"SKUD\" version 1";
    case SkuHobFault::BlockOutside:
      return "entry block lies outside the image's data area";
    case SkuHobFault::BlockMisplaced:
      return "entry block does not start where the previous block ends (overlap or gap)";
    case SkuHobFault::BytesAfterBlocks:
      return "TotalSize leaves bytes after the last block";
  }
  return "unknown fault";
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
    Valid_ = false;
    Bytes_ = static_cast<const uint8_t *>(Hob);
    Length_ = Length;
    FaultEntry_ = 0;
    if (Hob == nullptr) {
      return Fail(SkuHobFault::NoBuffer, 0);
    }
    if (Length < SkuHobGuidHeaderSize) {
      return Fail(SkuHobFault::HobTooShort, 0);
    }
    if (Read16(0) != EFI_HOB_TYPE_GUID_EXTENSION) {
      return Fail(SkuHobFault::NotGuidHob, 0);
    }
    const uint32_t HobLength = Read16(2);
    if (HobLength < SkuHobGuidHeaderSize || HobLength > Length) {
      return Fail(SkuHobFault::HobLengthInvalid, 2);
    }
    const uint32_t Room = HobLength - SkuHobGuidHeaderSize;
    if (Room < sizeof(SkuHobImage)) {
      return Fail(SkuHobFault::ImageTooShort, SkuHobGuidHeaderSize);
    }
    __builtin_memcpy(&Header_, Bytes_ + SkuHobGuidHeaderSize, sizeof(Header_));
    __builtin_memcpy(&HobName_, Bytes_ + 8, sizeof(HobName_));
    if (Header_.Signature != SkuHobSignature) {
      return Fail(SkuHobFault::BadSignature, ImageOffset(offsetof(SkuHobImage, Signature)));
    }
    if (Header_.Version != SkuHobVersion) {
      return Fail(SkuHobFault::BadVersion, ImageOffset(offsetof(SkuHobImage, Version)));
    }
    if (!GuidEqual(Header_.HobGuid, HobName_)) {
      return Fail(SkuHobFault::HobGuidMismatch, ImageOffset(offsetof(SkuHobImage, HobGuid)));
    }
    // The HOB length is the image size plus the header, rounded up to 8 by the producer.
    if (Header_.TotalSize < sizeof(SkuHobImage) || Header_.TotalSize > Room || Room - Header_.TotalSize >= 8) {
      return Fail(SkuHobFault::TotalSizeInvalid, ImageOffset(offsetof(SkuHobImage, TotalSize)));
    }
    bool Terminated = false;
    for (uint32_t I = 0; I < sizeof(Header_.Name); ++I) {
      Terminated = Terminated || Header_.Name[I] == 0;
    }
    if (!Terminated) {
      return Fail(SkuHobFault::NameNotTerminated, ImageOffset(offsetof(SkuHobImage, Name)));
    }
    const uint64_t DataStart = sizeof(SkuHobImage) + static_cast<uint64_t>(sizeof(SkuHobEntry)) * Header_.EntryCount;
    if (DataStart > Header_.TotalSize) {
      return Fail(SkuHobFault::EntriesOutside, ImageOffset(offsetof(SkuHobImage, EntryCount)));
    }
    // The blocks follow the descriptors one after another, in descriptor order, with no gaps.
    uint64_t NextBlock = DataStart;
    for (uint32_t I = 0; I < Header_.EntryCount; ++I) {
      const uint32_t At = EntryOffset(I);
      SkuHobEntry Entry;
      __builtin_memcpy(&Entry, Bytes_ + SkuHobGuidHeaderSize + At, sizeof(Entry));
      FaultEntry_ = I;
      if (Entry.Signature != Signature32('S', 'K', 'U', 'D') || Entry.Version != 1) {
        return Fail(SkuHobFault::EntryBadSignature, ImageOffset(At));
      }
      if ((Entry.DataOffset >> 32) != 0 || Entry.DataOffset < DataStart ||
          Entry.DataOffset + Entry.Size > Header_.TotalSize) {
        return Fail(SkuHobFault::BlockOutside, ImageOffset(At + offsetof(SkuHobEntry, DataOffset)));
      }
      if (Entry.DataOffset != NextBlock) {
        return Fail(SkuHobFault::BlockMisplaced, ImageOffset(At + offsetof(SkuHobEntry, DataOffset)));
      }
      NextBlock += Entry.Size;
    }
    FaultEntry_ = 0;
    if (NextBlock != Header_.TotalSize) {
      return Fail(SkuHobFault::BytesAfterBlocks, ImageOffset(offsetof(SkuHobImage, TotalSize)));
    }
    Fault_ = SkuHobFault::None;
    FaultOffset_ = 0;
    Valid_ = true;
    return EFI_SUCCESS;
  }

  bool Valid() const { return Valid_; }
  SkuHobFault Fault() const { return Fault_; }
  uint32_t FaultOffset() const { return FaultOffset_; }
  uint32_t FaultEntry() const { return FaultEntry_; }

  // Valid only after Open succeeded.
  const EFI_GUID &HobName() const { return HobName_; }
  const SkuHobImage &Header() const { return Header_; }
  uint32_t EntryCount() const { return Valid_ ? Header_.EntryCount : 0; }

  // EFI_SUCCESS with the entry, EFI_NOT_FOUND past the last one or on an image not opened.
  EFI_STATUS GetEntry(uint32_t Index, SkuHobEntryView *Out) const {
    if (!Valid_ || Out == nullptr || Index >= Header_.EntryCount) {
      return EFI_NOT_FOUND;
    }
    SkuHobEntry Entry;
    __builtin_memcpy(&Entry, Bytes_ + SkuHobGuidHeaderSize + EntryOffset(Index), sizeof(Entry));
    Out->Index = Index;
    Out->DataGuid = Entry.DataGuid;
    Out->DataOffset = static_cast<uint32_t>(Entry.DataOffset);
    Out->Size = Entry.Size;
    Out->Data = Bytes_ + SkuHobGuidHeaderSize + Out->DataOffset;
    return EFI_SUCCESS;
  }

 private:
  uint16_t Read16(uint32_t At) const {
    uint16_t Value;
    __builtin_memcpy(&Value, Bytes_ + At, sizeof(Value));
    return Value;
  }
  static uint32_t EntryOffset(uint32_t Index) {
    return static_cast<uint32_t>(sizeof(SkuHobImage) + sizeof(SkuHobEntry) * Index);
  }
  static uint32_t ImageOffset(uint32_t At) { return SkuHobGuidHeaderSize + At; }
  EFI_STATUS Fail(SkuHobFault Fault, uint32_t Offset) {
    Fault_ = Fault;
    FaultOffset_ = Offset;
    return EFI_INVALID_PARAMETER;
  }

  const uint8_t *Bytes_ = nullptr;
  uint32_t Length_ = 0;
  bool Valid_ = false;
  SkuHobFault Fault_ = SkuHobFault::None;
  uint32_t FaultOffset_ = 0;
  uint32_t FaultEntry_ = 0;
  EFI_GUID HobName_{};
  SkuHobImage Header_{};
};

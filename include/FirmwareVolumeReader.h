// A validating reader of PI firmware volumes, for the cores that dispatch from a volume and the
// tools that show one. It needs no allocation and no library; Open checks the whole volume (header,
// block map, every file, every section, every dependency expression) before it hands out anything,
// in time that grows with the volume's size (its files' names through a sorted index), and it never
// reads outside the bytes it was given. A refusal names the fault and the byte offset from the
// volume's first byte.
#pragma once

#include "PiFirmwareVolume.h"

// The most files a volume may hold, pad files aside (each name is checked once against the others).
inline constexpr uint32_t FvMaxFiles = 4096;
// The largest volume the hosts and tools take: a whole flash part. The board layer's is tens of KiB.
inline constexpr uint32_t FvLargestVolume = 16u << 20;

enum class FvFault : uint32_t {
  None = 0,
  NoBuffer,               // null buffer
  HeaderTooShort,         // fewer bytes than a volume header with a one-entry block map
  BadSignature,           // not "_FVH"
  UnknownFileSystem,      // neither the FFS2 nor the FFS3 file system
  BadRevision,            // not 2
  VolumeTruncated,        // FvLength runs past the bytes given; the offset is where they end
  LengthInvalid,          // FvLength below the header or beyond 32 bits
  HeaderLengthInvalid,    // odd, shorter than the header and block map, or beyond FvLength
  BadHeaderChecksum,      // the header's 16-bit words do not sum to 0
  BlockMapInvalid,        // an entry with a zero count or length, or no {0, 0} ending at HeaderLength
  BlockMapMismatch,       // the blocks do not add up to FvLength
  ExtHeaderInvalid,       // the extended header is misplaced, too short or beyond the volume
  FileSizeInvalid,        // a file smaller than its header
  FileBeyondVolume,       // a file runs past the volume's end
  FileOverlap,            // a file's size runs over the header of the file after it
  FileHeaderChecksum,     // the header's bytes do not sum to 0
  FileChecksum,           // not 0xAA, or the data's sum with FFS_ATTRIB_CHECKSUM
  FileStateInvalid,       // not a file with its header and data valid
  FileTypeInvalid,        // type 0
  FileAttributesInvalid,  // a reserved bit, or a large file in an FFS2 volume
  FileMisaligned,         // the data are not at the alignment the attributes ask for, or it exceeds the volume's
  FileNameTwice,          // two files of one name (pad files aside)
  TooManyFiles,           // more than FvMaxFiles files (pad files aside)
  FreeSpaceNotErased,     // a byte after the last file that is not the erased value
  SectionTooShort,        // bytes left in the file too few for a section header, or a size below its header
  SectionBeyondFile,      // a section runs past its file's end
  SectionTypeUnknown,     // not a section type of the PI architecture
  SectionTwice,           // a second DEPEX or image section in one file
  PeimWithoutImage,       // a PEIM with no TE or PE32 section
  ImageHeaderInvalid,     // a TE section without "VZ" and its header, a PE32 section without "MZ"
  UiNameInvalid,          // a name of odd length or without its terminating NUL
  VersionTooShort,        // a version section without its build number
  DepexOpcodeUnknown,     // an opcode that is not one of the PEI opcodes
  DepexPushCutShort,      // a PUSH without the whole 16-byte GUID
  DepexStackUnderflow,    // AND, OR or NOT without their operands
  DepexTooDeep,           // more values stacked than an evaluator holds
  DepexNoEnd,             // the expression ends without END
  DepexNotOneValue,       // END leaves no value or more than one
  DepexBytesAfterEnd,     // bytes after END
};

struct FvFaultName {
  FvFault Fault;
  const char *Text;
};
// Each fault's words, in the order of FvFault (checked below).
inline constexpr FvFaultName FvFaultNames[] = {
    {FvFault::None, "no fault"},
    {FvFault::NoBuffer, "no buffer given"},
    {FvFault::HeaderTooShort, "shorter than a volume header with its block map (72 bytes)"},
    {FvFault::BadSignature, "volume signature is not \"_FVH\""},
    {FvFault::UnknownFileSystem, "file system GUID is neither FFS2 nor FFS3"},
    {FvFault::BadRevision, "volume header revision is not 2"},
    {FvFault::VolumeTruncated, "volume is cut short: FvLength runs past the end of the bytes"},
    {FvFault::LengthInvalid, "FvLength is below the header length or beyond 4 GiB"},
    {FvFault::HeaderLengthInvalid, "HeaderLength is odd, shorter than the header and block map, or beyond FvLength"},
    {FvFault::BadHeaderChecksum, "volume header checksum does not sum to 0"},
    {FvFault::BlockMapInvalid,
     "block map entry with a zero count or length, or no {0, 0} entry ending at HeaderLength"},
    {FvFault::BlockMapMismatch, "block map does not add up to FvLength"},
    {FvFault::ExtHeaderInvalid, "extended header is misplaced, shorter than 20 bytes or beyond the volume"},
    {FvFault::FileSizeInvalid, "file size is smaller than its header"},
    {FvFault::FileBeyondVolume, "file runs past the end of the volume"},
    {FvFault::FileOverlap, "file size runs over the header of the next file"},
    {FvFault::FileHeaderChecksum, "file header checksum does not sum to 0"},
    {FvFault::FileChecksum, "file checksum is wrong (0xAA, or the data's sum with the checksum attribute)"},
    {FvFault::FileStateInvalid, "file state is not header and data valid"},
    {FvFault::FileTypeInvalid, "file type is 0"},
    {FvFault::FileAttributesInvalid, "file attributes have a reserved bit, or a large file in an FFS2 volume"},
    {FvFault::FileMisaligned, "file data are not at their alignment, or it exceeds the volume's"},
    {FvFault::FileNameTwice, "a second file of the same name"},
    {FvFault::TooManyFiles, "more than 4096 files (pad files aside)"},
    {FvFault::FreeSpaceNotErased, "byte in the free space after the last file is not erased"},
    {FvFault::SectionTooShort, "section is shorter than its header"},
    {FvFault::SectionBeyondFile, "section runs past the end of its file"},
    {FvFault::SectionTypeUnknown, "section type is unknown"},
    {FvFault::SectionTwice, "second DEPEX or image section in one file"},
    {FvFault::PeimWithoutImage, "PEIM has no TE or PE32 section"},
    {FvFault::ImageHeaderInvalid, "image section does not begin with a TE (\"VZ\") or PE32 (\"MZ\") header"},
    {FvFault::UiNameInvalid, "user-interface name has an odd length or no terminating NUL"},
    {FvFault::VersionTooShort, "version section has no build number"},
    {FvFault::DepexOpcodeUnknown, "DEPEX opcode is not a PEI opcode"},
    {FvFault::DepexPushCutShort, "DEPEX PUSH is cut short of its 16-byte GUID"},
    {FvFault::DepexStackUnderflow, "DEPEX AND, OR or NOT lacks its operands"},
    {FvFault::DepexTooDeep, "DEPEX stacks more than 32 values"},
    {FvFault::DepexNoEnd, "DEPEX ends without END"},
    {FvFault::DepexNotOneValue, "DEPEX END does not leave exactly one value"},
    {FvFault::DepexBytesAfterEnd, "DEPEX has bytes after END"},
};

constexpr bool FvFaultNamesInOrder() {
  for (uint32_t I = 0; I < sizeof(FvFaultNames) / sizeof(FvFaultNames[0]); ++I) {
    if (static_cast<uint32_t>(FvFaultNames[I].Fault) != I) {
      return false;
    }
  }
  return sizeof(FvFaultNames) / sizeof(FvFaultNames[0]) == static_cast<uint32_t>(FvFault::DepexBytesAfterEnd) + 1;
}
static_assert(FvFaultNamesInOrder(), "every fault once, in the order of FvFault");

constexpr const char *FvFaultText(FvFault Fault) {
  const auto I = static_cast<uint32_t>(Fault);
  return I < sizeof(FvFaultNames) / sizeof(FvFaultNames[0]) ? FvFaultNames[I].Text : "unknown fault";
}

namespace fv_detail {
inline uint32_t Read16(const uint8_t *P) {
  return static_cast<uint32_t>(P[0]) | static_cast<uint32_t>(P[1]) << 8;
}
inline uint32_t Read24(const uint8_t *P) {
  return Read16(P) | static_cast<uint32_t>(P[2]) << 16;
}
inline uint32_t Read32(const uint8_t *P) {
  return Read24(P) | static_cast<uint32_t>(P[3]) << 24;
}
constexpr uint32_t AlignUp(uint32_t Value, uint32_t Alignment) {
  return (Value + Alignment - 1) & ~(Alignment - 1);
}

// The data alignment an FFS file's attributes ask for, as a power of two: codes 0 to 7 give 1, 16,
// 128, 512, 1K, 4K, 32K, 64K; with DATA_ALIGNMENT_2, 128K to 16M.
constexpr uint32_t FfsAlignmentShift(uint8_t Attributes) {
  constexpr uint8_t Shifts[8] = {0, 4, 7, 9, 10, 12, 15, 16};
  const uint32_t Code = (Attributes & FFS_ATTRIB_DATA_ALIGNMENT) >> 3;
  return (Attributes & FFS_ATTRIB_DATA_ALIGNMENT_2) != 0 ? 17 + Code : Shifts[Code];
}
}  // namespace fv_detail

// A dependency expression's outcome checked on its own; At is the offset of the fault inside the
// expression (its size for a missing END).
struct DepexCheck {
  FvFault Fault;
  uint32_t At;
};
inline constexpr uint32_t DepexMaxDepth = 32;

inline DepexCheck CheckDepex(const uint8_t *Depex, uint32_t Size) {
  uint32_t Depth = 0;
  for (uint32_t At = 0; At < Size;) {
    const uint32_t OpAt = At;
    const uint8_t Op = Depex[At];
    switch (Op) {
      case EFI_DEP_PUSH:
        if (Size - At < 17) {
          return {FvFault::DepexPushCutShort, At};
        }
        At += 17;
        ++Depth;
        break;
      case EFI_DEP_TRUE:
      case EFI_DEP_FALSE:
        ++At;
        ++Depth;
        break;
      case EFI_DEP_AND:
      case EFI_DEP_OR:
        if (Depth < 2) {
          return {FvFault::DepexStackUnderflow, At};
        }
        --Depth;
        ++At;
        break;
      case EFI_DEP_NOT:
        if (Depth < 1) {
          return {FvFault::DepexStackUnderflow, At};
        }
        ++At;
        break;
      case EFI_DEP_END:
        if (Depth != 1) {
          return {FvFault::DepexNotOneValue, At};
        }
        if (At + 1 != Size) {
          return {FvFault::DepexBytesAfterEnd, At + 1};
        }
        return {FvFault::None, 0};
      default:
        return {FvFault::DepexOpcodeUnknown, At};
    }
    if (Depth > DepexMaxDepth) {
      return {FvFault::DepexTooDeep, OpAt};
    }
  }
  return {FvFault::DepexNoEnd, Size};
}

// Evaluates an expression that CheckDepex accepted; IsInstalled(const EFI_GUID &) answers whether a
// PPI of that GUID is installed. A malformed expression is false: nothing dispatches on it.
template <typename Predicate>
bool EvaluateDepex(const uint8_t *Depex, uint32_t Size, Predicate &&IsInstalled) {
  if (Depex == nullptr || CheckDepex(Depex, Size).Fault != FvFault::None) {
    return false;
  }
  uint32_t Stack = 0;  // bit I is the value at depth I
  uint32_t Depth = 0;
  for (uint32_t At = 0;;) {
    const uint8_t Op = Depex[At];
    if (Op == EFI_DEP_END) {
      return (Stack & 1) != 0;
    }
    const uint32_t Top = Depth - 1;
    bool Value = false;
    switch (Op) {
      case EFI_DEP_PUSH: {
        EFI_GUID Guid{};
        __builtin_memcpy(&Guid, Depex + At + 1, sizeof(Guid));
        Value = IsInstalled(static_cast<const EFI_GUID &>(Guid));
        At += 17;
        ++Depth;
        break;
      }
      case EFI_DEP_TRUE:
      case EFI_DEP_FALSE:
        Value = Op == EFI_DEP_TRUE;
        ++At;
        ++Depth;
        break;
      case EFI_DEP_NOT:
        Value = ((Stack >> Top) & 1) == 0;
        ++At;
        break;
      default: {  // AND, OR
        const bool A = ((Stack >> (Top - 1)) & 1) != 0, B = ((Stack >> Top) & 1) != 0;
        Value = Op == EFI_DEP_AND ? (A && B) : (A || B);
        --Depth;
        ++At;
        break;
      }
    }
    const uint32_t Bit = 1u << (Depth - 1);
    Stack = Value ? (Stack | Bit) : (Stack & ~Bit);
  }
}

struct FvFileView {
  uint32_t Offset;      // of the file header, from the volume's first byte
  uint32_t HeaderSize;  // 24, or 32 for a large file
  uint32_t Size;        // header included
  EFI_GUID Name;
  uint8_t Type;
  uint8_t Attributes;
  const uint8_t *Data;  // after the header, inside the buffer given to Open
  uint32_t DataSize;
};

struct FvSectionView {
  uint32_t Offset;      // of the section header, from the volume's first byte
  uint32_t HeaderSize;  // 4, or 8 with the 32-bit size
  uint32_t Size;        // header included
  uint8_t Type;
  const uint8_t *Data;  // after the header
  uint32_t DataSize;
};

// The header of a GUID-defined section: the GUID names how its data are processed (compressed,
// signed); DataOffset counts from the section's first byte.
struct FvGuidedSectionView {
  EFI_GUID Guid;
  uint16_t DataOffset;
  uint16_t Attributes;
  const uint8_t *Data;  // at DataOffset
  uint32_t DataSize;
};

// Reads a GUID-defined section's header; false when the section is of another type, too short for
// its GUID, or its data offset lies before the header's end or beyond the section.
inline bool ReadGuidedSection(const FvSectionView &Section, FvGuidedSectionView *Guided) {
  using namespace fv_detail;
  constexpr uint32_t GuidedFields = sizeof(EFI_GUID) + 4;
  if (Guided == nullptr || Section.Type != EFI_SECTION_GUID_DEFINED || Section.DataSize < GuidedFields) {
    return false;
  }
  const uint32_t DataOffset = Read16(Section.Data + sizeof(EFI_GUID));
  if (DataOffset < Section.HeaderSize + GuidedFields || DataOffset > Section.Size) {
    return false;
  }
  __builtin_memcpy(&Guided->Guid, Section.Data, sizeof(EFI_GUID));
  Guided->DataOffset = static_cast<uint16_t>(DataOffset);
  Guided->Attributes = static_cast<uint16_t>(Read16(Section.Data + sizeof(EFI_GUID) + 2));
  Guided->Data = Section.Data - Section.HeaderSize + DataOffset;
  Guided->DataSize = Section.Size - DataOffset;
  return true;
}

// A section of an encapsulated section list of Size bytes (what a GUID-defined or compression
// section holds once processed): the one at At, 4-aligned after the one before. Offset counts from
// the list's first byte. False at the list's end or when the section's size does not fit the list.
inline bool SectionInList(const uint8_t *List, uint32_t Size, uint32_t At, FvSectionView *Section) {
  using namespace fv_detail;
  if (List == nullptr || Section == nullptr || At > Size || Size - At < sizeof(EFI_COMMON_SECTION_HEADER)) {
    return false;
  }
  const uint8_t *H = List + At;
  uint32_t HeaderSize = sizeof(EFI_COMMON_SECTION_HEADER), Length = Read24(H);
  if (Length == 0xFFFFFF) {
    HeaderSize = EFI_COMMON_SECTION_HEADER2_SIZE;
    if (Size - At < HeaderSize) {
      return false;
    }
    Length = Read32(H + 4);
  }
  if (Length < HeaderSize || Length > Size - At) {
    return false;
  }
  *Section = {At, HeaderSize, Length, H[3], H + HeaderSize, Length - HeaderSize};
  return true;
}

class FirmwareVolumeReader {
 public:
  // Validates the volume in Length bytes (bytes beyond FvLength are the caller's). EFI_SUCCESS, or
  // EFI_INVALID_PARAMETER with Fault(), FaultOffset() and FaultFile() (the offset of the file
  // concerned, 0 for the volume header) telling what is wrong and where.
  EFI_STATUS Open(const void *Volume, uint32_t Length) {
    Valid_ = false;
    Bytes_ = static_cast<const uint8_t *>(Volume);
    FaultFile_ = 0;
    FaultOther_ = 0;
    FileCount_ = 0;
    if (Volume == nullptr) {
      return Fail(FvFault::NoBuffer, 0);
    }
    EFI_STATUS Status = CheckHeader(Length);
    if (Status != EFI_SUCCESS) {
      return Status;
    }
    Status = CheckFiles();
    if (Status != EFI_SUCCESS) {
      return Status;
    }
    Fault_ = FvFault::None;
    FaultOffset_ = 0;
    Valid_ = true;
    return EFI_SUCCESS;
  }

  bool Valid() const { return Valid_; }
  FvFault Fault() const { return Fault_; }
  uint32_t FaultOffset() const { return FaultOffset_; }
  uint32_t FaultFile() const { return FaultFile_; }
  // For FileOverlap: the offset of the header the file runs over.
  uint32_t FaultOther() const { return FaultOther_; }

  // Valid only after Open succeeded.
  const EFI_FIRMWARE_VOLUME_HEADER &Header() const { return Header_; }
  uint32_t Length() const { return Length_; }
  uint8_t ErasedByte() const { return Erased_; }
  bool HasName() const { return HasName_; }
  const EFI_GUID &Name() const { return Name_; }
  uint32_t FirstFileOffset() const { return FirstFile_; }
  uint32_t FreeSpaceOffset() const { return FreeSpace_; }  // where the erased space after the files begins
  uint32_t FileCount() const { return Valid_ ? FileCount_ : 0; }

  // The first file; then each next one. False past the last file or on a volume not opened.
  bool FirstFile(FvFileView *File) const { return Valid_ && File != nullptr && FileAt(FirstFile_, File); }
  bool NextFile(FvFileView *File) const {
    return Valid_ && File != nullptr && FileAt(fv_detail::AlignUp(File->Offset + File->Size, 8), File);
  }
  // The section of the file that begins at or after From (the file's data start when From is 0).
  bool FirstSection(const FvFileView &File, FvSectionView *Section) const {
    return Valid_ && Section != nullptr && HasSections(File.Type) &&
           SectionAt(File, File.Offset + File.HeaderSize, Section);
  }
  bool NextSection(const FvFileView &File, FvSectionView *Section) const {
    return Valid_ && Section != nullptr &&
           SectionAt(File, fv_detail::AlignUp(Section->Offset + Section->Size, 4), Section);
  }
  bool FindSection(const FvFileView &File, uint8_t Type, FvSectionView *Section) const {
    for (bool More = FirstSection(File, Section); More; More = NextSection(File, Section)) {
      if (Section->Type == Type) {
        return true;
      }
    }
    return false;
  }
  // The TE or PE32 section.
  bool ImageSection(const FvFileView &File, FvSectionView *Section) const {
    for (bool More = FirstSection(File, Section); More; More = NextSection(File, Section)) {
      if (Section->Type == EFI_SECTION_TE || Section->Type == EFI_SECTION_PE32) {
        return true;
      }
    }
    return false;
  }
  // The DEPEX bytes (checked by Open); false for a file without a DEPEX section.
  bool Depex(const FvFileView &File, const uint8_t **Bytes, uint32_t *Size) const {
    FvSectionView Section{};
    if (Bytes == nullptr || Size == nullptr || !FindSection(File, EFI_SECTION_PEI_DEPEX, &Section)) {
      return false;
    }
    *Bytes = Section.Data;
    *Size = Section.DataSize;
    return true;
  }
  // Whether the file may be dispatched now: its DEPEX, or TRUE for a file without one.
  template <typename Predicate>
  bool DepexHolds(const FvFileView &File, Predicate &&IsInstalled) const {
    const uint8_t *Bytes = nullptr;
    uint32_t Size = 0;
    return !Depex(File, &Bytes, &Size) || EvaluateDepex(Bytes, Size, IsInstalled);
  }
  // The user-interface name as ASCII (other characters as '?'), NUL-terminated and cut to fit;
  // returns its length, 0 for a file without a name.
  uint32_t UiName(const FvFileView &File, char *Out, uint32_t Capacity) const {
    FvSectionView Section{};
    if (Out == nullptr || Capacity == 0) {
      return 0;
    }
    uint32_t Length = 0;
    if (FindSection(File, EFI_SECTION_USER_INTERFACE, &Section)) {
      for (uint32_t At = 0; At + 2 <= Section.DataSize && Length + 1 < Capacity; At += 2) {
        const uint32_t C = fv_detail::Read16(Section.Data + At);
        if (C == 0) {
          break;
        }
        Out[Length++] = C < 0x80 ? static_cast<char>(C) : '?';
      }
    }
    Out[Length] = '\0';
    return Length;
  }

 private:
  EFI_STATUS CheckHeader(uint32_t Length) {
    using namespace fv_detail;
    if (Length < sizeof(EFI_FIRMWARE_VOLUME_HEADER) + 2 * sizeof(EFI_FV_BLOCK_MAP_ENTRY)) {
      return Fail(FvFault::HeaderTooShort, Length);
    }
    __builtin_memcpy(&Header_, Bytes_, sizeof(Header_));
    if (Header_.Signature != EFI_FVH_SIGNATURE) {
      return Fail(FvFault::BadSignature, offsetof(EFI_FIRMWARE_VOLUME_HEADER, Signature));
    }
    Ffs3_ = GuidEqual(Header_.FileSystemGuid, EfiFirmwareFileSystem3Guid);
    if (!Ffs3_ && !GuidEqual(Header_.FileSystemGuid, EfiFirmwareFileSystem2Guid)) {
      return Fail(FvFault::UnknownFileSystem, offsetof(EFI_FIRMWARE_VOLUME_HEADER, FileSystemGuid));
    }
    if (Header_.Revision != EFI_FVH_REVISION) {
      return Fail(FvFault::BadRevision, offsetof(EFI_FIRMWARE_VOLUME_HEADER, Revision));
    }
    const uint32_t HeaderLength = Header_.HeaderLength;
    if (Header_.FvLength > 0xFFFFFFFFu || Header_.FvLength < HeaderLength) {
      return Fail(FvFault::LengthInvalid, offsetof(EFI_FIRMWARE_VOLUME_HEADER, FvLength));
    }
    if (Header_.FvLength > Length) {
      return Fail(FvFault::VolumeTruncated, Length);
    }
    Length_ = static_cast<uint32_t>(Header_.FvLength);
    if ((HeaderLength & 1) != 0 || HeaderLength < sizeof(Header_) + 2 * sizeof(EFI_FV_BLOCK_MAP_ENTRY)) {
      return Fail(FvFault::HeaderLengthInvalid, offsetof(EFI_FIRMWARE_VOLUME_HEADER, HeaderLength));
    }
    uint32_t Sum = 0;
    for (uint32_t At = 0; At < HeaderLength; At += 2) {
      Sum += Read16(Bytes_ + At);
    }
    if ((Sum & 0xFFFF) != 0) {
      return Fail(FvFault::BadHeaderChecksum, offsetof(EFI_FIRMWARE_VOLUME_HEADER, Checksum));
    }
    uint64_t Covered = 0;
    uint32_t At = sizeof(Header_);
    for (;; At += sizeof(EFI_FV_BLOCK_MAP_ENTRY)) {
      if (At + sizeof(EFI_FV_BLOCK_MAP_ENTRY) > HeaderLength) {
        return Fail(FvFault::BlockMapInvalid, At);
      }
      const uint32_t Count = Read32(Bytes_ + At), Size = Read32(Bytes_ + At + 4);
      if (Count == 0 && Size == 0) {
        break;
      }
      if (Count == 0 || Size == 0) {
        return Fail(FvFault::BlockMapInvalid, At);
      }
      Covered += static_cast<uint64_t>(Count) * Size;
    }
    if (At + sizeof(EFI_FV_BLOCK_MAP_ENTRY) != HeaderLength || At == sizeof(Header_)) {
      return Fail(FvFault::BlockMapInvalid, At);
    }
    if (Covered != Length_) {
      return Fail(FvFault::BlockMapMismatch, sizeof(Header_));
    }
    return CheckExtHeader();
  }

  // The extended header either sits right after the header, and the files follow it, or lies
  // inside the data of a file (a pad file), and the files begin after the header.
  EFI_STATUS CheckExtHeader() {
    using namespace fv_detail;
    HasName_ = false;
    FirstFile_ = AlignUp(Header_.HeaderLength, 8);
    const uint32_t Ext = Header_.ExtHeaderOffset;
    if (Ext == 0) {
      return EFI_SUCCESS;
    }
    constexpr uint32_t ExtOffsetField = offsetof(EFI_FIRMWARE_VOLUME_HEADER, ExtHeaderOffset);
    if (Ext < Header_.HeaderLength || (Ext & 3) != 0 || Ext > Length_ ||
        Length_ - Ext < sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER)) {
      return Fail(FvFault::ExtHeaderInvalid, ExtOffsetField);
    }
    EFI_FIRMWARE_VOLUME_EXT_HEADER Header{};
    __builtin_memcpy(&Header, Bytes_ + Ext, sizeof(Header));
    if (Header.ExtHeaderSize < sizeof(Header) || Header.ExtHeaderSize > Length_ - Ext) {
      return Fail(FvFault::ExtHeaderInvalid, Ext + offsetof(EFI_FIRMWARE_VOLUME_EXT_HEADER, ExtHeaderSize));
    }
    HasName_ = true;
    Name_ = Header.FvName;
    if (Ext < FirstFile_ + sizeof(EFI_FFS_FILE_HEADER)) {
      FirstFile_ = AlignUp(Ext + Header.ExtHeaderSize, 8);
    }
    return EFI_SUCCESS;
  }

  static bool HasSections(uint8_t Type) {
    return Type >= EFI_FV_FILETYPE_FREEFORM && Type <= EFI_FV_FILETYPE_MM_CORE_STANDALONE;
  }
  bool IsErased(uint32_t From, uint32_t Size) const {
    for (uint32_t I = 0; I < Size; ++I) {
      if (Bytes_[From + I] != Erased_) {
        return false;
      }
    }
    return true;
  }

  // A file whose header lies at At (unchecked: Open has checked every file).
  bool FileAt(uint32_t At, FvFileView *File) const {
    if (At >= FreeSpace_) {
      return false;
    }
    ReadFileHeader(At, File);
    return true;
  }
  void ReadFileHeader(uint32_t At, FvFileView *File) const {
    using namespace fv_detail;
    const uint8_t *H = Bytes_ + At;
    __builtin_memcpy(&File->Name, H, sizeof(EFI_GUID));
    File->Offset = At;
    File->Type = H[offsetof(EFI_FFS_FILE_HEADER, Type)];
    File->Attributes = H[offsetof(EFI_FFS_FILE_HEADER, Attributes)];
    const bool Large = (File->Attributes & FFS_ATTRIB_LARGE_FILE) != 0;
    File->HeaderSize = Large ? EFI_FFS_FILE_HEADER2_SIZE : sizeof(EFI_FFS_FILE_HEADER);
    File->Size = Large ? Read32(H + sizeof(EFI_FFS_FILE_HEADER)) : Read24(H + offsetof(EFI_FFS_FILE_HEADER, Size));
    File->Data = H + File->HeaderSize;
    File->DataSize = File->Size > File->HeaderSize ? File->Size - File->HeaderSize : 0;
  }
  bool SectionAt(const FvFileView &File, uint32_t At, FvSectionView *Section) const {
    using namespace fv_detail;
    if (At + sizeof(EFI_COMMON_SECTION_HEADER) > File.Offset + File.Size) {
      return false;
    }
    const uint8_t *H = Bytes_ + At;
    Section->Offset = At;
    Section->Type = H[3];
    Section->Size = Read24(H);
    Section->HeaderSize = sizeof(EFI_COMMON_SECTION_HEADER);
    if (Section->Size == 0xFFFFFF) {
      Section->HeaderSize = EFI_COMMON_SECTION_HEADER2_SIZE;
      Section->Size = Read32(H + 4);
    }
    Section->Data = H + Section->HeaderSize;
    Section->DataSize = Section->Size - Section->HeaderSize;
    return true;
  }

  EFI_STATUS CheckFiles() {
    using namespace fv_detail;
    Erased_ = (Header_.Attributes & EFI_FVB2_ERASE_POLARITY) != 0 ? 0xFF : 0x00;
    NameCount_ = 0;
    uint32_t At = FirstFile_;
    for (; At < Length_; At = AlignUp(At, 8)) {
      if (Length_ - At < sizeof(EFI_FFS_FILE_HEADER) || IsErased(At, sizeof(EFI_FFS_FILE_HEADER))) {
        break;
      }
      FaultFile_ = At;
      uint32_t End = 0;
      EFI_STATUS Status = CheckFile(At, &End);
      if (Status != EFI_SUCCESS) {
        return Status;
      }
      ++FileCount_;
      At = End;
    }
    FaultFile_ = 0;
    FreeSpace_ = At < Length_ ? At : Length_;
    for (uint32_t I = FreeSpace_; I < Length_; ++I) {
      if (Bytes_[I] != Erased_) {
        return Fail(FvFault::FreeSpaceNotErased, I);
      }
    }
    return EFI_SUCCESS;
  }

  EFI_STATUS CheckFile(uint32_t At, uint32_t *End) {
    using namespace fv_detail;
    const uint8_t *H = Bytes_ + At;
    const uint8_t Attributes = H[offsetof(EFI_FFS_FILE_HEADER, Attributes)];
    const bool Large = (Attributes & FFS_ATTRIB_LARGE_FILE) != 0;
    if ((Attributes & 0x80) != 0 || (Large && !Ffs3_)) {
      return Fail(FvFault::FileAttributesInvalid, At + offsetof(EFI_FFS_FILE_HEADER, Attributes));
    }
    const uint32_t HeaderSize = Large ? EFI_FFS_FILE_HEADER2_SIZE : sizeof(EFI_FFS_FILE_HEADER);
    constexpr uint32_t SizeField = offsetof(EFI_FFS_FILE_HEADER, Size);
    if (Length_ - At < HeaderSize) {
      return Fail(FvFault::FileBeyondVolume, At + SizeField);
    }
    uint8_t Sum = 0;
    for (uint32_t I = 0; I < HeaderSize; ++I) {
      Sum = static_cast<uint8_t>(Sum + H[I]);
    }
    Sum = static_cast<uint8_t>(Sum - H[offsetof(EFI_FFS_FILE_HEADER, State)] - H[17]);
    if (Sum != 0) {
      return Fail(FvFault::FileHeaderChecksum, At + 16);
    }
    const uint8_t State = static_cast<uint8_t>(H[offsetof(EFI_FFS_FILE_HEADER, State)] ^ Erased_);
    if ((State & ~EFI_FILE_MARKED_FOR_UPDATE) !=
        (EFI_FILE_HEADER_CONSTRUCTION | EFI_FILE_HEADER_VALID | EFI_FILE_DATA_VALID)) {
      return Fail(FvFault::FileStateInvalid, At + offsetof(EFI_FFS_FILE_HEADER, State));
    }
    const uint8_t Type = H[offsetof(EFI_FFS_FILE_HEADER, Type)];
    if (Type == 0) {
      return Fail(FvFault::FileTypeInvalid, At + offsetof(EFI_FFS_FILE_HEADER, Type));
    }
    const uint64_t Size =
        Large ? (static_cast<uint64_t>(Read32(H + 28)) << 32 | Read32(H + 24)) : Read24(H + SizeField);
    const uint32_t SizeAt = At + (Large ? HeaderSize - 8 : SizeField);
    if (Size < HeaderSize) {
      return Fail(FvFault::FileSizeInvalid, SizeAt);
    }
    if (Size > Length_ - At) {
      return Fail(FvFault::FileBeyondVolume, SizeAt);
    }
    FvFileView File{};
    ReadFileHeader(At, &File);
    if (EFI_STATUS Status = CheckFileData(File); Status != EFI_SUCCESS) {
      return Status;
    }
    if (EFI_STATUS Status = CheckNameOnce(File); Status != EFI_SUCCESS) {
      return Status;
    }
    *End = At + File.Size;
    return HasSections(Type) ? CheckSections(File, SizeAt) : EFI_SUCCESS;
  }

  EFI_STATUS CheckFileData(const FvFileView &File) {
    const uint8_t *H = Bytes_ + File.Offset;
    uint8_t Expected = FFS_FIXED_CHECKSUM;
    if ((File.Attributes & FFS_ATTRIB_CHECKSUM) != 0) {
      uint8_t Sum = 0;
      for (uint32_t I = 0; I < File.DataSize; ++I) {
        Sum = static_cast<uint8_t>(Sum + File.Data[I]);
      }
      Expected = static_cast<uint8_t>(-Sum);
    }
    if (H[17] != Expected) {
      return Fail(FvFault::FileChecksum, File.Offset + 17);
    }
    const uint32_t Shift = fv_detail::FfsAlignmentShift(File.Attributes);
    const uint32_t VolumeShift = (Header_.Attributes & EFI_FVB2_ALIGNMENT_MASK) >> EFI_FVB2_ALIGNMENT_SHIFT;
    const uint32_t DataAt = File.Offset + File.HeaderSize;
    if (Shift > VolumeShift || (DataAt & ((1u << Shift) - 1)) != 0) {
      return Fail(FvFault::FileMisaligned, File.Offset + offsetof(EFI_FFS_FILE_HEADER, Attributes));
    }
    return EFI_SUCCESS;
  }

  // The names of the files before this one are kept sorted in Names_ (by their header offsets): one
  // binary search finds an earlier file of the same name, and the name joins the index.
  EFI_STATUS CheckNameOnce(const FvFileView &File) {
    if (File.Type == EFI_FV_FILETYPE_FFS_PAD) {
      return EFI_SUCCESS;
    }
    uint32_t Low = 0, High = NameCount_;
    while (Low < High) {
      const uint32_t Middle = Low + (High - Low) / 2;
      if (CompareNames(Names_[Middle], File.Offset) < 0) {
        Low = Middle + 1;
      } else {
        High = Middle;
      }
    }
    if (Low < NameCount_ && CompareNames(Names_[Low], File.Offset) == 0) {
      return Fail(FvFault::FileNameTwice, File.Offset);
    }
    if (NameCount_ == FvMaxFiles) {
      return Fail(FvFault::TooManyFiles, File.Offset);
    }
    for (uint32_t I = NameCount_; I > Low; --I) {
      Names_[I] = Names_[I - 1];
    }
    Names_[Low] = File.Offset;
    ++NameCount_;
    return EFI_SUCCESS;
  }
  // The names of the files whose headers lie at A and B, compared byte by byte.
  int CompareNames(uint32_t A, uint32_t B) const {
    for (uint32_t I = 0; I < sizeof(EFI_GUID); ++I) {
      if (Bytes_[A + I] != Bytes_[B + I]) {
        return Bytes_[A + I] < Bytes_[B + I] ? -1 : 1;
      }
    }
    return 0;
  }

  static bool KnownSectionType(uint8_t Type) {
    return (Type >= EFI_SECTION_COMPRESSION && Type <= EFI_SECTION_DISPOSABLE) ||
           (Type >= EFI_SECTION_PE32 && Type <= EFI_SECTION_RAW) ||
           (Type >= EFI_SECTION_PEI_DEPEX && Type <= EFI_SECTION_MM_DEPEX);
  }

  // Sections lie one after another at 4-byte alignment and end where the file ends.
  EFI_STATUS CheckSections(const FvFileView &File, uint32_t SizeAt) {
    using namespace fv_detail;
    const uint32_t End = File.Offset + File.Size;
    bool HaveDepex = false, HaveImage = false;
    uint32_t At = File.Offset + File.HeaderSize;
    while (At < End) {
      if (End - At < sizeof(EFI_COMMON_SECTION_HEADER)) {
        return SectionFault(File, SizeAt, FvFault::SectionTooShort, At, At);
      }
      FvSectionView S{};
      SectionAt(File, At, &S);
      if (S.HeaderSize > End - At || S.Size < S.HeaderSize) {
        return SectionFault(File, SizeAt, FvFault::SectionTooShort, At, At);
      }
      if (S.Size > End - At) {
        return SectionFault(File, SizeAt, FvFault::SectionBeyondFile, At, At);
      }
      if (!KnownSectionType(S.Type)) {
        return SectionFault(File, SizeAt, FvFault::SectionTypeUnknown, At + 3, At);
      }
      const bool IsImage = S.Type == EFI_SECTION_TE || S.Type == EFI_SECTION_PE32;
      if ((S.Type == EFI_SECTION_PEI_DEPEX && HaveDepex) || (IsImage && HaveImage)) {
        return Fail(FvFault::SectionTwice, At);
      }
      HaveDepex = HaveDepex || S.Type == EFI_SECTION_PEI_DEPEX;
      HaveImage = HaveImage || IsImage;
      if (EFI_STATUS Status = CheckSectionContent(S); Status != EFI_SUCCESS) {
        return Status;
      }
      At = S.Offset + S.Size;
      if (At < End) {
        At = AlignUp(At, 4);
      }
    }
    if (File.Type == EFI_FV_FILETYPE_PEIM && !HaveImage) {
      return Fail(FvFault::PeimWithoutImage, File.Offset + offsetof(EFI_FFS_FILE_HEADER, Type));
    }
    return EFI_SUCCESS;
  }

  // Sections that do not read as sections: when a file header sits in the file's bytes at or after
  // the last good section, the file's size runs over the next file.
  EFI_STATUS SectionFault(const FvFileView &File, uint32_t SizeAt, FvFault Fault, uint32_t Offset, uint32_t From) {
    using namespace fv_detail;
    for (uint32_t At = AlignUp(From, 8); At < File.Offset + File.Size; At += 8) {
      if (Length_ - At >= sizeof(EFI_FFS_FILE_HEADER) && LooksLikeFileHeader(At)) {
        FaultOther_ = At;
        return Fail(FvFault::FileOverlap, SizeAt);
      }
    }
    return Fail(Fault, Offset);
  }
  bool LooksLikeFileHeader(uint32_t At) const {
    const uint8_t *H = Bytes_ + At;
    uint8_t Sum = 0;
    for (uint32_t I = 0; I < sizeof(EFI_FFS_FILE_HEADER); ++I) {
      Sum = static_cast<uint8_t>(Sum + H[I]);
    }
    Sum = static_cast<uint8_t>(Sum - H[23] - H[17]);
    const uint8_t State = static_cast<uint8_t>(H[23] ^ Erased_);
    return Sum == 0 && (State & ~EFI_FILE_MARKED_FOR_UPDATE) == 0x07 && H[18] != 0;
  }

  EFI_STATUS CheckSectionContent(const FvSectionView &S) {
    using namespace fv_detail;
    const uint32_t DataAt = S.Offset + S.HeaderSize;
    switch (S.Type) {
      case EFI_SECTION_PEI_DEPEX: {
        const DepexCheck Check = CheckDepex(S.Data, S.DataSize);
        return Check.Fault == FvFault::None ? EFI_SUCCESS : Fail(Check.Fault, DataAt + Check.At);
      }
      case EFI_SECTION_TE:
        if (S.DataSize < sizeof(EFI_TE_IMAGE_HEADER) || Read16(S.Data) != EFI_TE_IMAGE_HEADER_SIGNATURE) {
          return Fail(FvFault::ImageHeaderInvalid, DataAt);
        }
        return EFI_SUCCESS;
      case EFI_SECTION_PE32:
        if (S.DataSize < 2 || Read16(S.Data) != EFI_IMAGE_DOS_SIGNATURE) {
          return Fail(FvFault::ImageHeaderInvalid, DataAt);
        }
        return EFI_SUCCESS;
      case EFI_SECTION_USER_INTERFACE:
        if ((S.DataSize & 1) != 0 || S.DataSize < 2 || Read16(S.Data + S.DataSize - 2) != 0) {
          return Fail(FvFault::UiNameInvalid, S.Offset);
        }
        return EFI_SUCCESS;
      case EFI_SECTION_VERSION:
        return S.DataSize < 2 ? Fail(FvFault::VersionTooShort, S.Offset) : EFI_SUCCESS;
      default:
        return EFI_SUCCESS;
    }
  }

  EFI_STATUS Fail(FvFault Fault, uint32_t Offset) {
    Fault_ = Fault;
    FaultOffset_ = Offset;
    return EFI_INVALID_PARAMETER;
  }

  const uint8_t *Bytes_ = nullptr;
  uint32_t Length_ = 0;
  bool Valid_ = false;
  bool Ffs3_ = false;
  bool HasName_ = false;
  uint8_t Erased_ = 0xFF;
  FvFault Fault_ = FvFault::None;
  uint32_t FaultOffset_ = 0;
  uint32_t FaultFile_ = 0;
  uint32_t FaultOther_ = 0;
  uint32_t FirstFile_ = 0;
  uint32_t FreeSpace_ = 0;
  uint32_t FileCount_ = 0;
  uint32_t NameCount_ = 0;
  uint32_t Names_[FvMaxFiles] = {};  // header offsets of the files checked so far, sorted by name
  EFI_GUID Name_{};
  EFI_FIRMWARE_VOLUME_HEADER Header_{};
};

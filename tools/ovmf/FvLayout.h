// The image walk of the firmware-image builder: volumes, FFS files and sections, read from bytes.
// Every size and offset is checked against its container; a layout this walk does not understand
// is refused with a LayoutError naming what is wrong.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "Uefi.h"

namespace ovmf {

using Bytes = std::vector<uint8_t>;
using View = std::span<const uint8_t>;

struct LayoutError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

inline constexpr size_t FileHeaderSize = 24;
inline constexpr size_t SectionHeaderSize = 4;
inline constexpr uint8_t FileTypeFreeform = 0x02;
inline constexpr uint8_t FileTypePeiCore = 0x04;
inline constexpr uint8_t FileTypePeim = 0x06;
inline constexpr uint8_t FileTypeVolumeImage = 0x0B;
inline constexpr uint8_t FileTypePad = 0xF0;
inline constexpr uint8_t FileAttributeChecksum = 0x40;
inline constexpr uint8_t FileAttributeLarge = 0x01;
inline constexpr uint8_t SectionGuidDefined = 0x02;
inline constexpr uint8_t SectionPe32 = 0x10;
inline constexpr uint8_t SectionTe = 0x12;
inline constexpr uint8_t SectionRaw = 0x19;
inline constexpr uint8_t SectionVolumeImage = 0x17;
// State bits as the file system defines them, before the erase polarity is applied.
inline constexpr uint8_t FileStateValid = 0x07;  // construction, header valid, data valid
inline constexpr uint8_t FileStateDeleted = 0x10;

struct Volume {
  size_t Offset;  // in the bytes walked
  size_t Length;
  uint32_t Attributes;
  size_t FilesStart;  // offset of the first file, from the volume's start
  bool ErasePolarity;
  uint8_t Erased() const { return ErasePolarity ? 0xFF : 0x00; }
};

struct File {
  size_t Offset;  // from the volume's start
  size_t Size;    // header included
  EFI_GUID Name;
  uint8_t Type;
  uint8_t Attributes;
  uint8_t State;  // as stored
};

struct Section {
  size_t Offset;  // from the start of the bytes walked
  size_t Size;    // header included
  uint8_t Type;
  size_t HeaderSize;
};

// The volume at Offset of Data: signature, length, header checksum and block map checked.
Volume ReadVolume(View Data, size_t Offset);
// The files of a volume, in order, up to the first erased header. *FreeStart receives where free
// space begins (8-aligned, from the volume's start); the space after it must be erased.
std::vector<File> ReadFiles(View VolumeBytes, const Volume &V, size_t *FreeStart);
// The sections of one file's data, or of a section's contents.
std::vector<Section> ReadSections(View Data);

uint32_t ReadU32(View Data, size_t Offset);
uint16_t ReadU16(View Data, size_t Offset);
uint32_t ReadU24(View Data, size_t Offset);
void WriteU32(Bytes &Data, size_t Offset, uint32_t Value);
void WriteU24(Bytes &Data, size_t Offset, uint32_t Value);
EFI_GUID ReadGuid(View Data, size_t Offset);
std::string GuidText(const EFI_GUID &Guid);

// Sets both checksum bytes of the file header at Offset of Data (file data checksummed only when
// its attribute asks for it).
void SealFile(Bytes &Data, size_t Offset, size_t Size);
// The stored state byte for a logical state under this volume's erase polarity.
uint8_t StoredState(const Volume &V, uint8_t State);

}  // namespace ovmf

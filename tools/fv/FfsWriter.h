// FFS files as the volume reader (include/FirmwareVolumeReader.h) checks them, written: the one
// writer of the file header, its two checksums, the section headers and the data alignment the
// attributes ask for, for every tool that makes or edits a volume (fvbuild, ovmf-image).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "FirmwareVolumeReader.h"

namespace fv::ffs {

using Bytes = std::vector<uint8_t>;

inline constexpr uint32_t kHeaderSize = sizeof(EFI_FFS_FILE_HEADER);
// What three size bytes hold: the largest file with a 24-byte header, the largest section with a
// 4-byte one.
inline constexpr uint32_t kLargestSize = 0xFFFFFF;
// The state bits of a file with its header and data valid, before the erase polarity applies.
inline constexpr uint8_t kValidState = EFI_FILE_HEADER_CONSTRUCTION | EFI_FILE_HEADER_VALID | EFI_FILE_DATA_VALID;

// The state byte of a valid file in a volume whose erased byte is Erased (0xFF stores it inverted).
constexpr uint8_t validState(uint8_t erased) {
  return static_cast<uint8_t>(kValidState ^ erased);
}

// The header's bytes: 32 for a large file (its 64-bit size after the header), else 24.
constexpr uint32_t headerSize(uint8_t attributes) {
  return (attributes & FFS_ATTRIB_LARGE_FILE) != 0 ? EFI_FFS_FILE_HEADER2_SIZE : kHeaderSize;
}

// The alignment, in bytes, that the attributes ask for the file's data (the reader's table).
constexpr uint32_t dataAlignment(uint8_t attributes) {
  return 1u << fv_detail::FfsAlignmentShift(attributes);
}

// Sets both checksum bytes of the file at Offset (Size bytes, header included) of Data: the
// header's, over the whole header but its state and file checksum; the file checksum over the data
// when the attributes ask for it, else the fixed 0xAA.
inline void seal(Bytes &data, size_t offset, size_t size) {
  constexpr size_t headerSum = offsetof(EFI_FFS_FILE_HEADER, IntegrityCheck);
  constexpr size_t fileSum = headerSum + 1, state = offsetof(EFI_FFS_FILE_HEADER, State);
  const uint8_t attributes = data.at(offset + offsetof(EFI_FFS_FILE_HEADER, Attributes));
  const size_t header = headerSize(attributes);
  if (size < header || offset + size > data.size()) {
    throw std::runtime_error("an FFS file runs past the bytes that hold it");
  }
  data[offset + headerSum] = 0;
  data[offset + fileSum] = 0;
  uint8_t sum = 0;
  for (size_t i = 0; i < header; ++i) {
    sum = static_cast<uint8_t>(sum + (i == state ? 0 : data[offset + i]));
  }
  data[offset + headerSum] = static_cast<uint8_t>(-sum);
  if ((attributes & FFS_ATTRIB_CHECKSUM) == 0) {
    data[offset + fileSum] = FFS_FIXED_CHECKSUM;
    return;
  }
  sum = 0;
  for (size_t i = header; i < size; ++i) {
    sum = static_cast<uint8_t>(sum + data[offset + i]);
  }
  data[offset + fileSum] = static_cast<uint8_t>(-sum);
}

// Writes the 24-byte header of a file of Size bytes at Offset of Data (name, type, attributes,
// size and the state of a valid file in a volume whose erased byte is Erased) and seals the file.
inline void writeHeader(Bytes &data, size_t offset, const EFI_GUID &name, uint8_t type, uint8_t attributes, size_t size,
                        uint8_t erased) {
  if (size > kLargestSize) {
    throw std::runtime_error("file of 16 MiB or more");
  }
  if ((attributes & FFS_ATTRIB_LARGE_FILE) != 0) {
    throw std::runtime_error("a large file's header is not written here");
  }
  EFI_FFS_FILE_HEADER h{};
  h.Name = name;
  h.Type = type;
  h.Attributes = attributes;
  h.Size[0] = static_cast<uint8_t>(size);
  h.Size[1] = static_cast<uint8_t>(size >> 8);
  h.Size[2] = static_cast<uint8_t>(size >> 16);
  h.State = validState(erased);
  if (offset + sizeof h > data.size()) {
    throw std::runtime_error("an FFS header runs past the bytes that hold it");
  }
  __builtin_memcpy(data.data() + offset, &h, sizeof h);
  seal(data, offset, size);
}

// A file with a 24-byte header, built section by section: each section starts 4-aligned from the
// file's first byte, as the reader walks them.
class FileBuilder {
 public:
  // Where the data of the next section will begin.
  uint32_t nextDataOffset() const { return fv_detail::AlignUp(size(), 4) + sizeof(EFI_COMMON_SECTION_HEADER); }

  // Appends a section of Type holding Data; returns the offset of its data in the file.
  uint32_t section(uint8_t type, std::span<const uint8_t> data) {
    const uint64_t sectionSize = sizeof(EFI_COMMON_SECTION_HEADER) + uint64_t{data.size()};
    if (sectionSize > kLargestSize) {
      throw std::runtime_error("a section of 16 MiB or more");
    }
    const uint32_t header = fv_detail::AlignUp(size(), 4), at = header + sizeof(EFI_COMMON_SECTION_HEADER);
    const auto sized = static_cast<uint32_t>(sectionSize);
    bytes_.resize(at + data.size(), 0);
    bytes_[header] = static_cast<uint8_t>(sized);
    bytes_[header + 1] = static_cast<uint8_t>(sized >> 8);
    bytes_[header + 2] = static_cast<uint8_t>(sized >> 16);
    bytes_[header + 3] = type;
    std::copy(data.begin(), data.end(), bytes_.begin() + at);
    return at;
  }

  // The whole file: its header (name, type, attributes, size and the state of a valid file in a
  // volume whose erased byte is Erased), sealed.
  Bytes finish(const EFI_GUID &name, uint8_t type, uint8_t attributes, uint8_t erased) && {
    writeHeader(bytes_, 0, name, type, attributes, bytes_.size(), erased);
    return std::move(bytes_);
  }

 private:
  uint32_t size() const { return static_cast<uint32_t>(bytes_.size()); }
  Bytes bytes_ = Bytes(kHeaderSize, 0);
};

// A pad file of Size bytes (header included), its data erased and its name all ones, as a gap
// in a volume is filled.
inline Bytes padFile(size_t size, uint8_t erased) {
  if (size < kHeaderSize) {
    throw std::runtime_error("a pad file of " + std::to_string(size) + " bytes: shorter than its header");
  }
  constexpr EFI_GUID AllOnes = {0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
  Bytes pad(size, erased);
  writeHeader(pad, 0, AllOnes, EFI_FV_FILETYPE_FFS_PAD, 0, size, erased);
  return pad;
}

}  // namespace fv::ffs

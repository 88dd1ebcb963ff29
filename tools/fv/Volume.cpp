#include "tools/fv/Volume.h"

#include <fmt/format.h>

#include <cstring>
#include <stdexcept>

#include "PiFirmwareVolume.h"
#include "tools/fv/FfsWriter.h"

namespace fv {
namespace {

// The header and a block map of one entry and its end.
constexpr uint32_t VolumeHeaderSize = sizeof(EFI_FIRMWARE_VOLUME_HEADER) + 2 * sizeof(EFI_FV_BLOCK_MAP_ENTRY);
constexpr uint32_t ExtHeaderSize = sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER);

uint32_t alignUp(uint32_t value, uint32_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

void put(std::vector<uint8_t> &out, const void *data, size_t size) {
  const auto *b = static_cast<const uint8_t *>(data);
  out.insert(out.end(), b, b + size);
}

void putU16(std::vector<uint8_t> &out, uint16_t v) {
  put(out, &v, 2);
}
void putU32(std::vector<uint8_t> &out, uint32_t v) {
  put(out, &v, 4);
}

// Widens each byte to 16 bits, which is right for ASCII text, and ends with a 16-bit zero.
std::vector<uint8_t> ucs2(const std::string &text) {
  std::vector<uint8_t> out;
  for (char c : text) {
    putU16(out, static_cast<uint8_t>(c));
  }
  putU16(out, 0);
  return out;
}

}  // namespace

std::vector<uint8_t> makeFfsFile(VolumeModule m, std::optional<uint32_t> fileAddress) {
  if (m.image.alignment > 8) {
    throw std::runtime_error(fmt::format("{}: image alignment {} above the files' 8", m.name, m.image.alignment));
  }
  ffs::FileBuilder file;
  file.section(EFI_SECTION_PEI_DEPEX, m.depex);
  if (file.nextDataOffset() % m.image.alignment != 0) {
    file.section(EFI_SECTION_RAW, {});  // a 4-byte pad section moves the image data to 8
  }
  if (fileAddress) {
    rebase(m.image, *fileAddress + file.nextDataOffset());
  }
  file.section(m.image.format == pei::ImageFormat::Te ? EFI_SECTION_TE : EFI_SECTION_PE32, m.image.bytes);
  file.section(EFI_SECTION_USER_INTERFACE, ucs2(m.name));
  std::vector<uint8_t> version;
  putU16(version, 1);
  const std::vector<uint8_t> text = ucs2("1.0");
  put(version, text.data(), text.size());
  file.section(EFI_SECTION_VERSION, version);
  try {
    return std::move(file).finish(m.fileGuid, EFI_FV_FILETYPE_PEIM, 0, 0xFF);
  } catch (const std::runtime_error &e) {
    throw std::runtime_error(m.name + ": " + e.what());
  }
}

std::vector<uint8_t> makeVolume(const std::vector<VolumeModule> &modules, const EFI_GUID &volumeGuid,
                                std::optional<uint32_t> base, std::vector<std::vector<uint8_t>> *files) {
  uint32_t alignment = 8;
  for (const VolumeModule &m : modules) {
    alignment = std::max(alignment, m.image.alignment);
  }
  std::vector<uint8_t> body;
  uint32_t offset = alignUp(VolumeHeaderSize + ExtHeaderSize, 8);
  for (const VolumeModule &m : modules) {
    std::vector<uint8_t> file = makeFfsFile(m, base ? std::optional<uint32_t>(*base + offset) : std::nullopt);
    files->push_back(file);
    // Fills the gap after the previous file with erased bytes; body starts where the first file
    // does, hence the subtraction.
    body.resize(offset - alignUp(VolumeHeaderSize + ExtHeaderSize, 8), 0xFF);
    put(body, file.data(), file.size());
    offset = alignUp(offset + static_cast<uint32_t>(file.size()), 8);
  }
  const uint32_t blocks = alignUp(offset, VolumeBlockSize) / VolumeBlockSize;
  std::vector<uint8_t> volume(16, 0);  // zero vector
  put(volume, &EfiFirmwareFileSystem2Guid, 16);
  const uint64_t length = uint64_t{blocks} * VolumeBlockSize;
  put(volume, &length, 8);
  put(volume, "_FVH", 4);
  uint32_t log2 = 0;
  // makeFfsFile refuses alignments above 8, so a finished volume gets log2 3 and the attributes
  // 0x0003FEFF.
  while ((1u << log2) < alignment) {
    ++log2;
  }
  putU32(volume, 0x0000FEFF | log2 << 16);  // capabilities and status, erase polarity 1, alignment
  putU16(volume, VolumeHeaderSize);
  putU16(volume, 0);                 // checksum, below
  putU16(volume, VolumeHeaderSize);  // extended header right after the block map
  volume.push_back(0);
  volume.push_back(2);  // revision
  putU32(volume, blocks);
  putU32(volume, VolumeBlockSize);
  putU32(volume, 0);
  putU32(volume, 0);
  uint16_t sum = 0;
  // Adds little-endian 16-bit words while the checksum field is still 0. The extended header is
  // appended later and so stays outside the sum.
  for (uint32_t i = 0; i < VolumeHeaderSize; i += 2) {
    sum = static_cast<uint16_t>(sum + (volume[i] | volume[i + 1] << 8));
  }
  const uint16_t checksum = static_cast<uint16_t>(0x10000 - sum);
  // The field's offset: 16 + 16 + 8 + 4 + 4 + 2 = 50.
  std::memcpy(volume.data() + 0x32, &checksum, 2);
  put(volume, &volumeGuid, 16);
  putU32(volume, ExtHeaderSize);
  // 72 header bytes and 20 of extended header make 92, padded to 96, the offset the files'
  // addresses were based on.
  volume.resize(alignUp(static_cast<uint32_t>(volume.size()), 8), 0xFF);
  put(volume, body.data(), body.size());
  volume.resize(length, 0xFF);
  return volume;
}

}  // namespace fv

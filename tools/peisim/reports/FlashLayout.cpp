// Where a volume's bytes go, file by file: read through the validating volume reader (decode's
// view of the volume) and the image loader's header check.
#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>

#include "FirmwareVolumeReader.h"
#include "host/Text.h"
#include "pei/ImageLoader.h"
#include "tools/peisim/reports/HtmlReport.h"
#include "tools/peisim/volume/Size.h"
#include "tools/peisim/volume/VolumeReport.h"

namespace peisim {
namespace {

constexpr uint8_t kSectionPe32 = 0x10, kSectionTe = 0x12, kSectionUi = 0x15, kSectionRaw = 0x19;
constexpr uint32_t kExecutable = 0x20000000, kCode = 0x20;

// The image's headers, code, data and relocations. The build links code, constants and data into
// one image section, so the module's ELF file (when it is there) tells how much of it is code.
void imageSegments(const uint8_t *image, uint32_t size, const std::optional<SectionSizes> &elf,
                   std::map<std::string, uint32_t> &bytes) {
  pei::ImageInfo info{};
  pei::ImageError error{};
  if (!pei::ParseImage(image, size, &info, &error)) {
    bytes["code"] += size;  // decode names the fault; here the bytes still count
    return;
  }
  bytes["header"] += info.HeaderSize;
  const auto *sections = reinterpret_cast<const pei::ImageSectionHeader *>(image + info.SectionTableOffset);
  for (uint32_t i = 0; i < info.NumberOfSections; ++i) {
    pei::ImageSectionHeader s{};
    __builtin_memcpy(&s, &sections[i], sizeof s);
    if (s.VirtualAddress == info.Relocations.VirtualAddress && info.Relocations.Size != 0) {
      bytes["relocations"] += s.SizeOfRawData;
    } else if ((s.Characteristics & (kExecutable | kCode)) == 0) {
      bytes["data"] += s.SizeOfRawData;
    } else {
      const uint32_t code =
          elf ? std::min<uint32_t>(s.SizeOfRawData, static_cast<uint32_t>(elf->text)) : s.SizeOfRawData;
      bytes["code"] += code;
      bytes["data"] += s.SizeOfRawData - code;
    }
  }
}

std::optional<SectionSizes> elfSizes(const std::string &moduleDir, const std::string &name) {
  std::ifstream in(moduleDir + "/" + name + ".so", std::ios::binary);
  if (moduleDir.empty() || name.empty() || !in) {
    return std::nullopt;
  }
  std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return readElfSizes(file).sizes;
}

FlashFile fileLayout(const std::vector<uint8_t> &volume, const DecodedFile &f, const std::string &moduleDir) {
  FlashFile out{f.uiName.empty() ? host::formatGuid(f.name) : f.uiName, f.offset, f.size, {}};
  std::map<std::string, uint32_t> bytes;
  const bool large = (volume[f.offset + offsetof(EFI_FFS_FILE_HEADER, Attributes)] & 0x01) != 0;
  bytes["header"] += large ? 32 : 24;
  for (const DecodedSection &s : f.sections) {
    const uint32_t header = fv_detail::Read24(&volume[s.offset]) == 0xFFFFFF ? 8 : 4;
    const uint32_t data = s.size - header;
    bytes[s.type == kSectionRaw ? "padding" : "header"] += header;
    if (s.type == kSectionTe || s.type == kSectionPe32) {
      imageSegments(&volume[s.offset + header], data, elfSizes(moduleDir, f.uiName), bytes);
    } else {
      bytes[s.type == kSectionUi ? "names" : s.type == kSectionRaw ? "padding" : "header"] += data;
    }
  }
  uint32_t counted = 0;
  for (const auto &[kind, n] : bytes) {
    counted += n;
  }
  if (counted < f.size) {
    bytes["padding"] += f.size - counted;  // the gaps that keep sections 4-byte aligned
  }
  for (const char *kind : {"header", "code", "data", "relocations", "names", "padding"}) {
    if (bytes[kind] != 0) {
      out.segments.push_back({kind, bytes[kind]});
    }
  }
  return out;
}

}  // namespace

FlashLayout flashLayout(const std::vector<uint8_t> &volume, const std::string &moduleDir) {
  FlashLayout layout;
  const DecodedVolume v = decodeVolume(volume);
  layout.ok = v.ok;
  layout.error = v.error;
  if (!v.ok) {
    return layout;
  }
  layout.length = v.length;
  layout.headerLength = v.headerLength;
  layout.freeSpace = v.length - v.freeSpace;  // the reader gives where the free space starts
  for (const DecodedFile &f : v.files) {
    layout.files.push_back(fileLayout(volume, f, moduleDir));
  }
  return layout;
}

}  // namespace peisim

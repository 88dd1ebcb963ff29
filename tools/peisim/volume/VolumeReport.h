// A firmware volume as peisim shows it: `decode FILE.fv` (the volume, its files, their dependency
// expressions and image headers) and the volume's bytes in `size`. Everything is read through the
// validating volume reader and the image loader's header check.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "FirmwareVolumeReader.h"
#include "tools/peisim/volume/Inputs.h"
#include "tools/peisim/reports/Report.h"

namespace peisim {

// The largest volume decode and size read.
inline constexpr size_t kLargestVolumeFile = FvLargestVolume;

// A volume is told from a HOB file by its content: "_FVH" at offset 40.
bool looksLikeVolume(const std::vector<uint8_t> &bytes);

// Reads a file given to decode: refused unless it is a regular file, then read up to the limit of
// its kind (a volume's, or the HOB limit with the HOB messages).
InputFile readDecodeInput(const std::string &path);

struct DecodedSection {
  uint32_t offset, size;  // from the volume's first byte; size with the header
  uint8_t type;
};
struct DecodedImage {
  std::string format;                                                                        // "TE" or "PE32"
  uint32_t machine, sections, strippedSize, entryPoint, baseOfCode, imageBase, relocations;  // strippedSize: TE only
  std::string error;  // the image's headers fail the loader's check; the fields are then 0
};
struct DecodedFile {
  uint32_t offset, size;
  EFI_GUID name;
  std::string uiName;
  uint8_t type;
  std::optional<std::string> depex;  // as an expression; none without a DEPEX section
  std::optional<DecodedImage> image;
  std::vector<DecodedSection> sections;
};
struct DecodedVolume {
  bool ok = false;
  std::string error;  // "at offset 0x...: what is wrong"
  uint32_t length = 0, headerLength = 0, attributes = 0, freeSpace = 0;
  std::string fileSystem;  // FFS2 or FFS3
  std::optional<EFI_GUID> name;
  std::vector<std::pair<uint32_t, uint32_t>> blockMap;  // {count, length}
  std::vector<DecodedFile> files;
  // Why a boot refuses the volume though it reads: more PEIMs than the dispatcher takes (64), or a
  // PEIM whose image the loader refuses. Empty when a boot dispatches it.
  std::string refusal;
};
DecodedVolume decodeVolume(const std::vector<uint8_t> &bytes);

// A dependency expression written out in infix, PPIs by name where known: "SkuConfigStorePpi",
// "TRUE", "(A AND NOT B)". It must have passed the reader's check.
std::string depexText(const uint8_t *depex, uint32_t size);
std::string sectionTypeName(uint8_t type);
std::string fileTypeName(uint8_t type);

std::string volumeText(const DecodedVolume &v, const std::string &indent);
Json volumeJson(const DecodedVolume &v);
// One volume given to decode: its JSON appended to files (with "file": name) or its text to text; a
// damaged volume, or one a boot refuses, is reported on standard error with the offset. 0, or 1
// for such a volume.
int decodeVolumeFile(const std::string &name, const std::vector<uint8_t> &bytes, bool json, Json &files,
                     std::string &text);

// The volume's bytes for peisim size: its length, the bytes its files take and each file's.
struct VolumeBytes {
  std::string path;
  std::string error;  // unreadable or damaged; the figures are then 0
  uint32_t length = 0, used = 0;
  std::vector<std::pair<std::string, uint32_t>> files;  // UI name (or GUID), bytes with the header
};
VolumeBytes measureVolumeFile(const std::string &path);
// The volume beside peisim: fv/BoardConfig.fv in its home (Home.h).
std::string volumeBesideExecutable();
std::string volumeBytesText(const VolumeBytes &v);
Json volumeBytesJson(const VolumeBytes &v);

}  // namespace peisim

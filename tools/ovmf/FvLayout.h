// The firmware-image builder's view of volumes, FFS files and sections: the project's validating
// volume reader, with its refusals turned into a LayoutError naming the volume, the fault and where;
// files are written by the tools' one FFS writer (tools/fv/FfsWriter.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "FirmwareVolumeReader.h"
#include "tools/fv/FfsWriter.h"

namespace ovmf {

using Bytes = std::vector<uint8_t>;
using View = std::span<const uint8_t>;

struct LayoutError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

inline constexpr size_t FileHeaderSize = fv::ffs::kHeaderSize;
inline constexpr size_t SectionHeaderSize = sizeof(EFI_COMMON_SECTION_HEADER);

// The volume at Offset of Data (its bytes up to Data's end), checked whole by the reader. What
// names the volume in a refusal.
FirmwareVolumeReader OpenVolume(View Data, size_t Offset, const std::string &What);
// The files of an opened volume, in order.
std::vector<FvFileView> FilesOf(const FirmwareVolumeReader &Volume);
// The sections of an opened volume's file.
std::vector<FvSectionView> SectionsOf(const FirmwareVolumeReader &Volume, const FvFileView &File);
// The sections of an encapsulated section list (or of a lone file's data); a section that does not
// fit is refused, naming What.
std::vector<FvSectionView> SectionList(View List, const std::string &What);

uint32_t ReadU32(View Data, size_t Offset);
void WriteU32(Bytes &Data, size_t Offset, uint32_t Value);
uint32_t ReadU24(View Data, size_t Offset);
void WriteU24(Bytes &Data, size_t Offset, uint32_t Value);
EFI_GUID ReadGuid(View Data, size_t Offset);
bool SameGuid(const EFI_GUID &A, const EFI_GUID &B);

}  // namespace ovmf

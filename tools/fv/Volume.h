// FFS files (PEIM: DEPEX, TE or PE32, UI name, version) and the firmware volume that holds them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Uefi.h"
#include "tools/fv/ImageWriter.h"

namespace fv {

struct VolumeModule {
  std::string name;
  EFI_GUID fileGuid;
  std::vector<uint8_t> depex;
  Image image;
};

inline constexpr uint32_t VolumeBlockSize = 4096;

// One PEIM file; imageAddress, when given, is where the file starts when the volume runs in place
// and the image is rebased to run there.
std::vector<uint8_t> makeFfsFile(VolumeModule module, std::optional<uint32_t> fileAddress);

// The volume: header, block map, extended header, the files in order, the rest erased (0xFF).
// With base, every image is rebased to its execute-in-place address.
std::vector<uint8_t> makeVolume(const std::vector<VolumeModule> &modules, const EFI_GUID &volumeGuid,
                                std::optional<uint32_t> base, std::vector<std::vector<uint8_t>> *files);

}  // namespace fv

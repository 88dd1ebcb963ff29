// Builds a firmware image for the QEMU UEFI firmware target: the firmware's PEI volume, found
// inside the compressed volume image of its outer volume, receives FFS files of ours; the volume is
// recompressed and every enclosing size and checksum rebuilt.
#pragma once

#include <string>
#include <vector>

#include "Guids.h"
#include "tools/ovmf/FvLayout.h"

namespace ovmf {

// The bridge's file: it must run before the board layer's files, which wait for its platform
// information and PCD service. An image without it is no image of this target.
inline constexpr EFI_GUID BridgeFileGuid = MakeGuid("b7d2f6a1-3c4e-4f58-9a0b-1e2d3c4b5a69");

struct Addition {
  std::string Label;  // for messages: the module's name
  Bytes File;         // one whole FFS file, as built
  // Dispatched before permanent memory: rebased to run where it lies and listed, in order, after
  // the firmware's own entries in the APRIORI file. Otherwise it is dispatched in volume order
  // after the firmware's PEIMs and the core relocates its copy.
  bool BeforeMemory;
};

struct PeiVolumeFacts {
  Bytes Volume;  // the PEI volume's bytes, as decompressed
  size_t Length;
  size_t FreeStart;             // from the volume's start
  uint32_t ExecuteInPlaceBase;  // RAM address of the volume's first byte while PEI runs
  std::vector<EFI_GUID> Apriori;
  std::vector<FvFileView> Files;  // pointing into Volume
};

// Walks the image as the builder does (the flash's volumes, the outer volume, compressed section, PEI
// volume); LayoutError names the first thing not found or malformed.
PeiVolumeFacts ReadPeiVolume(View Firmware);
Bytes BuildImage(View Firmware, const std::vector<Addition> &Additions);

// The files of a volume (pad files left out), each with its UI name when it has one.
struct VolumeFile {
  std::string Name;
  EFI_GUID Guid;
  Bytes Contents;  // the whole file, header included
};
std::vector<VolumeFile> FilesOfVolume(View Volume);

}  // namespace ovmf

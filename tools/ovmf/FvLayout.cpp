#include "tools/ovmf/FvLayout.h"

#include <fmt/format.h>
#include <algorithm>
#include <cstring>

namespace ovmf {
namespace {

void Require(bool Condition, const std::string &What) {
  if (!Condition) {
    throw LayoutError(What);
  }
}

}  // namespace

uint32_t ReadU32(View Data, size_t Offset) {
  Require(Offset + 4 <= Data.size(), fmt::format("read beyond the end at {:#x}", Offset));
  return fv_detail::Read32(Data.data() + Offset);
}
void WriteU32(Bytes &Data, size_t Offset, uint32_t Value) {
  for (int i = 0; i < 4; ++i) {
    Data.at(Offset + i) = static_cast<uint8_t>(Value >> (8 * i));
  }
}
uint32_t ReadU24(View Data, size_t Offset) {
  Require(Offset + 3 <= Data.size(), fmt::format("read beyond the end at {:#x}", Offset));
  return fv_detail::Read24(Data.data() + Offset);
}
void WriteU24(Bytes &Data, size_t Offset, uint32_t Value) {
  for (int i = 0; i < 3; ++i) {
    Data.at(Offset + i) = static_cast<uint8_t>(Value >> (8 * i));
  }
}
EFI_GUID ReadGuid(View Data, size_t Offset) {
  Require(Offset + sizeof(EFI_GUID) <= Data.size(), fmt::format("GUID beyond the end at {:#x}", Offset));
  EFI_GUID G;
  std::memcpy(&G, Data.data() + Offset, sizeof G);
  return G;
}
bool SameGuid(const EFI_GUID &A, const EFI_GUID &B) {
  return std::memcmp(&A, &B, sizeof A) == 0;
}

FirmwareVolumeReader OpenVolume(View Data, size_t Offset, const std::string &What) {
  Require(Offset <= Data.size(), fmt::format("{} at {:#x}: beyond the image", What, Offset));
  // The reader takes a 32-bit length; clamping keeps the cast below from wrapping.
  const size_t Length = std::min<size_t>(Data.size() - Offset, 0xFFFFFFFFu);
  FirmwareVolumeReader Reader;
  if (Reader.Open(Data.data() + Offset, static_cast<uint32_t>(Length)) != EFI_SUCCESS) {
    throw LayoutError(fmt::format("{} at {:#x}: {} (at {:#x} of the volume, file at {:#x})", What, Offset,
                                  FvFaultText(Reader.Fault()), Reader.FaultOffset(), Reader.FaultFile()));
  }
  return Reader;
}

std::vector<FvFileView> FilesOf(const FirmwareVolumeReader &Volume) {
  std::vector<FvFileView> Files;
  FvFileView F{};
  // F is both the result and the position NextFile continues from; the vector keeps copies.
  for (bool More = Volume.FirstFile(&F); More; More = Volume.NextFile(&F)) {
    Files.push_back(F);
  }
  return Files;
}

std::vector<FvSectionView> SectionsOf(const FirmwareVolumeReader &Volume, const FvFileView &File) {
  std::vector<FvSectionView> Sections;
  FvSectionView S{};
  for (bool More = Volume.FirstSection(File, &S); More; More = Volume.NextSection(File, &S)) {
    Sections.push_back(S);
  }
  return Sections;
}

std::vector<FvSectionView> SectionList(View List, const std::string &What) {
  std::vector<FvSectionView> Sections;
  const auto Size = static_cast<uint32_t>(List.size());
  // Sections start on 4-byte boundaries of the list: after one ending at 0x1D the next is read at
  // 0x20. Rounding past Size just ends the loop, so the last section needs no padding.
  for (uint32_t At = 0; At < Size; At = fv_detail::AlignUp(At, 4)) {
    FvSectionView S{};
    Require(SectionInList(List.data(), Size, At, &S),
            fmt::format("{}: the section at {:#x} does not fit its {:#x} bytes", What, At, Size));
    Sections.push_back(S);
    At = S.Offset + S.Size;
  }
  return Sections;
}

}  // namespace ovmf

#include "tools/ovmf/ImageBuilder.h"

#include <fmt/format.h>
#include <algorithm>
#include <cstring>

#include "Guids.h"
#include "pei/ImageLoader.h"
#include "tools/ovmf/Lzma.h"

namespace ovmf {
namespace {

constexpr EFI_GUID LzmaSectionGuid = MakeGuid("ee4e5898-3914-4259-9d6e-dc7bd79403cf");
constexpr EFI_GUID PeiAprioriGuid = MakeGuid("1b45cc0a-156a-428a-af62-49864da0e6e6");
constexpr size_t MaxPadding = 0x20000;  // beyond the largest alignment a file can ask for
constexpr uint32_t FileAlignment = 8;

// Where each enclosing layer of the PEI volume lies in the image.
struct Located {
  FirmwareVolumeReader Outer;
  FvFileView Container;  // the FIRMWARE_VOLUME_IMAGE file, offsets from the outer volume's start
  size_t Room;           // bytes from the container's start to the next file or the volume's end
  size_t GuidedAt;       // the GUID-defined section, from the image's start
  uint16_t DataOffset;
  LzmaStream Inner;
  size_t PeiAt;  // the PEI volume, from the start of the decompressed data
  FirmwareVolumeReader Pei;
};

const FvFileView &OnlyContainer(const std::vector<FvFileView> &Files) {
  const FvFileView *Found = nullptr;
  for (const FvFileView &F : Files) {
    if (F.Type == EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE) {
      if (Found != nullptr) {
        throw LayoutError("the outer volume holds more than one FIRMWARE_VOLUME_IMAGE file");
      }
      Found = &F;
    }
  }
  if (Found == nullptr) {
    throw LayoutError("no FIRMWARE_VOLUME_IMAGE file in the outer volume");
  }
  return *Found;
}

bool HoldsPeiCore(const FirmwareVolumeReader &V) {
  const auto Files = FilesOf(V);
  return std::any_of(Files.begin(), Files.end(),
                     [](const FvFileView &F) { return F.Type == EFI_FV_FILETYPE_PEI_CORE; });
}

// The LZMA GUID-defined section of the container, decompressed.
void ReadCompressed(View Firmware, Located &L) {
  for (const FvSectionView &S : SectionsOf(L.Outer, L.Container)) {
    FvGuidedSectionView Guided{};
    if (S.Type != EFI_SECTION_GUID_DEFINED) {
      continue;
    }
    if (!ReadGuidedSection(S, &Guided)) {
      throw LayoutError(fmt::format("the GUID-defined section at {:#x} has its data offset outside it", S.Offset));
    }
    if (SameGuid(Guided.Guid, LzmaSectionGuid)) {
      L.GuidedAt = S.Offset;
      L.DataOffset = Guided.DataOffset;
      L.Inner = LzmaDecode(Firmware.subspan(S.Offset + Guided.DataOffset, Guided.DataSize));
      return;
    }
  }
  throw LayoutError(fmt::format("no GUID-defined section {} (LZMA) in the FIRMWARE_VOLUME_IMAGE file",
                                GuidToText(LzmaSectionGuid).Text));
}

// The flash holds its volumes back to back to its last byte, the SEC volume (whose last bytes hold
// the reset vector) after the outer one: a firmware cut short would never start.
void CheckFlashVolumes(View Firmware, const FirmwareVolumeReader &Outer) {
  size_t At = Outer.Length();
  if (At >= Firmware.size()) {
    throw LayoutError(
        fmt::format("the firmware ends with its outer volume at {:#x}: the SEC volume after it, "
                    "which holds the reset vector, is missing",
                    At));
  }
  while (At < Firmware.size()) {
    At += OpenVolume(Firmware, At, "the volume after the outer one").Length();
  }
}

Located Locate(View Firmware) {
  Located L{};
  L.Outer = OpenVolume(Firmware, 0, "the outer volume");
  CheckFlashVolumes(Firmware, L.Outer);
  const auto OuterFiles = FilesOf(L.Outer);
  L.Container = OnlyContainer(OuterFiles);
  L.Room = L.Outer.Length() - L.Container.Offset;
  for (const FvFileView &F : OuterFiles) {
    if (F.Offset > L.Container.Offset) {
      L.Room = std::min<size_t>(L.Room, F.Offset - L.Container.Offset);
    }
  }
  ReadCompressed(Firmware, L);
  const View Inner(L.Inner.Data);
  for (const FvSectionView &S : SectionList(Inner, "the decompressed volume image")) {
    if (S.Type != EFI_SECTION_FIRMWARE_VOLUME_IMAGE) {
      continue;
    }
    const size_t At = S.Offset + S.HeaderSize;
    FirmwareVolumeReader V = OpenVolume(Inner.subspan(0, S.Offset + S.Size), At, "a decompressed volume");
    if (HoldsPeiCore(V)) {
      L.PeiAt = At;
      L.Pei = V;
      return L;
    }
  }
  throw LayoutError("no PEI volume (a volume holding the PEI core) inside the compressed section");
}

struct ImagePlace {
  size_t Offset = 0;  // of the image section's data within the file's bytes; 0 when there is none
  size_t Size = 0;
};

// The TE or PE32 section of one whole FFS file (not a large one).
ImagePlace ImageOf(View FileBytes, const std::string &Label) {
  for (const FvSectionView &S : SectionList(FileBytes.subspan(FileHeaderSize), Label)) {
    if (S.Type == EFI_SECTION_PE32 || S.Type == EFI_SECTION_TE) {
      return {FileHeaderSize + S.Offset + S.HeaderSize, S.DataSize};
    }
  }
  return {};
}

pei::ImageInfo ParsedImage(View Image, const std::string &Label) {
  pei::ImageInfo Info{};
  pei::ImageError Error{};
  if (!pei::ParseImage(Image.data(), static_cast<uint32_t>(Image.size()), &Info, &Error)) {
    throw LayoutError(fmt::format("{}: image refused at {:#x}: {}", Label, Error.Offset, Error.Reason));
  }
  return Info;
}

// What the image's first byte must be aligned to: the PE32 header's section alignment (its first
// byte is RVA 0). A TE header states none; the volume builder placed the image in its file (files
// are 8-aligned) where the image's alignment holds, so the offset in the file shows it.
uint32_t ImageAlignment(const pei::ImageInfo &Info, size_t OffsetInFile) {
  if (Info.Format == pei::ImageFormat::Pe32) {
    return Info.SectionAlignment;
  }
  uint32_t Alignment = FileAlignment;
  while (OffsetInFile % Alignment != 0) {
    Alignment /= 2;
  }
  return Alignment;
}

// Every PEIM placed in the volume runs at the volume's RAM address plus its offset; they must agree.
uint32_t ExecuteInPlaceBase(View PeiBytes, const std::vector<FvFileView> &Files) {
  bool Found = false;
  uint32_t Base = 0;
  for (const FvFileView &F : Files) {
    if (F.Type != EFI_FV_FILETYPE_PEIM) {
      continue;
    }
    const std::string Label = fmt::format("the PEIM {}", GuidToText(F.Name).Text);
    const ImagePlace Place = ImageOf(PeiBytes.subspan(F.Offset, F.Size), Label);
    if (Place.Offset == 0) {
      continue;
    }
    const pei::ImageInfo Info = ParsedImage(PeiBytes.subspan(F.Offset + Place.Offset, Place.Size), Label);
    if (Info.LinkedBase == 0) {
      continue;  // never placed: the core relocates a copy, so it says nothing of the volume's address
    }
    const uint32_t This = Info.LinkedBase + Info.FirstRva - static_cast<uint32_t>(F.Offset + Place.Offset);
    if (Found && This != Base) {
      throw LayoutError(fmt::format("the PEIMs of the PEI volume disagree on its address ({:#x}, {:#x})", Base, This));
    }
    Base = This;
    Found = true;
  }
  if (!Found) {
    throw LayoutError("no PEIM image in the PEI volume to learn its address from");
  }
  return Base;
}

std::vector<EFI_GUID> AprioriList(const FirmwareVolumeReader &V, const FvFileView &F) {
  std::vector<EFI_GUID> List;
  for (const FvSectionView &S : SectionsOf(V, F)) {
    if (S.Type != EFI_SECTION_RAW || S.DataSize % sizeof(EFI_GUID) != 0) {
      throw LayoutError("the APRIORI file holds something other than one list of GUIDs");
    }
    for (uint32_t At = 0; At < S.DataSize; At += sizeof(EFI_GUID)) {
      List.push_back(ReadGuid(View(S.Data, S.DataSize), At));
    }
  }
  return List;
}

const FvFileView *FindApriori(const std::vector<FvFileView> &Files) {
  for (const FvFileView &F : Files) {
    if (SameGuid(F.Name, PeiAprioriGuid)) {
      return &F;
    }
  }
  return nullptr;
}

// Appends files to the free space of a volume, each where its data alignment and its image's
// alignment hold, a pad file filling any gap.
class Appender {
 public:
  Appender(Bytes &Volume, uint8_t Erased, size_t FreeStart, uint32_t Base)
      : Bytes_(Volume), Erased_(Erased), Cursor_(FreeStart), Base_(Base) {}

  // Returns the file's offset in the volume.
  size_t Append(const std::string &Label, Bytes File, bool Rebase) {
    const ImagePlace Place = ImageOf(File, Label);
    pei::ImageInfo Info{};
    uint32_t Aligned = 1;
    if (Place.Offset != 0) {
      Info = ParsedImage(View(File).subspan(Place.Offset, Place.Size), Label);
      Aligned = ImageAlignment(Info, Place.Offset);
    }
    const uint32_t Alignment = fv::ffs::dataAlignment(File[19]);
    size_t At = Cursor_;
    while (!Fits(At, Place.Offset, Alignment, Aligned)) {
      At += 8;
      if (At > Cursor_ + MaxPadding) {
        throw LayoutError(fmt::format("{}: no place meets both its data alignment ({:#x}) and its image's ({:#x})",
                                      Label, Alignment, Aligned));
      }
    }
    if (At + File.size() > Bytes_.size()) {
      throw LayoutError(fmt::format("the PEI volume has {:#x} bytes free from {:#x}; {} ({:#x} bytes) does not fit",
                                    Bytes_.size() - Cursor_, Cursor_, Label, File.size()));
    }
    if (At != Cursor_) {
      const Bytes Pad = fv::ffs::padFile(At - Cursor_, Erased_);
      std::copy(Pad.begin(), Pad.end(), Bytes_.begin() + Cursor_);
    }
    File[23] = fv::ffs::validState(Erased_);
    if (Rebase && Place.Offset != 0) {
      pei::ImageError Error{};
      if (!pei::RelocateInPlace(File.data() + Place.Offset, static_cast<uint32_t>(Place.Size), Info,
                                Base_ + static_cast<uint32_t>(At + Place.Offset), &Error)) {
        throw LayoutError(fmt::format("{}: cannot be rebased (at {:#x}: {})", Label, Error.Offset, Error.Reason));
      }
    }
    fv::ffs::seal(File, 0, File.size());
    std::copy(File.begin(), File.end(), Bytes_.begin() + At);
    Cursor_ = (At + File.size() + 7) & ~size_t{7};
    return At;
  }

 private:
  // The file's header fits at At when a pad file can fill the gap before it, its data are aligned,
  // and its image's first byte falls on the image's alignment once the volume is at its address.
  bool Fits(size_t At, size_t Image, uint32_t Alignment, uint32_t ImageAlignment) const {
    const bool PadFits = At == Cursor_ || At >= Cursor_ + FileHeaderSize;
    const uint32_t ImageAddress = Base_ + static_cast<uint32_t>(At + Image);
    return PadFits && (At + FileHeaderSize) % Alignment == 0 && (Image == 0 || ImageAddress % ImageAlignment == 0);
  }

  Bytes &Bytes_;
  uint8_t Erased_;
  size_t Cursor_;
  uint32_t Base_;
};

Bytes AprioriFile(const std::vector<EFI_GUID> &List, uint8_t Erased) {
  const auto *Guids = reinterpret_cast<const uint8_t *>(List.data());
  fv::ffs::FileBuilder F;
  F.section(EFI_SECTION_RAW, {Guids, List.size() * sizeof(EFI_GUID)});
  return std::move(F).finish(PeiAprioriGuid, EFI_FV_FILETYPE_FREEFORM, 0, Erased);
}

}  // namespace

PeiVolumeFacts ReadPeiVolume(View Firmware) {
  const Located L = Locate(Firmware);
  PeiVolumeFacts Facts{};
  Facts.Volume.assign(L.Inner.Data.begin() + L.PeiAt, L.Inner.Data.begin() + L.PeiAt + L.Pei.Length());
  const FirmwareVolumeReader Pei = OpenVolume(Facts.Volume, 0, "the PEI volume");
  Facts.Length = Pei.Length();
  Facts.FreeStart = Pei.FreeSpaceOffset();
  Facts.Files = FilesOf(Pei);
  Facts.ExecuteInPlaceBase = ExecuteInPlaceBase(Facts.Volume, Facts.Files);
  if (const FvFileView *A = FindApriori(Facts.Files)) {
    Facts.Apriori = AprioriList(Pei, *A);
  }
  return Facts;
}

Bytes BuildImage(View Firmware, const std::vector<Addition> &Additions) {
  Located L = Locate(Firmware);
  const PeiVolumeFacts Facts = ReadPeiVolume(Firmware);
  const uint8_t Erased = L.Pei.ErasedByte();
  Bytes Pei = Facts.Volume;
  Appender Out(Pei, Erased, Facts.FreeStart, Facts.ExecuteInPlaceBase);

  // Files that run before memory are listed after the firmware's own APRIORI entries; the old list
  // becomes a pad file of its size, so no file of the firmware moves and no name is there twice.
  std::vector<EFI_GUID> Apriori = Facts.Apriori;
  for (const Addition &A : Additions) {
    if (A.BeforeMemory) {
      Apriori.push_back(ReadGuid(A.File, 0));
    }
  }
  if (Apriori.size() != Facts.Apriori.size()) {
    if (const FvFileView *Old = FindApriori(Facts.Files)) {
      const Bytes Pad = fv::ffs::padFile(Old->Size, Erased);
      std::copy(Pad.begin(), Pad.end(), Pei.begin() + Old->Offset);
    }
    Out.Append("the APRIORI file", AprioriFile(Apriori, Erased), false);
  }
  for (const Addition &A : Additions) {
    Out.Append(A.Label, A.File, A.BeforeMemory);
  }
  std::copy(Pei.begin(), Pei.end(), L.Inner.Data.begin() + L.PeiAt);

  const Bytes Stream = LzmaEncode(L.Inner);
  const size_t SectionSize = L.DataOffset + Stream.size();
  const size_t FileSize = FileHeaderSize + SectionSize;
  if (SectionSize > fv::ffs::kLargestSize || FileSize > L.Room) {
    throw LayoutError(
        fmt::format("the recompressed volume image ({:#x} bytes) does not fit the outer volume's "
                    "{:#x} bytes for it",
                    FileSize, L.Room));
  }
  Bytes Image(Firmware.begin(), Firmware.end());
  const size_t FileAt = L.Container.Offset;
  if (L.GuidedAt != FileAt + FileHeaderSize || L.Container.HeaderSize != FileHeaderSize) {
    throw LayoutError("the LZMA section is not the first section of its file");
  }
  Bytes Header(Image.begin() + L.GuidedAt, Image.begin() + L.GuidedAt + L.DataOffset);
  std::fill(Image.begin() + FileAt, Image.begin() + FileAt + L.Room, L.Outer.ErasedByte());
  std::copy(Firmware.begin() + FileAt, Firmware.begin() + FileAt + FileHeaderSize, Image.begin() + FileAt);
  WriteU24(Image, FileAt + 20, static_cast<uint32_t>(FileSize));
  WriteU24(Header, 0, static_cast<uint32_t>(SectionSize));
  std::copy(Header.begin(), Header.end(), Image.begin() + L.GuidedAt);
  std::copy(Stream.begin(), Stream.end(), Image.begin() + L.GuidedAt + L.DataOffset);
  fv::ffs::seal(Image, FileAt, FileSize);

  // The result is walked again as it was read: every layer must still be found and valid.
  ReadPeiVolume(Image);
  return Image;
}

std::vector<VolumeFile> FilesOfVolume(View Bytes) {
  const FirmwareVolumeReader V = OpenVolume(Bytes, 0, "the board layer's volume");
  std::vector<VolumeFile> Result;
  for (const FvFileView &F : FilesOf(V)) {
    if (F.Type == EFI_FV_FILETYPE_FFS_PAD) {
      continue;
    }
    char Name[128];
    V.UiName(F, Name, sizeof Name);
    Result.push_back({Name, F.Name, ovmf::Bytes(Bytes.begin() + F.Offset, Bytes.begin() + F.Offset + F.Size)});
  }
  return Result;
}

}  // namespace ovmf

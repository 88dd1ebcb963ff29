#include "tools/ovmf/ImageBuilder.h"

#include <fmt/format.h>
#include <algorithm>
#include <cstring>

#include "Guids.h"
#include "tools/ovmf/Lzma.h"
#include "tools/ovmf/Rebase.h"

namespace ovmf {
namespace {

constexpr EFI_GUID LzmaSectionGuid = MakeGuid("ee4e5898-3914-4259-9d6e-dc7bd79403cf");
constexpr EFI_GUID PeiAprioriGuid = MakeGuid("1b45cc0a-156a-428a-af62-49864da0e6e6");
constexpr size_t GuidSectionHeaderSize = 24;  // common header, GUID, data offset, attributes
constexpr uint8_t SectionUserInterface = 0x15;
constexpr size_t LargestSize = 0xFFFFFF;  // a three-byte size
constexpr size_t MaxPadding = 0x20000;    // beyond the largest alignment a file can ask for

// Where each enclosing layer of the PEI volume lies in the image.
struct Located {
  Volume Outer;
  File Container;   // the FIRMWARE_VOLUME_IMAGE file, offsets from the outer volume's start
  size_t Room;      // bytes from the container's start to the next file or the volume's end
  size_t GuidedAt;  // the GUID-defined section, from the image's start
  uint16_t DataOffset;
  LzmaStream Inner;
  size_t PeiAt;  // the PEI volume, from the start of the decompressed data
  Volume Pei;
};

bool SameGuid(const EFI_GUID &A, const EFI_GUID &B) {
  return std::memcmp(&A, &B, sizeof A) == 0;
}

const File &OnlyContainer(const std::vector<File> &Files) {
  const File *Found = nullptr;
  for (const File &F : Files) {
    if (F.Type == FileTypeVolumeImage) {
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

bool HoldsPeiCore(View Inner, const Volume &V) {
  size_t Free = 0;
  const auto Files = ReadFiles(Inner.subspan(V.Offset), V, &Free);
  return std::any_of(Files.begin(), Files.end(), [](const File &F) { return F.Type == FileTypePeiCore; });
}

Located Locate(View Firmware) {
  Located L{};
  L.Outer = ReadVolume(Firmware, 0);
  size_t Free = 0;
  const auto OuterFiles = ReadFiles(Firmware, L.Outer, &Free);
  L.Container = OnlyContainer(OuterFiles);
  L.Room = L.Outer.Length - L.Container.Offset;
  for (const File &F : OuterFiles) {
    if (F.Offset > L.Container.Offset) {
      L.Room = std::min(L.Room, F.Offset - L.Container.Offset);
    }
  }
  View Data = Firmware.subspan(L.Container.Offset + FileHeaderSize, L.Container.Size - FileHeaderSize);
  for (const Section &S : ReadSections(Data)) {
    if (S.Type == SectionGuidDefined && S.Size >= GuidSectionHeaderSize &&
        SameGuid(ReadGuid(Data, S.Offset + 4), LzmaSectionGuid)) {
      L.GuidedAt = L.Container.Offset + FileHeaderSize + S.Offset;
      L.DataOffset = ReadU16(Data, S.Offset + 20);
      if (L.DataOffset < GuidSectionHeaderSize || L.DataOffset > S.Size) {
        throw LayoutError("the LZMA section's data offset lies outside it");
      }
      L.Inner = LzmaDecode(Data.subspan(S.Offset + L.DataOffset, S.Size - L.DataOffset));
      break;
    }
  }
  if (L.GuidedAt == 0) {
    throw LayoutError(
        fmt::format("no GUID-defined section {} (LZMA) in the FIRMWARE_VOLUME_IMAGE file", GuidText(LzmaSectionGuid)));
  }
  for (const Section &S : ReadSections(L.Inner.Data)) {
    if (S.Type != SectionVolumeImage) {
      continue;
    }
    const Volume V = ReadVolume(View(L.Inner.Data).subspan(0, S.Offset + S.Size), S.Offset + SectionHeaderSize);
    if (HoldsPeiCore(L.Inner.Data, V)) {
      L.PeiAt = V.Offset;
      L.Pei = V;
      return L;
    }
  }
  throw LayoutError("no PEI volume (a volume holding the PEI core) inside the compressed section");
}

// The offset of the image section's data within a file's bytes, or 0 when the file has none.
size_t ImageOffset(View FileBytes) {
  for (const Section &S : ReadSections(FileBytes.subspan(FileHeaderSize))) {
    if (S.Type == SectionPe32 || S.Type == SectionTe) {
      return FileHeaderSize + S.Offset + SectionHeaderSize;
    }
  }
  return 0;
}

// Every PEIM already in the volume runs at the volume's RAM address plus its offset; they must agree.
uint32_t ExecuteInPlaceBase(View PeiBytes, const std::vector<File> &Files) {
  bool Found = false;
  uint32_t Base = 0;
  for (const File &F : Files) {
    if (F.Type != FileTypePeim) {
      continue;
    }
    const size_t Image = ImageOffset(PeiBytes.subspan(F.Offset, F.Size));
    if (Image == 0) {
      continue;
    }
    const uint32_t This = ImageStartFromBase(PeiBytes.subspan(F.Offset + Image)) - (F.Offset + Image);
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

std::vector<EFI_GUID> AprioriList(View PeiBytes, const File &F) {
  std::vector<EFI_GUID> List;
  View Data = PeiBytes.subspan(F.Offset + FileHeaderSize, F.Size - FileHeaderSize);
  for (const Section &S : ReadSections(Data)) {
    if (S.Type != SectionRaw || (S.Size - SectionHeaderSize) % sizeof(EFI_GUID) != 0) {
      throw LayoutError("the APRIORI file holds something other than one list of GUIDs");
    }
    for (size_t At = S.Offset + SectionHeaderSize; At < S.Offset + S.Size; At += sizeof(EFI_GUID)) {
      List.push_back(ReadGuid(Data, At));
    }
  }
  return List;
}

const File *FindApriori(const std::vector<File> &Files, const Volume &V) {
  for (const File &F : Files) {
    if (SameGuid(F.Name, PeiAprioriGuid) && F.State == StoredState(V, FileStateValid)) {
      return &F;
    }
  }
  return nullptr;
}

uint32_t DataAlignment(uint8_t Attributes) {
  constexpr uint32_t Values[] = {1, 16, 128, 512, 1024, 4096, 32768, 65536};
  return Values[(Attributes >> 3) & 7];
}

// Appends files to the free space of a volume, each where its data alignment and its image's
// alignment hold, a pad file filling any gap.
class Appender {
 public:
  Appender(Bytes &Volume, const ovmf::Volume &V, size_t FreeStart, uint32_t Base)
      : Bytes_(Volume), V_(V), Cursor_(FreeStart), Base_(Base) {}

  // Returns the file's offset in the volume.
  size_t Append(const std::string &Label, Bytes File, bool Rebase) {
    const size_t Image = ImageOffset(File);
    const uint32_t ImageAlignment = Image != 0 ? ReadImage(View(File).subspan(Image)).SectionAlignment : 1;
    const uint32_t Alignment = DataAlignment(File[19]);
    size_t At = Cursor_;
    while (!Fits(At, Image, Alignment, ImageAlignment)) {
      At += 8;
      if (At > Cursor_ + MaxPadding) {
        throw LayoutError(fmt::format("{}: no place meets both its data alignment ({:#x}) and its image's ({:#x})",
                                      Label, Alignment, ImageAlignment));
      }
    }
    if (At + File.size() > V_.Length) {
      throw LayoutError(fmt::format("the PEI volume has {:#x} bytes free from {:#x}; {} ({:#x} bytes) does not fit",
                                    V_.Length - Cursor_, Cursor_, Label, File.size()));
    }
    if (At != Cursor_) {
      Pad(Cursor_, At - Cursor_);
    }
    File[23] = StoredState(V_, FileStateValid);
    if (Rebase && Image != 0) {
      RebaseImage(std::span<uint8_t>(File).subspan(Image), Base_ + static_cast<uint32_t>(At + Image));
    }
    SealFile(File, 0, File.size());
    std::copy(File.begin(), File.end(), Bytes_.begin() + At);
    Cursor_ = (At + File.size() + 7) & ~size_t{7};
    return At;
  }

 private:
  bool Fits(size_t At, size_t Image, uint32_t Alignment, uint32_t ImageAlignment) const {
    const bool PadFits = At == Cursor_ || At >= Cursor_ + FileHeaderSize;
    return PadFits && (At + FileHeaderSize) % Alignment == 0 && (Image == 0 || (At + Image) % ImageAlignment == 0);
  }
  void Pad(size_t At, size_t Size) {
    Bytes P(Size, V_.Erased());
    std::fill(P.begin(), P.begin() + 16, 0xFF);
    P[18] = FileTypePad;
    P[19] = 0;
    WriteU24(P, 20, static_cast<uint32_t>(Size));
    P[23] = StoredState(V_, FileStateValid);
    SealFile(P, 0, Size);
    std::copy(P.begin(), P.end(), Bytes_.begin() + At);
  }

  Bytes &Bytes_;
  const Volume &V_;
  size_t Cursor_;
  uint32_t Base_;
};

Bytes AprioriFile(const std::vector<EFI_GUID> &List) {
  const size_t SectionSize = SectionHeaderSize + List.size() * sizeof(EFI_GUID);
  Bytes F(FileHeaderSize + SectionSize, 0);
  std::memcpy(F.data(), &PeiAprioriGuid, sizeof PeiAprioriGuid);
  F[18] = FileTypeFreeform;
  WriteU24(F, 20, static_cast<uint32_t>(F.size()));
  WriteU24(F, FileHeaderSize, static_cast<uint32_t>(SectionSize));
  F[FileHeaderSize + 3] = SectionRaw;
  for (size_t i = 0; i < List.size(); ++i) {
    std::memcpy(F.data() + FileHeaderSize + SectionHeaderSize + i * sizeof(EFI_GUID), &List[i], sizeof(EFI_GUID));
  }
  return F;
}

}  // namespace

PeiVolumeFacts ReadPeiVolume(View Firmware) {
  const Located L = Locate(Firmware);
  View Pei = View(L.Inner.Data).subspan(L.PeiAt, L.Pei.Length);
  PeiVolumeFacts Facts{L.Pei.Length, 0, 0, {}, {}};
  Facts.Files = ReadFiles(Pei, L.Pei, &Facts.FreeStart);
  Facts.ExecuteInPlaceBase = ExecuteInPlaceBase(Pei, Facts.Files);
  if (const File *A = FindApriori(Facts.Files, L.Pei)) {
    Facts.Apriori = AprioriList(Pei, *A);
  }
  return Facts;
}

Bytes BuildImage(View Firmware, const std::vector<Addition> &Additions) {
  Located L = Locate(Firmware);
  const PeiVolumeFacts Facts = ReadPeiVolume(Firmware);
  Bytes Pei(L.Inner.Data.begin() + L.PeiAt, L.Inner.Data.begin() + L.PeiAt + L.Pei.Length);
  Appender Out(Pei, L.Pei, Facts.FreeStart, Facts.ExecuteInPlaceBase);

  // Files that run before memory are listed after the firmware's own APRIORI entries; the old list
  // is marked deleted in place, so no file of the firmware moves.
  std::vector<EFI_GUID> Apriori = Facts.Apriori;
  for (const Addition &A : Additions) {
    if (A.BeforeMemory) {
      Apriori.push_back(ReadGuid(A.File, 0));
    }
  }
  if (Apriori.size() != Facts.Apriori.size()) {
    if (const File *Old = FindApriori(Facts.Files, L.Pei)) {
      Pei[Old->Offset + 23] = StoredState(L.Pei, FileStateValid | FileStateDeleted);
    }
    Out.Append("the APRIORI file", AprioriFile(Apriori), false);
  }
  for (const Addition &A : Additions) {
    Out.Append(A.Label, A.File, A.BeforeMemory);
  }
  std::copy(Pei.begin(), Pei.end(), L.Inner.Data.begin() + L.PeiAt);

  const Bytes Stream = LzmaEncode(L.Inner);
  const size_t SectionSize = L.DataOffset + Stream.size();
  const size_t FileSize = FileHeaderSize + SectionSize;
  if (SectionSize > LargestSize || FileSize > L.Room) {
    throw LayoutError(
        fmt::format("the recompressed volume image ({:#x} bytes) does not fit the outer volume's "
                    "{:#x} bytes for it",
                    FileSize, L.Room));
  }
  Bytes Image(Firmware.begin(), Firmware.end());
  const size_t FileAt = L.Outer.Offset + L.Container.Offset;
  Bytes Header(Image.begin() + L.GuidedAt, Image.begin() + L.GuidedAt + L.DataOffset);
  if (L.GuidedAt != FileAt + FileHeaderSize) {
    throw LayoutError("the LZMA section is not the first section of its file");
  }
  std::fill(Image.begin() + FileAt, Image.begin() + FileAt + L.Room, L.Outer.Erased());
  std::copy(Firmware.begin() + FileAt, Firmware.begin() + FileAt + FileHeaderSize, Image.begin() + FileAt);
  WriteU24(Image, FileAt + 20, static_cast<uint32_t>(FileSize));
  WriteU24(Header, 0, static_cast<uint32_t>(SectionSize));
  std::copy(Header.begin(), Header.end(), Image.begin() + L.GuidedAt);
  std::copy(Stream.begin(), Stream.end(), Image.begin() + L.GuidedAt + L.DataOffset);
  SealFile(Image, FileAt, FileSize);

  // The result is walked again as it was read: every layer must still be found and valid.
  ReadPeiVolume(Image);
  return Image;
}

std::vector<VolumeFile> FilesOfVolume(View Bytes) {
  const Volume V = ReadVolume(Bytes, 0);
  size_t Free = 0;
  std::vector<VolumeFile> Result;
  for (const File &F : ReadFiles(Bytes, V, &Free)) {
    if (F.Type == FileTypePad) {
      continue;
    }
    VolumeFile Out{"", F, ovmf::Bytes(Bytes.begin() + F.Offset, Bytes.begin() + F.Offset + F.Size)};
    for (const Section &S : ReadSections(View(Out.Contents).subspan(FileHeaderSize))) {
      if (S.Type == SectionUserInterface) {
        for (size_t At = FileHeaderSize + S.Offset + SectionHeaderSize;
             At + 1 < FileHeaderSize + S.Offset + S.Size && Out.Contents[At] != 0; At += 2) {
          Out.Name.push_back(static_cast<char>(Out.Contents[At]));
        }
      }
    }
    Result.push_back(std::move(Out));
  }
  return Result;
}

}  // namespace ovmf

#include "tools/ovmf/FvLayout.h"

#include <fmt/format.h>
#include <cstring>

namespace ovmf {
namespace {

constexpr char VolumeSignature[] = "_FVH";
constexpr size_t VolumeHeaderFixedSize = 0x38;
constexpr uint32_t ErasePolarityBit = 1u << 11;

void Require(bool Condition, const std::string &What) {
  if (!Condition) {
    throw LayoutError(What);
  }
}

}  // namespace

uint32_t ReadU32(View Data, size_t Offset) {
  Require(Offset + 4 <= Data.size(), fmt::format("read beyond the end at {:#x}", Offset));
  return Data[Offset] | Data[Offset + 1] << 8 | Data[Offset + 2] << 16 | static_cast<uint32_t>(Data[Offset + 3]) << 24;
}
uint16_t ReadU16(View Data, size_t Offset) {
  Require(Offset + 2 <= Data.size(), fmt::format("read beyond the end at {:#x}", Offset));
  return static_cast<uint16_t>(Data[Offset] | Data[Offset + 1] << 8);
}
uint32_t ReadU24(View Data, size_t Offset) {
  Require(Offset + 3 <= Data.size(), fmt::format("read beyond the end at {:#x}", Offset));
  return Data[Offset] | Data[Offset + 1] << 8 | Data[Offset + 2] << 16;
}
void WriteU32(Bytes &Data, size_t Offset, uint32_t Value) {
  for (int i = 0; i < 4; ++i) {
    Data.at(Offset + i) = static_cast<uint8_t>(Value >> (8 * i));
  }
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
std::string GuidText(const EFI_GUID &G) {
  return fmt::format("{:08x}-{:04x}-{:04x}-{:02x}{:02x}-{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}", G.Data1, G.Data2,
                     G.Data3, G.Data4[0], G.Data4[1], G.Data4[2], G.Data4[3], G.Data4[4], G.Data4[5], G.Data4[6],
                     G.Data4[7]);
}

Volume ReadVolume(View Data, size_t Offset) {
  Require(Offset + VolumeHeaderFixedSize <= Data.size(), fmt::format("no volume header at {:#x}", Offset));
  View H = Data.subspan(Offset);
  Require(std::memcmp(H.data() + 40, VolumeSignature, 4) == 0, fmt::format("no volume signature at {:#x}", Offset));
  const uint64_t Length = ReadU32(H, 32) | static_cast<uint64_t>(ReadU32(H, 36)) << 32;
  Volume V{Offset, static_cast<size_t>(Length), ReadU32(H, 44), 0, false};
  V.ErasePolarity = (V.Attributes & ErasePolarityBit) != 0;
  const uint16_t HeaderLength = ReadU16(H, 48);
  const uint16_t ExtHeaderOffset = ReadU16(H, 52);
  Require(Length <= H.size() && HeaderLength >= VolumeHeaderFixedSize + 8 && HeaderLength <= Length,
          fmt::format("volume at {:#x}: length {:#x} or header length {:#x} outside the image", Offset, Length,
                      HeaderLength));
  uint16_t Sum = 0;
  for (size_t i = 0; i < HeaderLength; i += 2) {
    Sum = static_cast<uint16_t>(Sum + ReadU16(H, i));
  }
  Require(Sum == 0, fmt::format("volume at {:#x}: header checksum wrong", Offset));
  uint64_t Blocks = 0;
  for (size_t At = VolumeHeaderFixedSize;; At += 8) {
    Require(At + 8 <= HeaderLength, fmt::format("volume at {:#x}: block map not terminated", Offset));
    const uint32_t Count = ReadU32(H, At), Size = ReadU32(H, At + 4);
    if (Count == 0 && Size == 0) {
      break;
    }
    Blocks += static_cast<uint64_t>(Count) * Size;
  }
  Require(Blocks == Length, fmt::format("volume at {:#x}: block map covers {:#x}, not {:#x}", Offset, Blocks, Length));
  size_t Start = HeaderLength;
  if (ExtHeaderOffset != 0) {
    Require(ExtHeaderOffset + 20u <= Length, fmt::format("volume at {:#x}: extended header outside", Offset));
    Start = ExtHeaderOffset + ReadU32(H, ExtHeaderOffset + 16);
  }
  V.FilesStart = (Start + 7) & ~size_t{7};
  Require(V.FilesStart <= Length, fmt::format("volume at {:#x}: files start outside", Offset));
  return V;
}

std::vector<File> ReadFiles(View VolumeBytes, const Volume &V, size_t *FreeStart) {
  std::vector<File> Files;
  View Bytes = VolumeBytes.subspan(0, V.Length);
  size_t At = V.FilesStart;
  for (; At + FileHeaderSize <= V.Length; At = (At + Files.back().Size + 7) & ~size_t{7}) {
    bool Erased = true;
    for (size_t i = 0; i < FileHeaderSize; ++i) {
      Erased = Erased && Bytes[At + i] == V.Erased();
    }
    if (Erased) {
      break;
    }
    File F{At, ReadU24(Bytes, At + 20), ReadGuid(Bytes, At), Bytes[At + 18], Bytes[At + 19], Bytes[At + 23]};
    Require((F.Attributes & FileAttributeLarge) == 0,
            fmt::format("file {} at {:#x}: large files are not supported", GuidText(F.Name), At));
    Require(F.Size >= FileHeaderSize && At + F.Size <= V.Length,
            fmt::format("file {} at {:#x}: size {:#x} outside the volume", GuidText(F.Name), At, F.Size));
    uint8_t Sum = 0;
    for (size_t i = 0; i < FileHeaderSize; ++i) {
      Sum = static_cast<uint8_t>(Sum + (i == 17 || i == 23 ? 0 : Bytes[At + i]));
    }
    Require(Sum == 0, fmt::format("file {} at {:#x}: header checksum wrong", GuidText(F.Name), At));
    Files.push_back(F);
  }
  const size_t Free = At < V.Length ? At : V.Length;
  for (size_t i = Free; i < V.Length; ++i) {
    Require(Bytes[i] == V.Erased(), fmt::format("volume at {:#x}: free space not erased at {:#x}", V.Offset, i));
  }
  *FreeStart = Free;
  return Files;
}

std::vector<Section> ReadSections(View Data) {
  std::vector<Section> Sections;
  for (size_t At = 0; At + SectionHeaderSize <= Data.size();) {
    Section S{At, ReadU24(Data, At), Data[At + 3], SectionHeaderSize};
    Require(S.Size != 0xFFFFFF, fmt::format("section at {:#x}: extended sizes are not supported", At));
    Require(S.Size >= SectionHeaderSize && At + S.Size <= Data.size(),
            fmt::format("section at {:#x}: size {:#x} outside its container", At, S.Size));
    Sections.push_back(S);
    At = (At + S.Size + 3) & ~size_t{3};
  }
  return Sections;
}

void SealFile(Bytes &Data, size_t Offset, size_t Size) {
  Data.at(Offset + 16) = 0;
  Data.at(Offset + 17) = 0;
  uint8_t Sum = 0;
  for (size_t i = 0; i < FileHeaderSize; ++i) {
    Sum = static_cast<uint8_t>(Sum + (i == 23 ? 0 : Data.at(Offset + i)));
  }
  Data[Offset + 16] = static_cast<uint8_t>(-Sum);
  if ((Data[Offset + 19] & FileAttributeChecksum) == 0) {
    Data[Offset + 17] = 0xAA;
    return;
  }
  Sum = 0;
  for (size_t i = FileHeaderSize; i < Size; ++i) {
    Sum = static_cast<uint8_t>(Sum + Data.at(Offset + i));
  }
  Data[Offset + 17] = static_cast<uint8_t>(-Sum);
}

uint8_t StoredState(const Volume &V, uint8_t State) {
  return V.ErasePolarity ? static_cast<uint8_t>(~State) : State;
}

}  // namespace ovmf

#include "tools/ovmf/Rebase.h"

#include <fmt/format.h>

namespace ovmf {
namespace {

constexpr size_t TeHeaderSize = 40;
constexpr uint16_t PeOptionalMagic32 = 0x10B;
constexpr uint16_t RelocationHighLow = 3;
constexpr uint16_t RelocationAbsolute = 0;
constexpr size_t SectionEntrySize = 40;

// Where the parts of an image lie: FileDelta turns an RVA into an offset in the image bytes.
struct Layout {
  bool Te;
  size_t BaseField;  // offset of the image-base field (u32 for PE32, u64 for TE)
  uint32_t ImageBase;
  int64_t FileDelta;  // file offset = RVA + FileDelta
  uint32_t RelocationRva, RelocationSize;
  size_t Sections;
  uint32_t SectionCount;
  uint32_t SectionAlignment;
};

Layout ReadLayout(View I) {
  if (I.size() >= TeHeaderSize && I[0] == 'V' && I[1] == 'Z') {
    const uint16_t Stripped = ReadU16(I, 6);
    Layout L{true,
             16,
             ReadU32(I, 16),
             static_cast<int64_t>(TeHeaderSize) - Stripped,
             ReadU32(I, 24),
             ReadU32(I, 28),
             TeHeaderSize,
             I[4],
             0};
    // A TE image keeps no section alignment; its sections' own placement shows it.
    L.SectionAlignment = 32;
    return L;
  }
  if (I.size() < 0x40 || I[0] != 'M' || I[1] != 'Z') {
    throw LayoutError("image section holds neither a PE32 nor a TE image");
  }
  const uint32_t Pe = ReadU32(I, 0x3C);
  if (ReadU32(I, Pe) != 0x00004550 || ReadU16(I, Pe + 24) != PeOptionalMagic32) {
    throw LayoutError("image is no 32-bit PE image");
  }
  const size_t Optional = Pe + 24;
  Layout L{false,
           Optional + 28,
           ReadU32(I, Optional + 28),
           0,
           0,
           0,
           Optional + ReadU16(I, Pe + 20),
           ReadU16(I, Pe + 6),
           ReadU32(I, Optional + 32)};
  if (ReadU32(I, Optional + 92) > 5) {
    L.RelocationRva = ReadU32(I, Optional + 136);
    L.RelocationSize = ReadU32(I, Optional + 140);
  }
  return L;
}

// Each section's bytes must sit at its RVA (plus the TE shift): the image runs where it lies.
void CheckRunsInPlace(View I, const Layout &L) {
  for (uint32_t s = 0; s < L.SectionCount; ++s) {
    const size_t At = L.Sections + s * SectionEntrySize;
    const uint32_t Rva = ReadU32(I, At + 12), RawSize = ReadU32(I, At + 16), Raw = ReadU32(I, At + 20);
    if (RawSize != 0 && static_cast<int64_t>(Raw) != static_cast<int64_t>(Rva)) {
      throw LayoutError(
          fmt::format("image section {} lies at file offset {:#x}, not at its address {:#x}: it cannot "
                      "run in place",
                      s, Raw, Rva));
    }
    if (static_cast<int64_t>(Rva) + L.FileDelta + RawSize > static_cast<int64_t>(I.size())) {
      throw LayoutError(fmt::format("image section {} reaches beyond the image", s));
    }
  }
}

}  // namespace

ImageFacts ReadImage(View Image) {
  const Layout L = ReadLayout(Image);
  CheckRunsInPlace(Image, L);
  return {L.ImageBase, L.SectionAlignment};
}

uint32_t ImageStartFromBase(View Image) {
  const Layout L = ReadLayout(Image);
  return L.ImageBase;
}

void RebaseImage(std::span<uint8_t> Image, uint32_t Address) {
  const Layout L = ReadLayout(Image);
  CheckRunsInPlace(Image, L);
  // The base field names the address of the image's first byte: the PE32 image's own start, and
  // for TE the header's address (the stripped PE base adjusted by the stripped size).
  const uint32_t Delta = Address - L.ImageBase;
  Bytes Copy(Image.begin(), Image.end());
  for (uint32_t At = 0; At + 8 <= L.RelocationSize;) {
    const int64_t Block = L.RelocationRva + At + L.FileDelta;
    const uint32_t Page = ReadU32(Copy, Block), Size = ReadU32(Copy, Block + 4);
    if (Size < 8 || At + Size > L.RelocationSize) {
      throw LayoutError(fmt::format("base relocation block at {:#x} has size {:#x}", At, Size));
    }
    for (uint32_t e = 8; e + 2 <= Size; e += 2) {
      const uint16_t Entry = ReadU16(Copy, Block + e);
      const uint16_t Type = Entry >> 12;
      if (Type == RelocationAbsolute) {
        continue;
      }
      if (Type != RelocationHighLow) {
        throw LayoutError(fmt::format("base relocation of type {} is not supported", Type));
      }
      const int64_t Target = static_cast<int64_t>(Page) + (Entry & 0xFFF) + L.FileDelta;
      if (Target < 0 || Target + 4 > static_cast<int64_t>(Copy.size())) {
        throw LayoutError(fmt::format("base relocation at RVA {:#x} outside the image", Page + (Entry & 0xFFF)));
      }
      WriteU32(Copy, Target, ReadU32(Copy, Target) + Delta);
    }
    At += Size;
  }
  WriteU32(Copy, L.BaseField, L.ImageBase + Delta);
  std::copy(Copy.begin(), Copy.end(), Image.begin());
}

}  // namespace ovmf

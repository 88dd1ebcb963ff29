#include "pei/ImageLoader.h"

namespace pei {
namespace {

// Reads a little-endian value from the file without assuming its alignment.
template <typename T>
T ReadAt(const uint8_t *Bytes, uint32_t Offset) {
  T Value;
  auto *To = reinterpret_cast<uint8_t *>(&Value);
  // Copies byte by byte in memory order. The caller must already know that sizeof(T) bytes at
  // Offset lie inside the buffer.
  for (uint32_t I = 0; I < sizeof(T); ++I) {
    To[I] = Bytes[Offset + I];
  }
  return Value;
}

// The type argument fixes how many bytes are overwritten, so callers name it explicitly to match
// the field's width.
template <typename T>
void WriteAt(uint8_t *Bytes, uint32_t Offset, T Value) {
  const auto *From = reinterpret_cast<const uint8_t *>(&Value);
  for (uint32_t I = 0; I < sizeof(T); ++I) {
    Bytes[Offset + I] = From[I];
  }
}

bool Fits(uint32_t Offset, uint32_t Length, uint32_t Limit) {
  // Subtracts instead of adding so that nothing can wrap: Offset 0x10 with Length 0xFFFFFFF8 would
  // sum to 8 and seem to fit a Limit of 0x1000, but here the length is compared with 0xFF0 and
  // fails. An empty range exactly at Limit fits.
  return Offset <= Limit && Length <= Limit - Offset;
}

// Code at Rva lies in the loaded image, after its headers.
bool InsideImage(const ImageInfo &Info, uint32_t Rva) {
  return Rva >= Info.FirstRva + Info.HeaderSize && Rva < Info.SizeOfImage;
}

// Returns false so that a check can record its reason and fail in one statement. Error is written
// nowhere else, so it means something only after a failure.
bool Refuse(ImageError *Error, uint32_t Offset, const char *Reason) {
  *Error = {Offset, Reason};
  return false;
}

// The file offset of a section's raw data: PE32 keeps PointerToRawData, TE has StrippedSize − 40
// bytes fewer in front.
uint32_t RawDataOffset(const ImageInfo &Info, const ImageSectionHeader &Section) {
  // With StrippedSize 0x200, FirstRva is 0x1D8, and a PointerToRawData of 0x400 means file offset
  // 0x228. CheckSections refuses a smaller pointer than FirstRva for a section that has data, so
  // the subtraction does not wrap there.
  return Section.PointerToRawData - (Info.Format == ImageFormat::Te ? Info.FirstRva : 0);
}

ImageSectionHeader SectionAt(const uint8_t *File, const ImageInfo &Info, uint32_t Index) {
  return ReadAt<ImageSectionHeader>(File, Info.SectionTableOffset + Index * sizeof(ImageSectionHeader));
}

// The file offset of Length bytes at Rva, when one section's raw data holds them all.
bool FileOffsetOf(const uint8_t *File, const ImageInfo &Info, uint32_t Rva, uint32_t Length, uint32_t *Offset) {
  for (uint32_t I = 0; I < Info.NumberOfSections; ++I) {
    const ImageSectionHeader S = SectionAt(File, Info, I);
    // The first comparison keeps the subtraction from wrapping. A range that runs from one section
    // into the next, or into a tail that exists only in memory, is not found, and Offset then
    // keeps its old value.
    if (Rva >= S.VirtualAddress && Fits(Rva - S.VirtualAddress, Length, S.SizeOfRawData)) {
      *Offset = RawDataOffset(Info, S) + (Rva - S.VirtualAddress);
      return true;
    }
  }
  return false;
}

bool ParseTeHeader(const uint8_t *File, uint32_t Size, ImageInfo *Info, ImageError *Error) {
  const auto Te = ReadAt<TeImageHeader>(File, 0);
  if (Te.Machine != MachineIa32) {
    return Refuse(Error, offsetof(TeImageHeader, Machine), "machine is not IA-32 (0x014C)");
  }
  if (Te.StrippedSize < sizeof(TeImageHeader)) {
    return Refuse(Error, offsetof(TeImageHeader, StrippedSize), "stripped size smaller than the TE header");
  }
  Info->Format = ImageFormat::Te;
  Info->FirstRva = Te.StrippedSize - sizeof(TeImageHeader);
  Info->EntryRva = Te.AddressOfEntryPoint;
  Info->CodeRva = Te.BaseOfCode;
  Info->LinkedBase = static_cast<uint32_t>(Te.ImageBase);
  Info->ImageBaseOffset = offsetof(TeImageHeader, ImageBase);
  Info->SectionTableOffset = sizeof(TeImageHeader);
  Info->NumberOfSections = Te.NumberOfSections;
  Info->Relocations = Te.DataDirectory[0];
  Info->SectionAlignment = 0;  // not stated in a TE header; the sections' own addresses tell
  Info->HeaderSize = sizeof(TeImageHeader) + Te.NumberOfSections * sizeof(ImageSectionHeader);
  if (Te.ImageBase > 0xFFFFFFFFu) {
    return Refuse(Error, offsetof(TeImageHeader, ImageBase), "image base above 4 GiB");
  }
  (void)Size;
  return true;
}

bool ParsePe32Header(const uint8_t *File, uint32_t Size, ImageInfo *Info, ImageError *Error) {
  const uint32_t Pe = ReadAt<uint32_t>(File, offsetof(DosHeader, NewHeaderOffset));
  const uint32_t Optional = Pe + 4 + sizeof(CoffFileHeader);
  if (!Fits(Pe, 4 + sizeof(CoffFileHeader) + sizeof(Pe32OptionalHeader), Size)) {
    return Refuse(Error, offsetof(DosHeader, NewHeaderOffset), "PE header outside the file");
  }
  if (ReadAt<uint32_t>(File, Pe) != PeSignature) {
    return Refuse(Error, Pe, "no PE signature");
  }
  const auto Coff = ReadAt<CoffFileHeader>(File, Pe + 4);
  if (Coff.Machine != MachineIa32) {
    return Refuse(Error, Pe + 4, "machine is not IA-32 (0x014C)");
  }
  const auto Opt = ReadAt<Pe32OptionalHeader>(File, Optional);
  if (Opt.Magic != Pe32Magic) {
    return Refuse(Error, Optional, "optional header is not PE32 (0x10B)");
  }
  const uint32_t Directories = Opt.NumberOfRvaAndSizes;
  if (Coff.SizeOfOptionalHeader != sizeof(Pe32OptionalHeader) + Directories * sizeof(ImageDataDirectory) ||
      Directories > 16) {
    return Refuse(Error, Pe + 4 + offsetof(CoffFileHeader, SizeOfOptionalHeader),
                  "optional header size does not match its data directories");
  }
  if (Opt.SectionAlignment == 0 || (Opt.SectionAlignment & (Opt.SectionAlignment - 1)) != 0) {
    return Refuse(Error, Optional + offsetof(Pe32OptionalHeader, SectionAlignment),
                  "section alignment is not a power of two");
  }
  Info->Format = ImageFormat::Pe32;
  Info->FirstRva = 0;
  Info->EntryRva = Opt.AddressOfEntryPoint;
  Info->CodeRva = Opt.BaseOfCode;
  Info->LinkedBase = Opt.ImageBase;
  Info->ImageBaseOffset = Optional + offsetof(Pe32OptionalHeader, ImageBase);
  Info->SectionTableOffset = Optional + Coff.SizeOfOptionalHeader;
  Info->NumberOfSections = Coff.NumberOfSections;
  Info->SectionAlignment = Opt.SectionAlignment;
  Info->HeaderSize = Opt.SizeOfHeaders;
  if (Opt.SizeOfHeaders < Info->SectionTableOffset + Coff.NumberOfSections * sizeof(ImageSectionHeader) ||
      Opt.SizeOfHeaders > Size) {
    return Refuse(Error, Optional + offsetof(Pe32OptionalHeader, SizeOfHeaders),
                  "size of headers does not cover the section table or exceeds the file");
  }
  // The data directories lie before the section table, so inside the headers just checked.
  Info->Relocations = {};
  if (Directories > RelocationDirectory) {
    Info->Relocations = ReadAt<ImageDataDirectory>(
        File, Optional + sizeof(Pe32OptionalHeader) + RelocationDirectory * sizeof(ImageDataDirectory));
  }
  Info->SizeOfImage = Opt.SizeOfImage;
  return true;
}

bool CheckSections(const uint8_t *File, uint32_t Size, ImageInfo *Info, ImageError *Error) {
  if (Info->NumberOfSections == 0 || Info->NumberOfSections > MaxImageSections) {
    return Refuse(Error, Info->SectionTableOffset, "no sections, or more than 16");
  }
  if (!Fits(Info->SectionTableOffset, Info->NumberOfSections * sizeof(ImageSectionHeader), Size)) {
    return Refuse(Error, Info->SectionTableOffset, "section table outside the file");
  }
  uint32_t Highest = 0;
  // The first section may start no lower than the end of the headers. For a TE image with FirstRva
  // 0x1D8 and three sections, HeaderSize is 40 + 120 = 0xA0, so that is RVA 0x278.
  uint32_t PreviousEnd = Info->FirstRva + Info->HeaderSize;
  for (uint32_t I = 0; I < Info->NumberOfSections; ++I) {
    const uint32_t At = Info->SectionTableOffset + I * sizeof(ImageSectionHeader);
    const ImageSectionHeader S = SectionAt(File, *Info, I);
    // Either size can be the larger: memory beyond the raw data is zero-filled, while raw data
    // beyond VirtualSize is still copied by LoadImage and needs its room.
    const uint32_t Span = S.VirtualSize > S.SizeOfRawData ? S.VirtualSize : S.SizeOfRawData;
    // Sections must come in ascending order; gaps between them are allowed. The Fits test keeps
    // VirtualAddress + Span from wrapping when PreviousEnd is set below.
    if (S.VirtualAddress < PreviousEnd || !Fits(S.VirtualAddress, Span, 0xFFFFFFFFu)) {
      return Refuse(Error, At + offsetof(ImageSectionHeader, VirtualAddress),
                    "section overlaps the headers or the section before it");
    }
    if (Info->SectionAlignment != 0 && S.VirtualAddress % Info->SectionAlignment != 0) {
      return Refuse(Error, At + offsetof(ImageSectionHeader, VirtualAddress), "section address not aligned");
    }
    // A section without raw data may carry any pointer, as nothing is read through it. For the
    // others the pointer is compared with FirstRva before RawDataOffset subtracts it.
    if (S.SizeOfRawData != 0 &&
        (S.PointerToRawData < Info->FirstRva || !Fits(RawDataOffset(*Info, S), S.SizeOfRawData, Size))) {
      return Refuse(Error, At + offsetof(ImageSectionHeader, PointerToRawData), "section data outside the file");
    }
    PreviousEnd = S.VirtualAddress + Span;
    Highest = PreviousEnd;
  }
  // A TE header states no image size, so the end of the last section, which is the highest given
  // the ascending order, supplies it. A PE32 header's own figure may be larger than that but not
  // smaller.
  if (Info->Format == ImageFormat::Te) {
    Info->SizeOfImage = Highest;
  } else if (Info->SizeOfImage < Highest) {
    // ImageBase lies 28 bytes into the optional header and SizeOfImage 56, hence the 28 added to
    // reach the field at fault.
    return Refuse(Error, Info->ImageBaseOffset + 28, "size of image smaller than its sections");  // SizeOfImage
  }
  return true;
}

// Whether any of the four bytes at Rva lies in the relocation data: a relocation there would rewrite
// the table the loader walks.
bool InRelocationData(const ImageInfo &Info, uint32_t Rva) {
  const ImageDataDirectory Dir = Info.Relocations;
  return Rva < Dir.VirtualAddress + Dir.Size && Dir.VirtualAddress < Rva + 4;
}

// Every relocation entry: of a known type, its four bytes in the loaded image after the headers and
// outside the relocation data.
bool CheckRelocations(const uint8_t *File, uint32_t Size, const ImageInfo &Info, ImageError *Error) {
  return ForEachRelocation(
      File, Size, Info,
      [&](const RelocationEntry &E) -> const char * {
        if (E.Type == RelocAbsolute) {
          return nullptr;
        }
        if (E.Type != RelocHighLow) {
          return "relocation of a type other than HIGHLOW";
        }
        if (E.TargetRva < Info.FirstRva + Info.HeaderSize || !Fits(E.TargetRva, 4, Info.SizeOfImage)) {
          return "relocation target outside the image";
        }
        return InRelocationData(Info, E.TargetRva) ? "relocation target inside the relocation data" : nullptr;
      },
      Error);
}

// Applies the base relocations, read from the file (never from the image being written), to an image
// laid out as it runs (RVA R at byte R - FirstRva) so that RVA 0 lies at NewBase, and records NewBase
// in the header.
bool ApplyRelocations(const uint8_t *File, uint32_t Size, const ImageInfo &Info, uint8_t *Image, uint32_t NewBase,
                      ImageError *Error) {
  const uint32_t Delta = NewBase - Info.LinkedBase;
  const bool Walked = ForEachRelocation(
      File, Size, Info,
      [&](const RelocationEntry &E) -> const char * {
        if (E.Type == RelocHighLow) {
          const uint32_t Target = E.TargetRva - Info.FirstRva;
          WriteAt<uint32_t>(Image, Target, ReadAt<uint32_t>(Image, Target) + Delta);
        }
        return nullptr;
      },
      Error);
  if (Info.Format == ImageFormat::Te) {
    WriteAt<uint64_t>(Image, Info.ImageBaseOffset, NewBase);
  } else {
    WriteAt<uint32_t>(Image, Info.ImageBaseOffset, NewBase);
  }
  return Walked;
}

// An image runs where it lies when every section's raw data sit at its RVA (less FirstRva) and
// every relocation target lies in some section's raw data, outside the relocation data.
bool CheckRunsInPlace(const uint8_t *File, uint32_t Size, const ImageInfo &Info, ImageError *Error) {
  for (uint32_t I = 0; I < Info.NumberOfSections; ++I) {
    const ImageSectionHeader S = SectionAt(File, Info, I);
    if (S.SizeOfRawData != 0 && RawDataOffset(Info, S) != S.VirtualAddress - Info.FirstRva) {
      return Refuse(
          Error,
          Info.SectionTableOffset + I * sizeof(ImageSectionHeader) + offsetof(ImageSectionHeader, PointerToRawData),
          "section data not at their address: the image cannot run in place");
    }
  }
  return ForEachRelocation(
      File, Size, Info,
      [&](const RelocationEntry &E) -> const char * {
        uint32_t At = 0;
        if (E.Type != RelocHighLow) {
          return nullptr;
        }
        if (!FileOffsetOf(File, Info, E.TargetRva, 4, &At) || !Fits(At, 4, Size) ||
            InRelocationData(Info, E.TargetRva)) {
          return "relocation target outside the file: the image cannot run in place";
        }
        return nullptr;
      },
      Error);
}

}  // namespace

bool ParseImage(const uint8_t *File, uint32_t Size, ImageInfo *Info, ImageError *Error) {
  if (Size < sizeof(TeImageHeader) || Size < sizeof(DosHeader)) {
    return Refuse(Error, 0, "file shorter than an image header");
  }
  const uint16_t Signature = ReadAt<uint16_t>(File, 0);
  bool Parsed = false;
  if (Signature == TeSignature) {
    Parsed = ParseTeHeader(File, Size, Info, Error);
  } else if (Signature == DosSignature) {
    Parsed = ParsePe32Header(File, Size, Info, Error);
  } else {
    return Refuse(Error, 0, "neither a TE (VZ) nor a PE32 (MZ) signature");
  }
  if (!Parsed || !CheckSections(File, Size, Info, Error)) {
    return false;
  }
  // The entry point and the base of code (the host's bind routine) are both called as code.
  uint32_t EntryField = offsetof(TeImageHeader, AddressOfEntryPoint), CodeField = offsetof(TeImageHeader, BaseOfCode);
  if (Info->Format == ImageFormat::Pe32) {
    const uint32_t Optional = Info->ImageBaseOffset - offsetof(Pe32OptionalHeader, ImageBase);
    EntryField = Optional + offsetof(Pe32OptionalHeader, AddressOfEntryPoint);
    CodeField = Optional + offsetof(Pe32OptionalHeader, BaseOfCode);
  }
  if (!InsideImage(*Info, Info->EntryRva)) {
    return Refuse(Error, EntryField, "entry point outside the image");
  }
  if (!InsideImage(*Info, Info->CodeRva)) {
    return Refuse(Error, CodeField, "base of code outside the image");
  }
  return CheckRelocations(File, Size, *Info, Error);
}

bool ImageFileOffset(const uint8_t *File, const ImageInfo &Info, uint32_t Rva, uint32_t Length, uint32_t *Offset) {
  return FileOffsetOf(File, Info, Rva, Length, Offset);
}

bool WalkRelocations(const uint8_t *File, uint32_t Size, const ImageInfo &Info, RelocationVisitor Visit, void *Context,
                     ImageError *Error) {
  const ImageDataDirectory Dir = Info.Relocations;
  if (Dir.Size == 0) {
    return true;
  }
  uint32_t Offset = 0;
  if (!FileOffsetOf(File, Info, Dir.VirtualAddress, Dir.Size, &Offset) || !Fits(Offset, Dir.Size, Size)) {
    return Refuse(Error, Info.ImageBaseOffset, "relocation directory outside every section's data");
  }
  const uint32_t End = Offset + Dir.Size;
  // Every block holds at least its header, so the walk ends after one step more than that many
  // blocks fit (the last finding the rest cut short), whatever it reads.
  for (uint32_t Left = Dir.Size / sizeof(BaseRelocationBlock) + 1; Offset < End && Left != 0; --Left) {
    if (End - Offset < sizeof(BaseRelocationBlock)) {
      return Refuse(Error, Offset, "relocation block header cut short");
    }
    const auto Block = ReadAt<BaseRelocationBlock>(File, Offset);
    // A block of fewer bytes than its header would not move the walk on.
    if (Block.BlockSize < sizeof(BaseRelocationBlock) || Block.BlockSize % 4 != 0 || Block.BlockSize > End - Offset) {
      return Refuse(Error, Offset + 4, "relocation block size not a multiple of 4 or beyond the directory");
    }
    for (uint32_t E = sizeof(BaseRelocationBlock); E < Block.BlockSize; E += 2) {
      const uint16_t Entry = ReadAt<uint16_t>(File, Offset + E);
      const RelocationEntry Found = {Offset + E, static_cast<uint16_t>(Entry >> 12), Block.PageRva + (Entry & 0xFFFu)};
      if (const char *Reason = Visit(Context, Found)) {
        return Refuse(Error, Found.Offset, Reason);
      }
    }
    Offset += Block.BlockSize;
  }
  return true;
}

bool LoadImage(const uint8_t *File, uint32_t Size, const ImageInfo &Info, uint8_t *Destination,
               uint32_t DestinationSize, uint32_t RunAddress, LoadedImage *Loaded, ImageError *Error) {
  const uint32_t Length = LoadedSize(Info);
  if (DestinationSize < Length || Size < Info.HeaderSize) {
    return Refuse(Error, 0, "destination smaller than the image");
  }
  const uint32_t NewBase = RunAddress - Info.FirstRva;
  if (Info.SectionAlignment != 0 && NewBase % Info.SectionAlignment != 0) {
    return Refuse(Error, 0, "run address not aligned as the image's sections ask");
  }
  // Whole copies: every host links a memcpy and memset (the modules' own, on the freestanding ones).
  const uint32_t Header = Info.HeaderSize < Length ? Info.HeaderSize : Length;
  __builtin_memcpy(Destination, File, Header);
  __builtin_memset(Destination + Header, 0, Length - Header);
  for (uint32_t I = 0; I < Info.NumberOfSections; ++I) {
    const ImageSectionHeader S = SectionAt(File, Info, I);
    if (S.SizeOfRawData != 0) {  // only then does its raw-data pointer lie in the file
      __builtin_memcpy(Destination + (S.VirtualAddress - Info.FirstRva), File + RawDataOffset(Info, S),
                       S.SizeOfRawData);
    }
  }
  if (!ApplyRelocations(File, Size, Info, Destination, NewBase, Error)) {
    return false;
  }
  *Loaded = {NewBase, RunAddress, RunAddress + Length, NewBase + Info.EntryRva};
  return true;
}

bool RelocateInPlace(uint8_t *File, uint32_t Size, const ImageInfo &Info, uint32_t RunAddress, ImageError *Error) {
  const uint32_t NewBase = RunAddress - Info.FirstRva;
  if (Info.SectionAlignment != 0 && NewBase % Info.SectionAlignment != 0) {
    return Refuse(Error, 0, "run address not aligned as the image's sections ask");
  }
  // No target lies in the relocation data, so the table read while writing is the one checked.
  return CheckRunsInPlace(File, Size, Info, Error) && ApplyRelocations(File, Size, Info, File, NewBase, Error);
}

}  // namespace pei

// Loads a TE or PE32 image: validates its headers and base relocations, copies it to a destination,
// relocates it for the address it will run at and gives its entry point. Freestanding: no standard
// library, usable by the PEI core on every host and by the image tools.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "PiFirmwareVolume.h"

namespace pei {

// The PE/COFF layouts the loader reads (little-endian, packed as in the file); the TE header is the
// firmware-volume layout's own.
using ImageDataDirectory = EFI_IMAGE_DATA_DIRECTORY;
using TeImageHeader = EFI_TE_IMAGE_HEADER;

struct DosHeader {
  uint16_t Magic;  // "MZ"
  uint8_t Unused[58];
  uint32_t NewHeaderOffset;
};
static_assert(sizeof(DosHeader) == 64);

struct CoffFileHeader {
  uint16_t Machine;
  uint16_t NumberOfSections;
  uint32_t TimeDateStamp;
  uint32_t PointerToSymbolTable;
  uint32_t NumberOfSymbols;
  uint16_t SizeOfOptionalHeader;
  uint16_t Characteristics;
};
static_assert(sizeof(CoffFileHeader) == 20);

// The PE32 optional header up to its data directories.
struct Pe32OptionalHeader {
  uint16_t Magic;  // 0x10B
  uint8_t MajorLinkerVersion, MinorLinkerVersion;
  uint32_t SizeOfCode, SizeOfInitializedData, SizeOfUninitializedData;
  uint32_t AddressOfEntryPoint, BaseOfCode, BaseOfData, ImageBase;
  uint32_t SectionAlignment, FileAlignment;
  uint16_t MajorOsVersion, MinorOsVersion, MajorImageVersion, MinorImageVersion;
  uint16_t MajorSubsystemVersion, MinorSubsystemVersion;
  uint32_t Win32VersionValue, SizeOfImage, SizeOfHeaders, CheckSum;
  uint16_t Subsystem, DllCharacteristics;
  uint32_t SizeOfStackReserve, SizeOfStackCommit, SizeOfHeapReserve, SizeOfHeapCommit;
  uint32_t LoaderFlags, NumberOfRvaAndSizes;
};
static_assert(sizeof(Pe32OptionalHeader) == 96);

struct ImageSectionHeader {
  char Name[8];
  uint32_t VirtualSize;
  uint32_t VirtualAddress;
  uint32_t SizeOfRawData;
  uint32_t PointerToRawData;  // offset in the PE32 file (a TE file is that file less StrippedSize − 40)
  uint32_t PointerToRelocations, PointerToLinenumbers;
  uint16_t NumberOfRelocations, NumberOfLinenumbers;
  uint32_t Characteristics;
};
static_assert(sizeof(ImageSectionHeader) == 40);

struct BaseRelocationBlock {
  uint32_t PageRva;
  uint32_t BlockSize;  // this header and its 16-bit entries, a multiple of 4
};
static_assert(sizeof(BaseRelocationBlock) == 8);

struct DebugDirectoryEntry {
  uint32_t Characteristics, TimeDateStamp;
  uint16_t MajorVersion, MinorVersion;
  uint32_t Type;  // 2: CodeView
  uint32_t SizeOfData, AddressOfRawData, PointerToRawData;
};
static_assert(sizeof(DebugDirectoryEntry) == 28);

inline constexpr uint16_t TeSignature = EFI_TE_IMAGE_HEADER_SIGNATURE;
inline constexpr uint16_t DosSignature = EFI_IMAGE_DOS_SIGNATURE;
inline constexpr uint32_t PeSignature = 0x00004550;
inline constexpr uint16_t Pe32Magic = 0x10B;
inline constexpr uint16_t MachineIa32 = 0x014C;
inline constexpr uint32_t RelocationDirectory = 5;  // PE32 data-directory index; TE keeps it at 0
inline constexpr uint32_t DebugDirectory = 6;       // TE: 1
inline constexpr uint16_t RelocAbsolute = 0;
inline constexpr uint16_t RelocHighLow = 3;
inline constexpr uint32_t MaxImageSections = 16;

enum class ImageFormat : uint8_t { Te, Pe32 };

// What the headers say, once validated.
struct ImageInfo {
  ImageFormat Format;
  uint32_t FirstRva;     // the RVA the file's first byte stands for: 0, or StrippedSize − 40 for TE
  uint32_t SizeOfImage;  // one past the highest RVA of any section
  uint32_t HeaderSize;   // bytes of headers at the start of the file
  uint32_t EntryRva;
  uint32_t CodeRva;  // BaseOfCode: the first byte of code
  uint32_t SectionAlignment;
  uint32_t LinkedBase;       // where RVA 0 lies for the relocations the image now carries
  uint32_t ImageBaseOffset;  // file offset of the ImageBase field
  uint32_t SectionTableOffset;
  uint32_t NumberOfSections;
  ImageDataDirectory Relocations;
};

// Where and why an image was refused: Offset counts from the start of the file.
struct ImageError {
  uint32_t Offset;
  const char *Reason;
};

struct LoadedImage {
  uint32_t ImageBase;  // the address of RVA 0 (may lie below Start for TE)
  uint32_t Start;      // the first byte written: the destination
  uint32_t End;        // one past the last byte
  uint32_t Entry;
};

// Validates a TE or PE32 image of Size bytes: headers, the section table, every section inside the
// file and the image, the entry point and the base of code inside the image, and every
// base-relocation block (whole blocks, sizes a multiple of 4, HIGHLOW or ABSOLUTE entries whose four
// bytes lie in the image after its headers and outside the relocation data).
bool ParseImage(const uint8_t *File, uint32_t Size, ImageInfo *Info, ImageError *Error);

// One entry of a base-relocation block, as WalkRelocations hands it out.
struct RelocationEntry {
  uint32_t Offset;     // of the entry, from the file's first byte
  uint16_t Type;       // the entry's top four bits: RelocHighLow, RelocAbsolute, ...
  uint32_t TargetRva;  // the block's page RVA plus the entry's low twelve bits
};

// Returns null to go on, or why the entry is refused (the walk then stops with Error at the entry).
using RelocationVisitor = const char *(*)(void *Context, const RelocationEntry &Entry);

// The one walk of an image's base relocations (the loader's own, for the image tools too): reads the
// relocation directory where the file holds it (through its section's raw-data pointer, which need
// not sit at its RVA) and refuses, at the offset of the fault, a directory outside every section's
// data and a block cut short, smaller than its header, not a multiple of 4 or running past the
// directory. Calls Visit for every entry in order, ABSOLUTE ones included. Info is ParseImage's for
// the same File and Size. Never reads outside the file and always ends.
bool WalkRelocations(const uint8_t *File, uint32_t Size, const ImageInfo &Info, RelocationVisitor Visit, void *Context,
                     ImageError *Error);

// WalkRelocations with a callable: const char *Visit(const RelocationEntry &).
template <typename Visitor>
bool ForEachRelocation(const uint8_t *File, uint32_t Size, const ImageInfo &Info, Visitor Visit, ImageError *Error) {
  return WalkRelocations(
      File, Size, Info,
      [](void *Context, const RelocationEntry &Entry) -> const char * {
        return (*static_cast<Visitor *>(Context))(Entry);
      },
      &Visit, Error);
}

// The file offset of Length bytes at Rva of a parsed image, when one section's raw data hold them
// all (as the loader reads a relocation target); false otherwise.
bool ImageFileOffset(const uint8_t *File, const ImageInfo &Info, uint32_t Rva, uint32_t Length, uint32_t *Offset);

// Bytes LoadImage writes: SizeOfImage − FirstRva.
inline uint32_t LoadedSize(const ImageInfo &Info) {
  return Info.SizeOfImage - Info.FirstRva;
}

// Copies a parsed image to Destination (DestinationSize bytes; at least LoadedSize), zero-fills what
// no section's raw data covers, and applies its base relocations so that it runs at RunAddress
// (the address Destination will have when the image runs; normally Destination itself). The copied
// header's ImageBase then names the new RVA-0 address. RunAddress − FirstRva must be a multiple of
// the section alignment.
bool LoadImage(const uint8_t *File, uint32_t Size, const ImageInfo &Info, uint8_t *Destination,
               uint32_t DestinationSize, uint32_t RunAddress, LoadedImage *Loaded, ImageError *Error);

// Relocates a parsed image where it lies, for an image that runs in place (execute in place from a
// volume): File's first byte will be at RunAddress. Refused, with nothing written, when a section's
// raw data do not sit at its address or a relocation target lies outside the file's section data.
bool RelocateInPlace(uint8_t *File, uint32_t Size, const ImageInfo &Info, uint32_t RunAddress, ImageError *Error);

}  // namespace pei

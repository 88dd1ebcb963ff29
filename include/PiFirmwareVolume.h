// The firmware-volume layouts of the PI architecture (volume 3): volume header, FFS files, their
// sections, the PEI dependency opcodes and the TE image header. Little-endian, byte-exact.
#pragma once

#include "Guids.h"

// Volume header. The block map follows it: {NumBlocks, Length} entries ending with {0, 0}.
struct EFI_FV_BLOCK_MAP_ENTRY {
  uint32_t NumBlocks;
  uint32_t Length;
};
static_assert(sizeof(EFI_FV_BLOCK_MAP_ENTRY) == 8);

struct EFI_FIRMWARE_VOLUME_HEADER {
  uint8_t ZeroVector[16];
  EFI_GUID FileSystemGuid;
  uint64_t FvLength;
  uint32_t Signature;
  uint32_t Attributes;
  uint16_t HeaderLength;
  uint16_t Checksum;  // the header's 16-bit words sum to 0
  uint16_t ExtHeaderOffset;
  uint8_t Reserved;
  uint8_t Revision;
};
static_assert(sizeof(EFI_FIRMWARE_VOLUME_HEADER) == 0x38);
static_assert(offsetof(EFI_FIRMWARE_VOLUME_HEADER, FvLength) == 0x20 &&
              offsetof(EFI_FIRMWARE_VOLUME_HEADER, Signature) == 0x28 &&
              offsetof(EFI_FIRMWARE_VOLUME_HEADER, Attributes) == 0x2C &&
              offsetof(EFI_FIRMWARE_VOLUME_HEADER, HeaderLength) == 0x30 &&
              offsetof(EFI_FIRMWARE_VOLUME_HEADER, Checksum) == 0x32 &&
              offsetof(EFI_FIRMWARE_VOLUME_HEADER, ExtHeaderOffset) == 0x34 &&
              offsetof(EFI_FIRMWARE_VOLUME_HEADER, Revision) == 0x37);

struct EFI_FIRMWARE_VOLUME_EXT_HEADER {
  EFI_GUID FvName;
  uint32_t ExtHeaderSize;
};
static_assert(sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER) == 20);

inline constexpr uint32_t EFI_FVH_SIGNATURE = Signature32('_', 'F', 'V', 'H');
inline constexpr uint8_t EFI_FVH_REVISION = 2;
inline constexpr uint32_t EFI_FVB2_ERASE_POLARITY = 0x00000800;
inline constexpr uint32_t EFI_FVB2_ALIGNMENT_CAP = 0x00008000;
inline constexpr uint32_t EFI_FVB2_ALIGNMENT_SHIFT = 16;  // bits 20:16, the volume's alignment as a power of two
inline constexpr uint32_t EFI_FVB2_ALIGNMENT_MASK = 0x001F0000;
inline constexpr EFI_GUID EfiFirmwareFileSystem2Guid = MakeGuid("8c8ce578-8a3d-4f1c-9935-896185c32dd3");
inline constexpr EFI_GUID EfiFirmwareFileSystem3Guid = MakeGuid("5473c07a-3dcb-4dca-bd6f-1e9689e7349a");

// FFS file header; a large file (FFS_ATTRIB_LARGE_FILE, FFS3 volumes only) has a u64 size after it.
struct EFI_FFS_FILE_HEADER {
  EFI_GUID Name;
  struct {
    uint8_t Header;  // the header's bytes sum to 0, with this, File and State taken as 0
    uint8_t File;    // FFS_FIXED_CHECKSUM, or with FFS_ATTRIB_CHECKSUM the data's bytes and this sum to 0
  } IntegrityCheck;
  uint8_t Type;
  uint8_t Attributes;
  uint8_t Size[3];
  uint8_t State;
};
static_assert(sizeof(EFI_FFS_FILE_HEADER) == 24);
static_assert(offsetof(EFI_FFS_FILE_HEADER, IntegrityCheck) == 16 && offsetof(EFI_FFS_FILE_HEADER, Type) == 18 &&
              offsetof(EFI_FFS_FILE_HEADER, Attributes) == 19 && offsetof(EFI_FFS_FILE_HEADER, Size) == 20 &&
              offsetof(EFI_FFS_FILE_HEADER, State) == 23);
inline constexpr uint32_t EFI_FFS_FILE_HEADER2_SIZE = 32;  // the header and its u64 ExtendedSize

inline constexpr uint8_t EFI_FV_FILETYPE_RAW = 0x01;
inline constexpr uint8_t EFI_FV_FILETYPE_FREEFORM = 0x02;
inline constexpr uint8_t EFI_FV_FILETYPE_PEI_CORE = 0x04;
inline constexpr uint8_t EFI_FV_FILETYPE_PEIM = 0x06;
inline constexpr uint8_t EFI_FV_FILETYPE_COMBINED_PEIM_DRIVER = 0x08;
inline constexpr uint8_t EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE = 0x0B;
inline constexpr uint8_t EFI_FV_FILETYPE_MM_CORE_STANDALONE = 0x0F;  // the last type that holds sections
inline constexpr uint8_t EFI_FV_FILETYPE_FFS_PAD = 0xF0;

inline constexpr uint8_t FFS_ATTRIB_LARGE_FILE = 0x01;
inline constexpr uint8_t FFS_ATTRIB_DATA_ALIGNMENT_2 = 0x02;
inline constexpr uint8_t FFS_ATTRIB_FIXED = 0x04;
inline constexpr uint8_t FFS_ATTRIB_DATA_ALIGNMENT = 0x38;
inline constexpr uint8_t FFS_ATTRIB_CHECKSUM = 0x40;
inline constexpr uint8_t FFS_FIXED_CHECKSUM = 0xAA;

// File state bits as they read with an erase polarity of 0 (stored inverted with polarity 1).
inline constexpr uint8_t EFI_FILE_HEADER_CONSTRUCTION = 0x01;
inline constexpr uint8_t EFI_FILE_HEADER_VALID = 0x02;
inline constexpr uint8_t EFI_FILE_DATA_VALID = 0x04;
inline constexpr uint8_t EFI_FILE_MARKED_FOR_UPDATE = 0x08;

// Section header; a size of 0xFFFFFF means the 32-bit size follows the header.
struct EFI_COMMON_SECTION_HEADER {
  uint8_t Size[3];
  uint8_t Type;
};
static_assert(sizeof(EFI_COMMON_SECTION_HEADER) == 4);
inline constexpr uint32_t EFI_COMMON_SECTION_HEADER2_SIZE = 8;

inline constexpr uint8_t EFI_SECTION_COMPRESSION = 0x01;
inline constexpr uint8_t EFI_SECTION_GUID_DEFINED = 0x02;
inline constexpr uint8_t EFI_SECTION_DISPOSABLE = 0x03;
inline constexpr uint8_t EFI_SECTION_PE32 = 0x10;
inline constexpr uint8_t EFI_SECTION_PIC = 0x11;
inline constexpr uint8_t EFI_SECTION_TE = 0x12;
inline constexpr uint8_t EFI_SECTION_DXE_DEPEX = 0x13;
inline constexpr uint8_t EFI_SECTION_VERSION = 0x14;
inline constexpr uint8_t EFI_SECTION_USER_INTERFACE = 0x15;
inline constexpr uint8_t EFI_SECTION_COMPATIBILITY16 = 0x16;
inline constexpr uint8_t EFI_SECTION_FIRMWARE_VOLUME_IMAGE = 0x17;
inline constexpr uint8_t EFI_SECTION_FREEFORM_SUBTYPE_GUID = 0x18;
inline constexpr uint8_t EFI_SECTION_RAW = 0x19;
inline constexpr uint8_t EFI_SECTION_PEI_DEPEX = 0x1B;
inline constexpr uint8_t EFI_SECTION_MM_DEPEX = 0x1C;

// The PEI dependency-expression opcodes (postfix; PUSH carries a 16-byte PPI GUID).
inline constexpr uint8_t EFI_DEP_PUSH = 0x02;
inline constexpr uint8_t EFI_DEP_AND = 0x03;
inline constexpr uint8_t EFI_DEP_OR = 0x04;
inline constexpr uint8_t EFI_DEP_NOT = 0x05;
inline constexpr uint8_t EFI_DEP_TRUE = 0x06;
inline constexpr uint8_t EFI_DEP_FALSE = 0x07;
inline constexpr uint8_t EFI_DEP_END = 0x08;

// The terse image header that replaces a PE image's headers.
struct EFI_IMAGE_DATA_DIRECTORY {
  uint32_t VirtualAddress;
  uint32_t Size;
};
struct EFI_TE_IMAGE_HEADER {
  uint16_t Signature;  // "VZ"
  uint16_t Machine;
  uint8_t NumberOfSections;
  uint8_t Subsystem;
  uint16_t StrippedSize;
  uint32_t AddressOfEntryPoint;
  uint32_t BaseOfCode;
  uint64_t ImageBase;
  EFI_IMAGE_DATA_DIRECTORY DataDirectory[2];  // base relocations, debug
};
static_assert(sizeof(EFI_TE_IMAGE_HEADER) == 40);
static_assert(offsetof(EFI_TE_IMAGE_HEADER, StrippedSize) == 6 && offsetof(EFI_TE_IMAGE_HEADER, ImageBase) == 16 &&
              offsetof(EFI_TE_IMAGE_HEADER, DataDirectory) == 24);
inline constexpr uint16_t EFI_TE_IMAGE_HEADER_SIGNATURE = 0x5A56;  // "VZ"
inline constexpr uint16_t EFI_IMAGE_DOS_SIGNATURE = 0x5A4D;        // "MZ"
inline constexpr uint16_t IMAGE_FILE_MACHINE_I386 = 0x014C;

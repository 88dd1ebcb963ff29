// Makes a TE or PE32 image from a module's ELF shared object: the same code and data bytes at the
// same addresses (RVA = ELF virtual address), R_386_RELATIVE entries as HIGHLOW base relocations.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pei/ImageLoader.h"

namespace fv {

struct ElfSegment {
  uint32_t address = 0, fileOffset = 0, fileSize = 0, memorySize = 0, flags = 0;
};

// What the image writer takes from the ELF file.
struct ElfModule {
  std::vector<uint8_t> file;
  std::vector<ElfSegment> segments;   // PT_LOAD, in address order
  std::vector<uint32_t> relocations;  // addresses of the R_386_RELATIVE words
  uint32_t entry = 0;                 // _ModuleEntryPoint
  uint32_t contentStart = 0;          // lowest address used at run time
  uint32_t alignment = 4;             // the largest alignment of a section used at run time
};

// Reads and checks an IA-32 ELF shared object; throws std::runtime_error naming what is wrong
// (a relocation other than R_386_RELATIVE by its name).
ElfModule readElfModule(std::vector<uint8_t> bytes);

struct Image {
  pei::ImageFormat format = pei::ImageFormat::Te;
  std::vector<uint8_t> bytes;
  uint32_t firstRva = 0;  // the RVA of bytes[0]
  uint32_t alignment = 4;
};

// The image's subsystem: what a PEIM's image states, or a UEFI application's (a shell tool).
enum class Subsystem : uint16_t { BootServiceDriver = 11, Application = 10 };

// symbolFile is named in the image's debug directory (a CodeView record), for debuggers; with an
// empty name the image has no debug directory.
Image makeImage(const ElfModule &elf, pei::ImageFormat format, const std::string &symbolFile,
                Subsystem subsystem = Subsystem::BootServiceDriver);

// Applies the relocations so that the image runs with bytes[0] at runAddress; throws
// std::runtime_error when it cannot run there.
void rebase(Image &image, uint32_t runAddress);

// A module's ELF file is a few KiB; one of this size is no module.
inline constexpr size_t LargestModuleFile = 64 << 20;
// A regular file of at most LargestModuleFile bytes; throws std::runtime_error naming the path and
// why it cannot be read (missing, a directory, a FIFO or device, too large).
std::vector<uint8_t> readFile(const std::string &path);

}  // namespace fv

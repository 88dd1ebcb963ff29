// The bare-metal image's command line, shared by the runner that writes it (peisim) and the image
// that reads it: "key=value" words separated by one space. Numbers are decimal or 0x-hex, a
// distance may start with '-'; the boot loader puts the image's own path first, which has no '='.
#pragma once

#include <stdint.h>

namespace metal_command {

enum class Key : uint8_t {
  Board,            // the board-type byte the platform information carries
  PlatformInfo,     // InfoBefore or InfoAfter: produced before the dispatch or after the selector
  Traced,           // 1: bind the recording processor table into every module
  MigrateDistance,  // the heap moves this far (signed) after the module MigrateAfter names
  MigrateAfter,
  EarlyByte,  // the consumer's settings bytes and link-table selectors
  SataByte,
  Sata2Byte,
  SelectA,
  SelectB,
  VolumeAddress,  // a volume QEMU's loader placed in RAM, dispatched instead of the embedded one
  VolumeSize,     // its bytes: the file's size
};

struct Word {
  Key Id;
  const char *Name;
  bool Numeric;
};

inline constexpr Word Words[] = {
    {Key::Board, "board", true},         {Key::PlatformInfo, "info", false},
    {Key::Traced, "trace", true},        {Key::MigrateDistance, "migrate", true},
    {Key::MigrateAfter, "after", false}, {Key::EarlyByte, "early", true},
    {Key::SataByte, "sata", true},       {Key::Sata2Byte, "sata2", true},
    {Key::SelectA, "selA", true},        {Key::SelectB, "selB", true},
    {Key::VolumeAddress, "fv", true},    {Key::VolumeSize, "fvsize", true},
};

constexpr const char *NameOf(Key Id) {
  for (const Word &W : Words) {
    if (W.Id == Id) {
      return W.Name;
    }
  }
  return nullptr;
}

inline constexpr const char *InfoBefore = "before";
inline constexpr const char *InfoAfter = "after";

// Where the runner has QEMU's loader put a volume file, and the most it may hold: RAM above the HOB
// list, clear of the heap's moves and of the machine firmware's tables at the top of the 128 MiB.
inline constexpr uint32_t VolumeLoadAddress = 0x06800000;
inline constexpr uint32_t VolumeLoadCapacity = 16u << 20;

}  // namespace metal_command

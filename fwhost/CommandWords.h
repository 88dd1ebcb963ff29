// The scenario words of a boot under QEMU, shared by the runner that writes them (peisim) and the
// two readers: the bare-metal image (its Multiboot command line) and the bridge PEIM under the QEMU
// UEFI firmware (the fw_cfg item opt/pei/scenario). "key=value" words separated by one space.
// Numbers are decimal or 0x-hex, a distance may start with '-'; the boot loader puts the image's own
// path first, which has no '='. Each reader refuses a word that is not one of its own.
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
  VolumeAddress,   // a volume QEMU's loader placed in RAM, dispatched instead of the embedded one
  VolumeSize,      // its bytes: the file's size
  ExtraModule,     // a test module the bridge reports with the board layer: "Name:file-guid"
  RootComplexOff,  // 1: the enable bit of 0/31/0 register 0xF0 cleared before the first module
  GoOn,            // 1: the bridge reports, gives back what it changed and lets the firmware go on
  AlterHob,        // a test's sabotage: after its report the bridge changes the CurrentSkuHob byte at this offset
};

enum class ValueKind : uint8_t {
  Byte,    // a number from 0 to 0xFF
  Number,  // any number
  Text,
};

// Who reads a word (bits).
enum Reader : uint8_t {
  MetalImage = 1,
  Bridge = 2,
};

struct Word {
  Key Id;
  const char *Name;
  ValueKind Kind;
  uint8_t Readers;
};

inline constexpr uint8_t BothReaders = MetalImage | Bridge;

inline constexpr Word Words[] = {
    {Key::Board, "board", ValueKind::Byte, BothReaders},
    {Key::PlatformInfo, "info", ValueKind::Text, MetalImage},
    {Key::Traced, "trace", ValueKind::Number, MetalImage},
    {Key::MigrateDistance, "migrate", ValueKind::Number, MetalImage},
    {Key::MigrateAfter, "after", ValueKind::Text, MetalImage},
    {Key::EarlyByte, "early", ValueKind::Byte, BothReaders},
    {Key::SataByte, "sata", ValueKind::Byte, BothReaders},
    {Key::Sata2Byte, "sata2", ValueKind::Byte, BothReaders},
    {Key::SelectA, "selA", ValueKind::Byte, BothReaders},
    {Key::SelectB, "selB", ValueKind::Byte, BothReaders},
    {Key::VolumeAddress, "fv", ValueKind::Number, MetalImage},
    {Key::VolumeSize, "fvsize", ValueKind::Number, MetalImage},
    {Key::ExtraModule, "extra", ValueKind::Text, Bridge},
    {Key::RootComplexOff, "rcoff", ValueKind::Number, MetalImage},
    {Key::GoOn, "goon", ValueKind::Number, Bridge},
    {Key::AlterHob, "alterhob", ValueKind::Number, Bridge},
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
// list, clear of the heap's moves and of what the machine firmware writes at the top of RAM (the
// runner gives QEMU 256 MiB, so that lies above 128 MiB; q35 keeps its TSEG there too).
inline constexpr uint32_t VolumeLoadAddress = 0x06800000;
inline constexpr uint32_t VolumeLoadCapacity = 16u << 20;

}  // namespace metal_command

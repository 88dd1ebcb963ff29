// The scenario of one bare-metal boot, read from the Multiboot command line (metal/CommandWords.h).
#pragma once

#include <stdint.h>

#include "metal/Consumer.h"

namespace metal {

struct MultibootInfo {
  uint32_t Flags, MemLower, MemUpper, BootDevice, CommandLine;
};

struct Options {
  uint8_t BoardType = 0x30;
  bool PlatformInfoAfter = false;
  bool Traced = false;
  int32_t MigrateDistance = 0;  // 0: no move
  const char *MigrateAfter = "SkuSelector";
  uint32_t VolumeAddress = 0;  // 0: the embedded volume
  uint32_t VolumeSize = 0;
  ConsumerSettings Consumer;
};

// Reads every word; an unknown key, a bad value or a volume outside its window is an error line
// each, and false.
bool ParseOptions(const MultibootInfo *Info, Options *O);

}  // namespace metal

// The scenario of one boot under QEMU (fwhost/CommandWords.h): the bare-metal image reads it from
// its Multiboot command line (metal/CommandLine.h), the bridge PEIM from fw_cfg.
#pragma once

#include <stdint.h>

#include "fwhost/CommandWords.h"
#include "fwhost/Consumer.h"

namespace fwhost {

struct Options {
  uint8_t BoardType = 0x30;
  bool PlatformInfoAfter = false;
  bool Traced = false;
  int32_t MigrateDistance = 0;  // 0: no move
  const char *MigrateAfter = "SkuSelector";
  uint32_t VolumeAddress = 0;  // 0: the embedded volume
  uint32_t VolumeSize = 0;
  pei::ConsumerChoices Consumer;
  const char *ExtraModule = nullptr;  // the bridge's "Name:file-guid", inside the text read
  bool RootComplexOff = false;
  bool GoOn = false;      // the bridge: the firmware goes on after End-of-PEI
  int64_t AlterHob = -1;  // the bridge: the CurrentSkuHob byte a test changes; -1: none
};

// Reads every "key=value" word of Text into O, splitting Text in place; a word without '=' is
// passed over. A key that is not one of Reader's, or a value its word does not take, is an error
// line each, and false.
bool ParseWords(char *Text, metal_command::Reader Reader, Options *O);

// The "begin" line: the report's version and the scenario as read.
void ReportBegin(const Options &O);

}  // namespace fwhost

// The words that stand for the parts of a dependency expression in text, one word each: its
// opcodes and the PPIs of the board layer. fvbuild reads them in a DEPEX given as text, peisim
// writes them when it shows a volume's expressions, and a report names a PPI by the same word.
#pragma once

#include <cstdint>

#include "Guids.h"
#include "PiFirmwareVolume.h"

namespace fv {

struct DepexOpcodeWord {
  uint8_t opcode;
  const char *word;
};
inline constexpr DepexOpcodeWord kDepexOpcodeWords[] = {
    {EFI_DEP_TRUE, "TRUE"}, {EFI_DEP_FALSE, "FALSE"}, {EFI_DEP_AND, "AND"}, {EFI_DEP_OR, "OR"}, {EFI_DEP_NOT, "NOT"}};

struct PpiWord {
  const EFI_GUID *guid;
  const char *word;
};
inline constexpr PpiWord kPpiWords[] = {{&SkuConfigStorePpiGuid, "SkuConfigStorePpi"},
                                        {&SkuSelectorPpiGuid, "SkuSelectorPpi"},
                                        {&PlatformInfoGuid, "PlatformInfoPpi"},
                                        {&EndOfPeiPhasePpiGuid, "EndOfPeiPhasePpi"},
                                        {&PcdPpiGuid, "PcdPpi"}};

// The opcode's word; null for PUSH, END and what is no opcode.
constexpr const char *depexOpcodeWord(uint8_t opcode) {
  for (const DepexOpcodeWord &w : kDepexOpcodeWords) {
    if (w.opcode == opcode) {
      return w.word;
    }
  }
  return nullptr;
}

// The PPI's word; null for a GUID that is none of the board layer's PPIs.
constexpr const char *ppiWord(const EFI_GUID &guid) {
  for (const PpiWord &w : kPpiWords) {
    if (GuidEqual(*w.guid, guid)) {
      return w.word;
    }
  }
  return nullptr;
}

}  // namespace fv

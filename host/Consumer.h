// The silicon-initialisation consumer: what runs after selection and uses the current board's
// blocks, with settings structures of its own, as the real consumer would.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "BoardSettingsBlocks.h"
#include "ChipsetHookBlock.h"
#include "LinkConfigBlock.h"
#include "host/Chipset.h"
#include "host/Hardware.h"
#include "pei/Consumer.h"

namespace host {

class Platform;

struct ConsumerSettings {
  uint8_t earlyHookByte = pei::DefaultConsumerChoices.Hooks.EarlyHookByte;    // settings byte 0x175
  uint8_t sataByte = pei::DefaultConsumerChoices.Hooks.SataByte;              // 0x9B1
  uint8_t secondSataByte = pei::DefaultConsumerChoices.Hooks.SecondSataByte;  // 0x9B2
  uint8_t selectA = pei::DefaultConsumerChoices.SelectA;                      // link-table selectors
  uint8_t selectB = pei::DefaultConsumerChoices.SelectB;
};

inline constexpr uint32_t kChipsetSettingsSize = pei::ChipsetSettingsSize;
inline constexpr uint32_t kLinkSettingsSize = pei::LinkSettingsSize;
inline constexpr uint32_t kStrapWordCount = pei::StrapWordCount;
inline constexpr uint32_t kMaxStrapEntries = pei::MaxStrapEntries;
// The trace phase of the consumer's own accesses (Hardware::markPhase); its hooks and link
// operations each have their own, named for them.
inline constexpr const char *kConsumerPhase = pei::ConsumerPhase;

struct StrapField {
  uint8_t word, offset, width;
  uint32_t value;
};

struct HookRun {
  EFI_STATUS status = EFI_SUCCESS;
  uint32_t rootComplexBase = 0;  // where the sideband interface was when the hook ran
  std::vector<Access> accesses;
  std::vector<Chipset::SidebandOperation> sideband;
};

struct LinkFieldChange {
  uint32_t offset, width, before, after;
};

struct LinkUse {
  EFI_STATUS overrideStatus = EFI_SUCCESS;
  std::vector<LinkFieldChange> changes;
  bool hasOptionalHook = false;
  EFI_STATUS optionalHookStatus = EFI_SUCCESS;
  uint8_t selectA = 0, selectB = 0;
  std::vector<uint8_t> linkWide, perLane, shortTable;
  bool perLanePresent = false;
};

// What the consumer received and did; a missing block leaves its part empty.
struct ConsumerResult {
  std::optional<GpioInitBlock> gpio;
  std::vector<GpioRegisterEntry> gpioProgrammed;
  std::optional<ClockGenBlock> clock;
  std::optional<std::vector<StrapField>> straps;
  bool strapTableUnterminated = false;
  std::vector<uint32_t> strapWords;  // kStrapWordCount words after the table was applied
  std::optional<ChipsetHookBlock> chipsetBlock;
  HookRun earlyHook, lateHook;
  std::optional<LinkConfigBlock> linkBlock;
  LinkUse link;

  // The strap words that at least one field of the table lands in, ascending.
  std::vector<uint32_t> strapWordsWithFields() const;
};

// The kStrapWordCount strap words the fields give, applied in order to words of zero; a field that
// does not fit a word is passed over.
std::vector<uint32_t> applyStrapFields(const std::vector<StrapField> &fields);

ConsumerResult runConsumer(Platform &platform, const ConsumerSettings &settings);
// The same, filling out as it goes, so that a run cut short keeps what it had received. The
// buffers the consumer hands the firmware are the caller's: a run the watchdog abandons (a fault
// in a hook) leaves them, and everything else, to frames that still end.
void runConsumer(Platform &platform, const ConsumerSettings &settings, ConsumerResult &out,
                 pei::ConsumerBuffers &buffers);

}  // namespace host

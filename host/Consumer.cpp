/*
 * Runs the consumer's steps against the host platform and records what they receive. runConsumer
 * finds the store's PPI and hands pei::RunConsumerSteps a ResultOutput, whose members the steps
 * call back; blocks and tables are copied into the ConsumerResult as they arrive. Each hook's
 * accesses and sideband operations are cut out of the platform's running logs between HookStarting
 * and HookReturned.
 */
#include "host/Consumer.h"

#include <cstring>
#include <memory>

#include "Guids.h"
#include "SkuConfigStorePpi.h"
#include "host/Platform.h"
#include "pei/Consumer.h"

namespace host {
namespace {

// Each step into the result, as it goes: a run cut short keeps what it had received.
struct ResultOutput {
  Platform &platform;
  const ConsumerSettings &s;
  ConsumerResult &out;
  // Strap fields gather here until Straps moves them into the result.
  std::vector<StrapField> fields{};
  size_t traceStart = 0, sidebandStart = 0;

  static std::vector<uint8_t> bytes(const void *p, uint32_t size) {
    const auto *b = static_cast<const uint8_t *>(p);
    // Null gives an empty vector, the same as size 0, which is why LinkDone records perLanePresent
    // separately.
    return p == nullptr ? std::vector<uint8_t>{} : std::vector<uint8_t>(b, b + size);
  }
  template <typename Block>
  static std::optional<Block> kept(const Block *block) {
    return block != nullptr ? std::optional<Block>(*block) : std::nullopt;
  }

  void Phase(const char *name) { platform.hardware().markPhase(name); }
  void Gpio(const GpioInitBlock *block) { out.gpio = kept(block); }
  void GpioEntry(const GpioRegisterEntry &e) {
    platform.hardware().ioWrite(static_cast<uint16_t>(e.Port), 4, e.Value);
    out.gpioProgrammed.push_back(e);
  }
  void Clock(const ClockGenBlock *block) { out.clock = kept(block); }
  void StrapFieldRead(const StrapEntry &e) { fields.push_back({e.StrapIndex, e.BitOffset, e.BitWidth, e.Value}); }
  void Straps(const uint32_t *words, bool unterminated) {
    // Without a strap table out.straps stays unset; a table with no entries gives a set but empty
    // list.
    if (words != nullptr) {
      out.strapWords.assign(words, words + kStrapWordCount);
      out.strapTableUnterminated = unterminated;
      out.straps = std::move(fields);
    }
  }
  void ChipsetBlock(const ChipsetHookBlock *block) { out.chipsetBlock = kept(block); }
  uint32_t RootComplexBase() { return platform.chipset().rootComplexBase(); }
  void HookStarting(const char *name) {
    platform.hardware().markPhase(name);
    // The sizes now are the first indexes of what the hook adds: with 40 accesses logged, a hook
    // that makes 3 owns 40 to 42. The logs must not be cleared before HookReturned.
    traceStart = platform.hardware().trace().size();
    sidebandStart = platform.chipset().operations().size();
  }
  void HookReturned(bool early, EFI_STATUS status, uint32_t base) {
    platform.hardware().markPhase(kConsumerPhase);
    HookRun run{status, base, {}, {}};
    const auto &trace = platform.hardware().trace();
    run.accesses.assign(trace.begin() + static_cast<long>(traceStart), trace.end());
    const auto &ops = platform.chipset().operations();
    run.sideband.assign(ops.begin() + static_cast<long>(sidebandStart), ops.end());
    (early ? out.earlyHook : out.lateHook) = std::move(run);
  }
  void BetweenHooks() {}
  void AfterHooks() {}
  void LinkBlock(const LinkConfigBlock *block) { out.linkBlock = kept(block); }
  void LinkOverridden(const pei::LinkOutcome &r) {
    out.link.overrideStatus = r.Override;
    out.link.hasOptionalHook = r.HasOptionalHook;
  }
  void LinkChange(uint32_t offset, uint32_t width, uint32_t was, uint32_t now) {
    out.link.changes.push_back({offset, width, was, now});
  }
  void OptionalHookRan(const pei::LinkOutcome &r) { out.link.optionalHookStatus = r.Optional; }
  void LinkTablesAsked() {
    out.link.selectA = s.selectA;
    out.link.selectB = s.selectB;
  }
  void LinkDone(const pei::LinkOutcome &r) {
    out.link.linkWide = bytes(r.LinkWide, r.LinkWideSize);
    out.link.perLanePresent = r.PerLane != nullptr;
    out.link.perLane = bytes(r.PerLane, r.PerLaneSize);
    out.link.shortTable = bytes(r.Short, r.ShortSize);
  }
};

}  // namespace

std::vector<uint32_t> applyStrapFields(const std::vector<StrapField> &fields) {
  uint32_t words[kStrapWordCount] = {};
  for (const StrapField &f : fields) {
    pei::ApplyStrapField(words, f.word, f.offset, f.width, f.value);
  }
  return {words, words + kStrapWordCount};
}

std::vector<uint32_t> ConsumerResult::strapWordsWithFields() const {
  std::vector<uint32_t> words;
  // Fields in words 3, 1 and 3 give 1, 3: the outer loop sets the order and the break keeps a word
  // from repeating. An unset table gives none.
  for (uint32_t w = 0; straps && w < strapWords.size(); ++w) {
    for (const StrapField &f : *straps) {
      if (f.word == w) {
        words.push_back(w);
        break;
      }
    }
  }
  return words;
}

ConsumerResult runConsumer(Platform &platform, const ConsumerSettings &s) {
  ConsumerResult out;
  // Released on return, which the result can outlive because it holds copies of the table bytes.
  auto buffers = std::make_unique<pei::ConsumerBuffers>();
  runConsumer(platform, s, out, *buffers);
  return out;
}

void runConsumer(Platform &platform, const ConsumerSettings &s, ConsumerResult &out, pei::ConsumerBuffers &buffers) {
  void *ppi = nullptr;
  // Without the store's PPI no step runs and out is left as it came.
  if (EFI_ERROR(platform.foundation().locatePpi(&SkuConfigStorePpiGuid, 0, nullptr, &ppi))) {
    return;
  }
  ResultOutput output{platform, s, out};
  pei::RunConsumerSteps(static_cast<SkuConfigStorePpi *>(ppi),
                        {{s.earlyHookByte, s.sataByte, s.secondSataByte}, s.selectA, s.selectB}, buffers, output);
}

}  // namespace host

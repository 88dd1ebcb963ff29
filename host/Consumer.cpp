#include "host/Consumer.h"

#include <cstring>

#include "Guids.h"
#include "SkuConfigStorePpi.h"
#include "host/Platform.h"

namespace host {
namespace {

template <typename Block>
std::optional<Block> fetch(SkuConfigStorePpi *store, const EFI_GUID &guid) {
  Block block{};
  uint32_t size = sizeof block;
  if (store->GetData(store, &guid, &block, &size) != EFI_SUCCESS || size != sizeof block) {
    return std::nullopt;
  }
  return block;
}

void useGpio(Platform &platform, ConsumerResult &out) {
  for (const GpioRegisterEntry &e : out.gpio->Entries) {
    if (e.Port == GpioListEnd) {
      break;
    }
    platform.hardware().ioWrite(static_cast<uint16_t>(e.Port), 4, e.Value);
    out.gpioProgrammed.push_back(e);
  }
}

void useStraps(const StrapTableBlock &block, ConsumerResult &out) {
  std::vector<StrapField> fields;
  uint32_t words[kStrapWordCount] = {};
  const uint32_t count = pei::ApplyStrapTable(block, words, [&](const StrapEntry &e) {
    fields.push_back({e.StrapIndex, e.BitOffset, e.BitWidth, e.Value});
  });
  out.strapWords.assign(words, words + kStrapWordCount);
  out.strapTableUnterminated = count == kMaxStrapEntries;
  out.straps = std::move(fields);
}

HookRun runHook(Platform &platform, const char *name, CHIPSET_HOOK hook, std::vector<uint8_t> &settings) {
  HookRun run;
  run.rootComplexBase = platform.chipset().rootComplexBase();
  platform.hardware().markPhase(name);
  size_t traceStart = platform.hardware().trace().size();
  size_t sidebandStart = platform.chipset().operations().size();
  run.status = hook(settings.data());
  platform.hardware().markPhase(kConsumerPhase);
  const auto &trace = platform.hardware().trace();
  run.accesses.assign(trace.begin() + static_cast<long>(traceStart), trace.end());
  const auto &ops = platform.chipset().operations();
  run.sideband.assign(ops.begin() + static_cast<long>(sidebandStart), ops.end());
  return run;
}

void useLink(Hardware &hardware, const LinkConfigBlock &block, const ConsumerSettings &s, LinkUse &out) {
  std::vector<uint8_t> settings(kLinkSettingsSize, 0);
  const std::vector<uint8_t> before = settings;
  hardware.markPhase("OverrideLinkSettings");
  out.overrideStatus = block.OverrideLinkSettings(settings.data());
  pei::ForEachLinkChange(before.data(), settings.data(),
                         [&](uint32_t offset, uint32_t width, uint32_t was, uint32_t now) {
                           out.changes.push_back({offset, width, was, now});
                         });
  out.hasOptionalHook = block.OptionalHook != nullptr;
  if (out.hasOptionalHook) {
    hardware.markPhase("OptionalHook");
    out.optionalHookStatus = block.OptionalHook();
  }
  out.selectA = s.selectA;
  out.selectB = s.selectB;
  const LinkWideRecord *linkWide = nullptr;
  const PerLaneRecord *perLane = nullptr;
  uint32_t linkWideSize = 0, perLaneSize = 0;
  hardware.markPhase("GetLinkTables");
  block.GetLinkTables(s.selectA, s.selectB, &linkWide, &linkWideSize, &perLane, &perLaneSize);
  auto bytes = [](const void *p, uint32_t size) {
    const auto *b = static_cast<const uint8_t *>(p);
    return p == nullptr ? std::vector<uint8_t>{} : std::vector<uint8_t>(b, b + size);
  };
  out.linkWide = bytes(linkWide, linkWideSize);
  out.perLanePresent = perLane != nullptr;
  out.perLane = bytes(perLane, perLaneSize);
  const ShortLinkRecord *shortTable = nullptr;
  uint32_t shortSize = 0;
  hardware.markPhase("GetShortLinkTable");
  block.GetShortLinkTable(&shortTable, &shortSize);
  hardware.markPhase(kConsumerPhase);
  out.shortTable = bytes(shortTable, shortSize);
}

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
  runConsumer(platform, s, out);
  return out;
}

void runConsumer(Platform &platform, const ConsumerSettings &s, ConsumerResult &out) {
  void *ppi = nullptr;
  if (EFI_ERROR(platform.foundation().locatePpi(&SkuConfigStorePpiGuid, 0, nullptr, &ppi))) {
    return;
  }
  auto *store = static_cast<SkuConfigStorePpi *>(ppi);
  platform.hardware().markPhase(kConsumerPhase);

  out.gpio = fetch<GpioInitBlock>(store, GpioInitBlockGuid);
  if (out.gpio) {
    useGpio(platform, out);
  }
  out.clock = fetch<ClockGenBlock>(store, ClockGenBlockGuid);
  if (auto strap = fetch<StrapTableBlock>(store, StrapTableBlockGuid)) {
    useStraps(*strap, out);
  }

  out.chipsetBlock = fetch<ChipsetHookBlock>(store, ChipsetHookBlockGuid);
  if (out.chipsetBlock) {
    std::vector<uint8_t> settings(kChipsetSettingsSize);
    pei::FillChipsetSettings(settings.data(), {s.earlyHookByte, s.sataByte, s.secondSataByte});
    out.earlyHook = runHook(platform, "EarlyHook", out.chipsetBlock->EarlyHook, settings);
    out.lateHook = runHook(platform, "LateHook", out.chipsetBlock->LateHook, settings);
  }

  out.linkBlock = fetch<LinkConfigBlock>(store, LinkConfigBlockGuid);
  if (out.linkBlock) {
    useLink(platform.hardware(), *out.linkBlock, s, out.link);
  }
}

}  // namespace host

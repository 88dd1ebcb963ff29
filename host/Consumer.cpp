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
  const StrapEntry *entry = block.Table;
  uint32_t count = 0;
  for (; count < kMaxStrapEntries && entry[count].SkuId != StrapTableEnd; ++count) {
    const StrapEntry &e = entry[count];
    fields.push_back({e.StrapIndex, e.BitOffset, e.BitWidth, e.Value});
  }
  out.strapWords = applyStrapFields(fields);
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
  // Report what changed as the fields the operation owns: bytes at 0x237 + E, words elsewhere.
  for (uint32_t i = 0; i < kLinkSettingsSize;) {
    if (settings[i] == before[i]) {
      ++i;
      continue;
    }
    uint32_t width = IsLinkSettingsByteField(i) || i + 1 >= kLinkSettingsSize ? 1 : 2;
    uint32_t was = before[i] | (width == 2 ? before[i + 1] << 8 : 0);
    uint32_t now = settings[i] | (width == 2 ? settings[i + 1] << 8 : 0);
    out.changes.push_back({i, width, was, now});
    i += width;
  }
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
  std::vector<uint32_t> words(kStrapWordCount, 0);
  for (const StrapField &f : fields) {
    uint32_t mask = StrapFieldMask(f.offset, f.width);
    if (f.word >= kStrapWordCount || mask == 0) {
      continue;  // not a field this consumer can place
    }
    uint32_t &word = words[f.word];
    word = (word & ~mask) | ((f.value << f.offset) & mask);
  }
  return words;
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
    std::vector<uint8_t> settings(kChipsetSettingsSize, 0);
    settings[EarlyHookSettingsOffset] = s.earlyHookByte;
    settings[SataSettingsOffset] = s.sataByte;
    settings[SecondSataSettingsOffset] = s.secondSataByte;
    out.earlyHook = runHook(platform, "EarlyHook", out.chipsetBlock->EarlyHook, settings);
    out.lateHook = runHook(platform, "LateHook", out.chipsetBlock->LateHook, settings);
  }

  out.linkBlock = fetch<LinkConfigBlock>(store, LinkConfigBlockGuid);
  if (out.linkBlock) {
    useLink(platform.hardware(), *out.linkBlock, s, out.link);
  }
}

}  // namespace host

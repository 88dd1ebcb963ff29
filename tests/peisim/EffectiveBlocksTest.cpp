// The block of each kind the reports show as the one GetData gives the consumer: the store module
// itself chooses it from the boot's SKUs and entries (askGetData), whatever the target. A table of stores, each
// with the entry the store's current-else-default rule gives.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Guids.h"
#include "tools/peisim/reports/Blocks.h"

namespace {

using peisim::BootResult;
using peisim::EffectiveBlock;
using peisim::SkuView;

SkuView sku(uint32_t id, std::vector<std::pair<EFI_GUID, std::vector<uint8_t>>> blocks) {
  SkuView s;
  s.id = id;
  s.guid = MakeGuid("00000000-0000-4000-8000-000000000000");
  s.guid.Data1 = id;
  uint32_t entryId = id * 10;
  for (auto &[guid, bytes] : blocks) {
    s.entries.push_back({++entryId, static_cast<uint32_t>(bytes.size()), guid, bytes});
  }
  return s;
}

const std::vector<uint8_t> kGpio(168, 0x11), kHook(12, 0x22), kOther(12, 0x33), kOdd(7, 0x44);

using Chosen = std::pair<size_t, size_t>;

struct Case {
  const char *name;
  std::vector<SkuView> skus;
  std::optional<size_t> selected = std::nullopt;    // index into skus
  std::optional<uint32_t> unlisted = std::nullopt;  // else the id of a selected SKU that the list does not hold
  // Per block kind of interest: the SKU index and entry index GetData gives, or none.
  std::optional<Chosen> gpio = std::nullopt, hook = std::nullopt;
};

void PrintTo(const Case &c, std::ostream *out) {
  *out << c.name;
}

std::vector<Case> cases() {
  const uint32_t d = DefaultSkuId;
  return {
      {.name = "TheCurrentSkusFirstBlockOfTheKind",
       .skus = {sku(d, {{GpioInitBlockGuid, kGpio}, {PcdHookBlockGuid, kHook}}),
                sku(0x30, {{PcdHookBlockGuid, kHook}, {GpioInitBlockGuid, kGpio}, {PcdHookBlockGuid, kOther}})},
       .selected = 1,
       .gpio = Chosen{1, 1},
       .hook = Chosen{1, 0}},
      {.name = "TheDefaultSkusWhereTheCurrentHasNone",
       .skus = {sku(d, {{GpioInitBlockGuid, kGpio}, {PcdHookBlockGuid, kHook}}),
                sku(0x30, {{PcdHookBlockGuid, kOther}})},
       .selected = 1,
       .gpio = Chosen{0, 0},
       .hook = Chosen{1, 0}},
      {.name = "TheDefaultSkusBeforeAnySelection",
       .skus = {sku(d, {{PcdHookBlockGuid, kHook}}),
                sku(0x30, {{PcdHookBlockGuid, kOther}, {GpioInitBlockGuid, kGpio}})},
       .hook = Chosen{0, 0}},
      {.name = "NoneWhereNoSkuHasOne",
       .skus = {sku(d, {}), sku(0x30, {{PcdHookBlockGuid, kOther}})},
       .selected = 1,
       .hook = Chosen{1, 0}},
      // Two SKUs with the current one's id: the first of them answers, and without the block the
      // default does, though the second has one.
      {.name = "TheFirstSkuOfTheCurrentId",
       .skus = {sku(d, {{GpioInitBlockGuid, kGpio}}), sku(0x30, {{PcdHookBlockGuid, kHook}}),
                sku(0x30, {{GpioInitBlockGuid, kGpio}, {PcdHookBlockGuid, kOther}})},
       .selected = 2,
       .gpio = Chosen{0, 0},
       .hook = Chosen{1, 0}},
      // A block of another size than its layout is still the one GetData chooses (it then answers
      // the consumer's buffer as too small); so is a block of no bytes.
      {.name = "ABlockOfAnotherSizeOrNone",
       .skus = {sku(d, {{GpioInitBlockGuid, kGpio}, {PcdHookBlockGuid, kHook}}),
                sku(0x30, {{GpioInitBlockGuid, kOdd}, {PcdHookBlockGuid, {}}})},
       .selected = 1,
       .gpio = Chosen{1, 0},
       .hook = Chosen{1, 1}},
      {.name = "ASelectedSkuTheListDoesNotHold",
       .skus = {sku(d, {{GpioInitBlockGuid, kGpio}}), sku(0x30, {{GpioInitBlockGuid, kOdd}})},
       .unlisted = 0x44,
       .gpio = Chosen{0, 0}},
  };
}

class EffectiveBlocks : public ::testing::TestWithParam<Case> {};

void expectChosen(const BootResult &r, const EffectiveBlock &b, const std::optional<Chosen> &want) {
  if (!want) {
    EXPECT_EQ(b.sku, nullptr) << b.kind->name;
    EXPECT_EQ(b.entry, nullptr) << b.kind->name;
    return;
  }
  EXPECT_EQ(b.sku, &r.skus[want->first]) << b.kind->name;
  EXPECT_EQ(b.entry, &r.skus[want->first].entries[want->second]) << b.kind->name;
}

TEST_P(EffectiveBlocks, AreWhatTheStoresGetDataGives) {
  const Case &c = GetParam();
  BootResult r;
  r.skus = c.skus;
  if (c.selected) {
    r.selected = r.skus[*c.selected];
  } else if (c.unlisted) {
    r.selected = sku(*c.unlisted, {{GpioInitBlockGuid, kOdd}});
  }
  ASSERT_EQ(peisim::askGetData(r), "");
  const std::vector<EffectiveBlock> blocks = peisim::effectiveBlocks(r);
  ASSERT_EQ(blocks.size(), peisim::blockKinds().size());
  for (const EffectiveBlock &b : blocks) {
    if (GuidEqual(*b.kind->guid, GpioInitBlockGuid)) {
      expectChosen(r, b, c.gpio);
    } else if (GuidEqual(*b.kind->guid, PcdHookBlockGuid)) {
      expectChosen(r, b, c.hook);
    } else {
      expectChosen(r, b, std::nullopt);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, EffectiveBlocks, ::testing::ValuesIn(cases()),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(EffectiveBlocks, NoSkusGiveNoBlocks) {
  BootResult r;
  ASSERT_EQ(peisim::askGetData(r), "");
  EXPECT_EQ(r.received.size(), peisim::blockKinds().size());
  for (const EffectiveBlock &b : peisim::effectiveBlocks(r)) {
    EXPECT_EQ(b.entry, nullptr) << b.kind->name;
  }
}

// A boot's result keeps the answers as indexes: a copy of it gives its own SKUs' entries.
TEST(EffectiveBlocks, ACopyOfTheResultGivesItsOwnEntries) {
  BootResult r;
  r.skus = {sku(DefaultSkuId, {{GpioInitBlockGuid, kGpio}})};
  ASSERT_EQ(peisim::askGetData(r), "");
  const BootResult copy = r;
  const EffectiveBlock gpio = peisim::effectiveBlocks(copy).front();
  ASSERT_TRUE(GuidEqual(*gpio.kind->guid, GpioInitBlockGuid));
  EXPECT_EQ(gpio.entry, &copy.skus[0].entries[0]);
}

}  // namespace

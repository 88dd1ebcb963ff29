// The consumer's shared steps: the strap table applied to the words, and the link settings' changes.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "pei/ConsumerSteps.h"

namespace {

TEST(ConsumerSteps, StrapFieldsLandInTheirWordsAndUnplaceableOnesArePassedOver) {
  const StrapEntry table[] = {
      {1, 3, 4, 2, 0xF},          // bits 5:4 of word 3 take 0b11
      {1, 3, 0, 32, 0x12345600},  // a whole word, then overwritten in part
      {1, 3, 8, 8, 0xAB},
      {1, 32, 0, 8, 0xFF},  // no word 32
      {1, 4, 31, 2, 0x3},   // runs past bit 31
      {1, 5, 0, 0, 0x1},    // no width
      {StrapTableEnd, 6, 0, 8, 0x77},
  };
  const StrapTableBlock block{StrapTableBlockSignature, 1, table};
  uint32_t words[pei::StrapWordCount] = {};
  std::vector<uint8_t> seen;
  EXPECT_EQ(pei::ApplyStrapTable(block, words, [&](const StrapEntry &e) { seen.push_back(e.StrapIndex); }), 6u);
  EXPECT_EQ(seen, (std::vector<uint8_t>{3, 3, 3, 32, 4, 5}));
  std::array<uint32_t, pei::StrapWordCount> want{};
  want[3] = 0x1234AB00;
  EXPECT_EQ(std::to_array(words), want);
}

TEST(ConsumerSteps, AStrapTableWithoutItsEndStopsAtTheLimit) {
  std::vector<StrapEntry> table(pei::MaxStrapEntries + 1, StrapEntry{1, 0, 0, 1, 1});
  const StrapTableBlock block{StrapTableBlockSignature, 1, table.data()};
  uint32_t words[pei::StrapWordCount] = {};
  EXPECT_EQ(pei::ApplyStrapTable(block, words, [](const StrapEntry &) {}), pei::MaxStrapEntries);
  EXPECT_EQ(words[0], 1u);
}

TEST(ConsumerSteps, LinkChangesAreBytesAtTheByteFieldsAndWordsElsewhere) {
  std::vector<uint8_t> before(pei::LinkSettingsSize, 0), after = before;
  after[LinkSettingsByteOffset] = 0x11;      // a byte field
  after[LinkSettingsByteOffset + 1] = 0x22;  // not one: a word from here
  after[LinkSettingsWordOffset + 1] = 0x33;  // a word's high byte alone
  after[pei::LinkSettingsSize - 1] = 0x44;   // the last byte has no partner
  struct Change {
    uint32_t offset, width, was, now;
    bool operator==(const Change &) const = default;
  };
  std::vector<Change> changes;
  pei::ForEachLinkChange(before.data(), after.data(), [&](uint32_t o, uint32_t w, uint32_t was, uint32_t now) {
    changes.push_back({o, w, was, now});
  });
  const std::vector<Change> want = {{LinkSettingsByteOffset, 1, 0, 0x11},
                                    {LinkSettingsByteOffset + 1, 2, 0, 0x22},
                                    {LinkSettingsWordOffset + 1, 2, 0, 0x33},
                                    {pei::LinkSettingsSize - 1, 1, 0, 0x44}};
  EXPECT_EQ(changes, want);
}

}  // namespace

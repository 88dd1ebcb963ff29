// Link tables and operations of the eight link-table providers.
#include <gtest/gtest.h>

#include <cstring>

#include "LinkConfigBlock.h"
#include "tests/support/Store.h"

namespace {

using testing_support::Bytes;

struct LinkBoardCase {
  const char *name;
  const char *module;
  uint32_t sku;
  uint8_t settingsByte;
  bool optionalHook;
  const char *tableFamily;  // the board column of the link-wide tables; "" for Dunmarrow
};

void PrintTo(const LinkBoardCase &c, std::ostream *os) {
  *os << c.name;
}

const std::vector<LinkBoardCase> kBoards = {
    {"Brackmoor", "BrackmoorLinkTables", 0x00, 3, true, "Brackmoor (0x00)"},
    {"Dunmarrow", "DunmarrowLinkTables", 0x07, 2, true, ""},
    {"Harrowfield", "HarrowfieldLinkTables", 0x30, 1, false, "Harrowfield"},
    {"Stonegarden", "StonegardenLinkTables", 0x32, 3, false, "Stonegarden"},
    {"SilverbrookendS", "SilverbrookendSLinkTables", 0x33, 2, false, "Silverbrookend (0x33, 0x35, 0x36)"},
    {"Quillhaven", "QuillhavenLinkTables", 0x34, 2, false, "Quillhaven"},
    {"SilverbrookendK", "SilverbrookendKLinkTables", 0x35, 2, false, "Silverbrookend (0x33, 0x35, 0x36)"},
    {"Silverbrookend", "SilverbrookendLinkTables", 0x36, 2, false, "Silverbrookend (0x33, 0x35, 0x36)"},
};

// The link-wide tables of every board but Dunmarrow, as LaneValue / LaneByte per link.
struct LaneCell {
  uint8_t value[4];
  uint8_t byte;
};
struct LinkRow {
  const char *board;
  const char *selectors;
  LaneCell links[4];
};
const LinkRow kLinkRows[] = {
    {"Harrowfield",
     "SelectA = 0, SelectB = 0",
     {{{0x3F, 0x34, 0x34, 0x29}, 0x0C},
      {{0x3F, 0x36, 0x32, 0x29}, 0x08},
      {{0x3F, 0x33, 0x37, 0x2B}, 0x09},
      {{0x3F, 0x34, 0x34, 0x29}, 0x0C}}},
    {"Harrowfield",
     "SelectA = 0, SelectB ≠ 0",
     {{{0x3F, 0x35, 0x35, 0x2B}, 0x02},
      {{0x3F, 0x35, 0x35, 0x2B}, 0x01},
      {{0x3F, 0x35, 0x35, 0x2B}, 0x01},
      {{0x3F, 0x35, 0x35, 0x2B}, 0x02}}},
    {"Harrowfield",
     "SelectA ≠ 0, SelectB = 0",
     {{{0x3F, 0x37, 0x37, 0x2F}, 0x1E},
      {{0x3F, 0x37, 0x37, 0x2F}, 0x1E},
      {{0x3F, 0x37, 0x37, 0x2F}, 0x1E},
      {{0x3F, 0x37, 0x37, 0x2F}, 0x1E}}},
    {"Harrowfield",
     "SelectA ≠ 0, SelectB ≠ 0",
     {{{0x3F, 0x37, 0x37, 0x2F}, 0x07},
      {{0x3F, 0x37, 0x37, 0x2F}, 0x1E},
      {{0x3F, 0x37, 0x37, 0x2F}, 0x07},
      {{0x3F, 0x37, 0x37, 0x2F}, 0x1E}}},
    {"Quillhaven",
     "SelectA = 0, SelectB = 0",
     {{{0x3F, 0x34, 0x34, 0x29}, 0x0C},
      {{0x3F, 0x36, 0x32, 0x29}, 0x08},
      {{0x3F, 0x33, 0x37, 0x2B}, 0x09},
      {{0x3F, 0x34, 0x34, 0x29}, 0x0C}}},
    {"Quillhaven",
     "SelectA = 0, SelectB ≠ 0",
     {{{0x3F, 0x35, 0x35, 0x2B}, 0x02},
      {{0x3F, 0x35, 0x35, 0x2B}, 0x02},
      {{0x3F, 0x35, 0x35, 0x2B}, 0x02},
      {{0x3F, 0x35, 0x35, 0x2B}, 0x02}}},
    {"Quillhaven",
     "SelectA ≠ 0, SelectB = 0",
     {{{0x3F, 0x37, 0x37, 0x2F}, 0x1E},
      {{0x3F, 0x37, 0x37, 0x2F}, 0x1E},
      {{0x3F, 0x37, 0x37, 0x2F}, 0x1E},
      {{0x3F, 0x37, 0x37, 0x2F}, 0x1E}}},
    {"Quillhaven",
     "SelectA ≠ 0, SelectB ≠ 0",
     {{{0x3F, 0x37, 0x37, 0x2F}, 0x07},
      {{0x3F, 0x37, 0x37, 0x2F}, 0x07},
      {{0x3F, 0x37, 0x37, 0x2F}, 0x07},
      {{0x3F, 0x37, 0x37, 0x2F}, 0x07}}},
    {"Stonegarden",
     "SelectA = 0, SelectB = 0",
     {{{0x3F, 0x34, 0x34, 0x29}, 0x0C},
      {{0x3F, 0x36, 0x32, 0x29}, 0x08},
      {{0x3F, 0x33, 0x37, 0x2B}, 0x09},
      {{0x3F, 0x34, 0x34, 0x29}, 0x0C}}},
    {"Stonegarden",
     "SelectA = 0, SelectB ≠ 0",
     {{{0x3F, 0x35, 0x35, 0x2B}, 0x06},
      {{0x3F, 0x35, 0x37, 0x2D}, 0x06},
      {{0x3F, 0x33, 0x39, 0x2D}, 0x06},
      {{0x3F, 0x33, 0x38, 0x2C}, 0x1E}}},
    {"Stonegarden",
     "SelectA ≠ 0, SelectB = 0",
     {{{0x3F, 0x37, 0x37, 0x2F}, 0x1E},
      {{0x3F, 0x37, 0x37, 0x2F}, 0x1E},
      {{0x3F, 0x37, 0x37, 0x2F}, 0x1E},
      {{0x3F, 0x37, 0x37, 0x2F}, 0x1E}}},
    {"Stonegarden",
     "SelectA ≠ 0, SelectB ≠ 0",
     {{{0x3F, 0x37, 0x37, 0x2F}, 0x07},
      {{0x3F, 0x37, 0x37, 0x2F}, 0x07},
      {{0x3F, 0x37, 0x37, 0x2F}, 0x07},
      {{0x3F, 0x37, 0x37, 0x2F}, 0x07}}},
    {"Silverbrookend (0x33, 0x35, 0x36)",
     "SelectA = 0, SelectB = 0",
     {{{0x3F, 0x33, 0x39, 0x2D}, 0x00},
      {{0x3F, 0x33, 0x39, 0x2D}, 0x00},
      {{0x3F, 0x33, 0x39, 0x2D}, 0x00},
      {{0x3F, 0x33, 0x39, 0x2D}, 0x00}}},
    {"Silverbrookend (0x33, 0x35, 0x36)",
     "SelectA = 0, SelectB ≠ 0",
     {{{0x3F, 0x33, 0x39, 0x2D}, 0x00},
      {{0x3F, 0x33, 0x39, 0x2D}, 0x00},
      {{0x3F, 0x33, 0x39, 0x2D}, 0x00},
      {{0x3F, 0x33, 0x39, 0x2D}, 0x00}}},
    {"Silverbrookend (0x33, 0x35, 0x36)",
     "SelectA ≠ 0, SelectB = 0",
     {{{0x3F, 0x36, 0x37, 0x2E}, 0x1E},
      {{0x3F, 0x33, 0x3E, 0x32}, 0x1E},
      {{0x3F, 0x33, 0x36, 0x2A}, 0x1E},
      {{0x3F, 0x39, 0x36, 0x30}, 0x1E}}},
    {"Silverbrookend (0x33, 0x35, 0x36)",
     "SelectA ≠ 0, SelectB ≠ 0",
     {{{0x3F, 0x37, 0x37, 0x2F}, 0x07},
      {{0x3F, 0x37, 0x37, 0x2F}, 0x07},
      {{0x3F, 0x37, 0x37, 0x2F}, 0x07},
      {{0x3F, 0x37, 0x37, 0x2F}, 0x07}}},
    {"Brackmoor (0x00)",
     "SelectB = 0",
     {{{0x3F, 0x34, 0x34, 0x29}, 0x0C},
      {{0x3F, 0x36, 0x32, 0x29}, 0x08},
      {{0x3F, 0x33, 0x37, 0x2B}, 0x09},
      {{0x3F, 0x34, 0x34, 0x29}, 0x0C}}},
    {"Brackmoor (0x00)",
     "SelectB ≠ 0",
     {{{0x3F, 0x35, 0x37, 0x2D}, 0x06},
      {{0x3F, 0x34, 0x3B, 0x30}, 0x1E},
      {{0x3F, 0x36, 0x39, 0x30}, 0x1E},
      {{0x3F, 0x33, 0x3A, 0x2E}, 0x06}}},
};

const Bytes kRecordBytes4To11 = {0x08, 0x28, 0x32, 0x00, 0x02, 0x01, 0x41, 0x05};

// Appends the parts in order to a fresh buffer, so a part may be the very variable the result is
// assigned to, as the short-table test does when it grows its expected bytes.
Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) {
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}
// Records come two to a socket, so record 5 is socket 2, port 1.
uint8_t socketOf(int record) {
  return static_cast<uint8_t>(record / 2);
}
uint8_t portOf(int record) {
  return static_cast<uint8_t>(record % 2);
}

Bytes fourRecordTable(const LinkRow &row) {
  Bytes out;
  for (int i = 0; i < 4; ++i) {
    const LaneCell &lane = row.links[i];
    out = concat(
        {out, {socketOf(i), 0x07, 0x2E, portOf(i)}, kRecordBytes4To11, Bytes(lane.value, lane.value + 4), {lane.byte}});
  }
  return out;
}

// The row of a board for selector values; Brackmoor's rows name SelectB only.
const LinkRow &rowFor(const LinkBoardCase &b, bool a, bool bsel) {
  for (const LinkRow &r : kLinkRows) {
    if (std::string(r.board) != b.tableFamily) {
      continue;
    }
    std::string s = r.selectors;
    bool rowA = s.find("SelectA ≠") != std::string::npos;
    bool rowB = s.find("SelectB ≠") != std::string::npos;
    bool namesA = s.find("SelectA") != std::string::npos;
    if ((!namesA || rowA == a) && rowB == bsel) {
      return r;
    }
  }
  throw std::runtime_error("no row");
}

const Bytes kDunmarrowLane = {0x3F, 0x35, 0x35, 0x2B};

Bytes dunmarrowLinkWide() {
  Bytes out;
  for (int i = 0; i < 8; ++i) {
    out = concat({out, {socketOf(i), 0x07, 0x0E, portOf(i)}, kRecordBytes4To11, kDunmarrowLane, {0x07}});
  }
  return out;
}

Bytes dunmarrowPerLane() {
  Bytes out;
  for (int i = 0; i < 8; ++i) {
    out = concat({out, {socketOf(i), 0x07, 0x00, 0x20, portOf(i)}, kRecordBytes4To11});
    for (int lane = 0; lane < 20; ++lane) {
      out = concat({out, kDunmarrowLane});
    }
    out = concat({out, Bytes(20, 0x07)});
  }
  return out;
}

class LinkTables : public testing_support::StoreTest, public ::testing::WithParamInterface<LinkBoardCase> {
 protected:
  void use(const LinkBoardCase &b) { registerAndFetch(b.module, b.sku, LinkConfigBlockGuid, &module_, &block_); }
  host::LoadedModule module_;
  LinkConfigBlock block_{};
};

TEST_P(LinkTables, RegistersItsBlockWithOperationsInsideTheModule) {
  const LinkBoardCase &b = GetParam();
  use(b);
  EXPECT_EQ(skus()[1]->SkuId, b.sku);
  EXPECT_EQ(entries(skus()[1]).size(), 1u);
  EXPECT_EQ(block_.Signature, Signature32('P', 'V', 'N', 'L'));
  EXPECT_EQ(block_.Version, 1u);
  EXPECT_TRUE(module_.contains(reinterpret_cast<uintptr_t>(block_.OverrideLinkSettings)));
  EXPECT_TRUE(module_.contains(reinterpret_cast<uintptr_t>(block_.GetLinkTables)));
  EXPECT_TRUE(module_.contains(reinterpret_cast<uintptr_t>(block_.GetShortLinkTable)));
  if (b.optionalHook) {
    ASSERT_TRUE(module_.contains(reinterpret_cast<uintptr_t>(block_.OptionalHook)));
    EXPECT_EQ(block_.OptionalHook(), EFI_SUCCESS);
  } else {
    EXPECT_EQ(block_.OptionalHook, nullptr);
  }
}

TEST_P(LinkTables, WithoutTheStoreTheEntryPointReturnsTheLookupError) {
  host::Platform bare;
  EXPECT_EQ(host::runModule(bare, testing_support::load(GetParam().module)), EFI_NOT_FOUND);
}

TEST_P(LinkTables, OverrideChangesExactlyTheTwentyFieldsAndIsIdempotent) {
  const LinkBoardCase &b = GetParam();
  use(b);
  for (uint8_t guard : {uint8_t{0xA5}, uint8_t{0x00}, uint8_t{0xFF}}) {
    Bytes settings(0x400, guard);
    Bytes want = settings;
    auto put16 = [&](size_t at, uint16_t v) {
      want[at] = static_cast<uint8_t>(v);
      want[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    for (uint32_t i = 0; i < 2; ++i) {
      for (uint32_t j = 0; j < 4; ++j) {
        const uint32_t e = 97 * i + 23 * j;
        want[0x237 + e] = b.settingsByte;
        put16(0x246 + e, j % 2 ? 0xFFFF : 2);
        if (j % 2 == 0) {
          put16(0x24A + e, static_cast<uint16_t>((j == 0 ? 0x5C : 0x15C) | (guard & 1)));
        }
      }
    }
    ASSERT_EQ(block_.OverrideLinkSettings(settings.data()), EFI_SUCCESS);
    EXPECT_EQ(settings, want) << "guard " << int(guard);
    ASSERT_EQ(block_.OverrideLinkSettings(settings.data()), EFI_SUCCESS);
    EXPECT_EQ(settings, want) << "applied twice, guard " << int(guard);
  }
}

TEST_P(LinkTables, GetLinkTablesHandsOutTheTableForEachSelectorCase) {
  const LinkBoardCase &b = GetParam();
  use(b);
  for (uint8_t a : {uint8_t{0}, uint8_t{1}, uint8_t{0x80}}) {
    for (uint8_t s : {uint8_t{0}, uint8_t{1}, uint8_t{0xFF}}) {
      SCOPED_TRACE(std::to_string(a) + "/" + std::to_string(s));
      const LinkWideRecord *linkWide = nullptr;
      const PerLaneRecord *perLane = reinterpret_cast<const PerLaneRecord *>(0x1234);
      uint32_t linkWideSize = 7, perLaneSize = 7;
      ASSERT_EQ(block_.GetLinkTables(a, s, &linkWide, &linkWideSize, &perLane, &perLaneSize), EFI_SUCCESS);
      ASSERT_TRUE(module_.contains(reinterpret_cast<uintptr_t>(linkWide)));
      auto *p = reinterpret_cast<const uint8_t *>(linkWide);
      if (std::string(b.name) == "Dunmarrow") {
        EXPECT_EQ(linkWideSize, 136u);
        EXPECT_EQ(Bytes(p, p + 136), dunmarrowLinkWide());
        ASSERT_EQ(perLaneSize, 904u);
        ASSERT_TRUE(module_.contains(reinterpret_cast<uintptr_t>(perLane)));
        auto *q = reinterpret_cast<const uint8_t *>(perLane);
        EXPECT_EQ(Bytes(q, q + 904), dunmarrowPerLane());
        continue;
      }
      EXPECT_EQ(linkWideSize, 68u);
      EXPECT_EQ(Bytes(p, p + 68), fourRecordTable(rowFor(b, a != 0, s != 0)));
      EXPECT_EQ(perLane, nullptr);
      EXPECT_EQ(perLaneSize, 0u);
    }
  }
}

TEST_P(LinkTables, ShortTableIsTheSameEverywhere) {
  use(GetParam());
  const ShortLinkRecord *table = nullptr;
  uint32_t size = 0;
  ASSERT_EQ(block_.GetShortLinkTable(&table, &size), EFI_SUCCESS);
  ASSERT_EQ(size, 64u);
  EXPECT_TRUE(module_.contains(reinterpret_cast<uintptr_t>(table)));
  Bytes want;
  for (int i = 0; i < 8; ++i) {
    want = concat({want, {socketOf(i), 0x07, 0x2E, portOf(i), 0x3F, 0x39, 0x32, 0x2C}});
  }
  auto *p = reinterpret_cast<const uint8_t *>(table);
  EXPECT_EQ(Bytes(p, p + 64), want);
}

INSTANTIATE_TEST_SUITE_P(EveryBoard, LinkTables, ::testing::ValuesIn(kBoards),
                         [](const auto &info) { return std::string(info.param.name); });

class LinkExamples : public LinkTables {
 protected:
  // A byte view of both tables. It owns nothing, so its pointers are good only while the fixture's
  // module stays loaded.
  struct Tables {
    const uint8_t *linkWide, *perLane;
    uint32_t linkWideSize, perLaneSize;
  };
  // Needs use() first, since it calls through block_. A failing status is recorded but does not
  // end the test; the pointers then stay null unless the call wrote them.
  Tables tablesFor(uint8_t selectA, uint8_t selectB) {
    const LinkWideRecord *linkWide = nullptr;
    const PerLaneRecord *perLane = nullptr;
    Tables t{};
    EXPECT_EQ(block_.GetLinkTables(selectA, selectB, &linkWide, &t.linkWideSize, &perLane, &t.perLaneSize),
              EFI_SUCCESS);
    t.linkWide = reinterpret_cast<const uint8_t *>(linkWide);
    t.perLane = reinterpret_cast<const uint8_t *>(perLane);
    return t;
  }
};

TEST_F(LinkExamples, HarrowfieldsBaseTableByteForByte) {
  use(kBoards[2]);
  Tables t = tablesFor(0, 0);
  const Bytes want = {0x00, 0x07, 0x2E, 0x00, 0x08, 0x28, 0x32, 0x00, 0x02, 0x01, 0x41, 0x05, 0x3F, 0x34,
                      0x34, 0x29, 0x0C, 0x00, 0x07, 0x2E, 0x01, 0x08, 0x28, 0x32, 0x00, 0x02, 0x01, 0x41,
                      0x05, 0x3F, 0x36, 0x32, 0x29, 0x08, 0x01, 0x07, 0x2E, 0x00, 0x08, 0x28, 0x32, 0x00,
                      0x02, 0x01, 0x41, 0x05, 0x3F, 0x33, 0x37, 0x2B, 0x09, 0x01, 0x07, 0x2E, 0x01, 0x08,
                      0x28, 0x32, 0x00, 0x02, 0x01, 0x41, 0x05, 0x3F, 0x34, 0x34, 0x29, 0x0C};
  EXPECT_EQ(Bytes(t.linkWide, t.linkWide + t.linkWideSize), want);
}

TEST_F(LinkExamples, DunmarrowsLastLaneGroupAndLastByte) {
  use(kBoards[1]);
  Tables t = tablesFor(0, 0);
  ASSERT_EQ(t.perLaneSize, 904u);
  EXPECT_EQ(Bytes(t.perLane + 880, t.perLane + 884), (Bytes{0x3F, 0x35, 0x35, 0x2B}));
  EXPECT_EQ(t.perLane[903], 0x07);
  const auto *last = reinterpret_cast<const PerLaneRecord *>(t.perLane) + 7;
  EXPECT_EQ(last->Socket, 3);
  EXPECT_EQ(last->Port, 1);
}

}  // namespace

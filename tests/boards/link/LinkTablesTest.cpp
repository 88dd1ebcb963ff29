// Link tables and operations of the link-table providers.
#include <gtest/gtest.h>

#include <cstring>

#include "LinkConfigBlock.h"
#include "tests/boards/Expectations.h"
#include "tests/boards/link/ExpectedTables.h"
#include "tests/support/BoardList.h"
#include "tests/support/Bytes.h"
#include "tests/support/Store.h"

namespace {

using testing_support::Bytes;

// Loads each board's link module, fetches the block it registers, and checks the block's
// operations against the expectations for that board. The parameterised tests turn those
// expectations into raw bytes and compare them with the tables the module hands out, for each
// combination of selectors. Two further tests pin single boards to literal bytes and offsets,
// which also guards the helpers that build the expected bytes. A test has to call use() first,
// since it fills module_ and block_.
Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) {
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}
// Records are ordered by socket, then port, with two ports per socket: record 5 is socket 2, port
// 1.
uint8_t socketOf(int record) {
  return static_cast<uint8_t>(record / 2);
}
uint8_t portOf(int record) {
  return static_cast<uint8_t>(record % 2);
}

class LinkModule : public testing_support::StoreTest {
 protected:
  void use(const BoardListEntry &b) { registerAndFetch(b.LinkModule, b.SkuId, LinkConfigBlockGuid, &module_, &block_); }
  host::LoadedModule module_;
  LinkConfigBlock block_{};
};

// A board of the list with a link module, and what the tests expect of it.
class LinkTables : public testing_support::WithExpectations<LinkModule> {
 protected:
  const expected::Link &expectations() const { return *expected::linkOf(GetParam().Name); }
};

TEST_P(LinkTables, RegistersItsBlockWithOperationsInsideTheModule) {
  const BoardListEntry &b = GetParam();
  use(b);
  EXPECT_EQ(skus()[1].SkuId, b.SkuId);
  EXPECT_EQ(entries(skus()[1]).size(), 1u);
  EXPECT_EQ(block_.Signature, Signature32('P', 'V', 'N', 'L'));
  EXPECT_EQ(block_.Version, 1u);
  EXPECT_TRUE(module_.contains(reinterpret_cast<uintptr_t>(block_.OverrideLinkSettings)));
  EXPECT_TRUE(module_.contains(reinterpret_cast<uintptr_t>(block_.GetLinkTables)));
  EXPECT_TRUE(module_.contains(reinterpret_cast<uintptr_t>(block_.GetShortLinkTable)));
  if (expectations().optionalHook) {
    // Asserted rather than expected, because the next line calls through the pointer. For boards
    // without the hook the field must be null.
    ASSERT_TRUE(module_.contains(reinterpret_cast<uintptr_t>(block_.OptionalHook)));
    EXPECT_EQ(block_.OptionalHook(), EFI_SUCCESS);
  } else {
    EXPECT_EQ(block_.OptionalHook, nullptr);
  }
}

TEST_P(LinkTables, WithoutTheStoreTheEntryPointReturnsTheLookupError) {
  host::Platform bare;
  EXPECT_EQ(host::runModule(bare, testing_support::load(GetParam().LinkModule)), EFI_NOT_FOUND);
}

TEST_P(LinkTables, OverrideChangesExactlyTheTwentyFieldsAndIsIdempotent) {
  use(GetParam());
  const uint8_t settingsByte = expectations().settingsByte;
  // Three fill patterns, because a write that happens to equal one fill goes unnoticed there:
  // storing 0xFFFF changes nothing in a buffer of 0xFF but shows up in the other two.
  for (uint8_t guard : {uint8_t{0xA5}, uint8_t{0x00}, uint8_t{0xFF}}) {
    Bytes settings(0x400, guard);
    Bytes want = settings;
    // Stores the low byte first, the layout the module's 16-bit fields are compared in.
    auto put16 = [&](size_t at, uint16_t v) {
      want[at] = static_cast<uint8_t>(v);
      want[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    for (uint32_t i = 0; i < 2; ++i) {
      for (uint32_t j = 0; j < 4; ++j) {
        // Two groups 97 bytes apart, each with four records 23 bytes apart. The largest e is 97 +
        // 69 = 166, so the last byte touched is 0x246 + 166 + 1 = 0x2ED, well within the buffer.
        // Eight bytes, eight words at 0x246 and four at 0x24A make up the twenty fields.
        const uint32_t e = 97 * i + 23 * j;
        want[0x237 + e] = settingsByte;
        put16(0x246 + e, j % 2 ? 0xFFFF : 2);
        if (j % 2 == 0) {
          // Bit 0 of this word must survive from the old settings: a fill of 0xA5 leads to 0x5D
          // and 0x15D, a fill of 0x00 to 0x5C and 0x15C.
          put16(0x24A + e, static_cast<uint16_t>((j == 0 ? 0x5C : 0x15C) | (guard & 1)));
        }
      }
    }
    ASSERT_EQ(block_.OverrideLinkSettings(settings.data()), EFI_SUCCESS);
    EXPECT_EQ(settings, want) << "guard " << int(guard);
    // The second run starts from the already changed buffer and must leave it the same, which
    // would fail if the operation added to a field or toggled it.
    ASSERT_EQ(block_.OverrideLinkSettings(settings.data()), EFI_SUCCESS);
    EXPECT_EQ(settings, want) << "applied twice, guard " << int(guard);
  }
}

TEST_P(LinkTables, GetLinkTablesHandsOutTheTableForEachSelectorCase) {
  use(GetParam());
  // Besides 0 and 1, each selector gets a larger value, 0x80 or 0xFF, to show that any of these
  // non-zero values picks the same table as 1.
  for (uint8_t a : {uint8_t{0}, uint8_t{1}, uint8_t{0x80}}) {
    for (uint8_t s : {uint8_t{0}, uint8_t{1}, uint8_t{0xFF}}) {
      SCOPED_TRACE(std::to_string(a) + "/" + std::to_string(s));
      const LinkWideRecord *linkWide = nullptr;
      // The outputs start with junk values, so the null pointer and zero size expected of boards
      // without a per-lane table must really be stored by the call.
      const PerLaneRecord *perLane = reinterpret_cast<const PerLaneRecord *>(0x1234);
      uint32_t linkWideSize = 7, perLaneSize = 7;
      ASSERT_EQ(block_.GetLinkTables(a, s, &linkWide, &linkWideSize, &perLane, &perLaneSize), EFI_SUCCESS);
      ASSERT_TRUE(module_.contains(reinterpret_cast<uintptr_t>(linkWide)));
      const Bytes wantLinkWide = expected::linkWideBytes(expectations(), a != 0, s != 0);
      // Compared before the bytes are, so that the range built from linkWideSize has the right
      // length. A record has 4 + 8 + 4 + 1 = 17 bytes, making 68 for four links and 136 for eight.
      ASSERT_EQ(linkWideSize, wantLinkWide.size());
      auto *p = reinterpret_cast<const uint8_t *>(linkWide);
      EXPECT_PRED_FORMAT2(testing_support::SameBytes, Bytes(p, p + linkWideSize), wantLinkWide);
      if (expectations().perLane.empty()) {
        EXPECT_EQ(perLane, nullptr);
        EXPECT_EQ(perLaneSize, 0u);
        continue;
      }
      const Bytes wantPerLane = expected::perLaneBytes(expectations());
      ASSERT_EQ(perLaneSize, wantPerLane.size());
      ASSERT_TRUE(module_.contains(reinterpret_cast<uintptr_t>(perLane)));
      auto *q = reinterpret_cast<const uint8_t *>(perLane);
      EXPECT_PRED_FORMAT2(testing_support::SameBytes, Bytes(q, q + perLaneSize), wantPerLane);
    }
  }
}

TEST_P(LinkTables, ShortTableIsTheSameEverywhere) {
  use(GetParam());
  const ShortLinkRecord *table = nullptr;
  uint32_t size = 0;
  ASSERT_EQ(block_.GetShortLinkTable(&table, &size), EFI_SUCCESS);
  // Eight records of 8 bytes for every board, including those whose link-wide tables hold only
  // four links.
  ASSERT_EQ(size, 64u);
  EXPECT_TRUE(module_.contains(reinterpret_cast<uintptr_t>(table)));
  Bytes want;
  for (int i = 0; i < 8; ++i) {
    want = concat({want, {socketOf(i), 0x07, 0x2E, portOf(i), 0x3F, 0x39, 0x32, 0x2C}});
  }
  auto *p = reinterpret_cast<const uint8_t *>(table);
  EXPECT_PRED_FORMAT2(testing_support::SameBytes, Bytes(p, p + 64), want);
}

INSTANTIATE_TEST_SUITE_P(EveryBoard, LinkTables, ::testing::ValuesIn(testing_support::boardsWith(HasLink)),
                         testing_support::boardName);

class LinkExamples : public LinkModule {
 protected:
  struct Tables {
    // Kept as byte pointers so that tests can address single offsets. They point at the tables the
    // module handed out and are null where it gave none.
    const uint8_t *linkWide, *perLane;
    uint32_t linkWideSize, perLaneSize;
  };
  Tables tablesFor(uint8_t selectA, uint8_t selectB) {
    const LinkWideRecord *linkWide = nullptr;
    const PerLaneRecord *perLane = nullptr;
    Tables t{};
    // EXPECT is needed here: the ASSERT macros return without a value and so cannot be used in a
    // function that returns one.
    EXPECT_EQ(block_.GetLinkTables(selectA, selectB, &linkWide, &t.linkWideSize, &perLane, &t.perLaneSize),
              EFI_SUCCESS);
    t.linkWide = reinterpret_cast<const uint8_t *>(linkWide);
    t.perLane = reinterpret_cast<const uint8_t *>(perLane);
    return t;
  }
};

TEST_F(LinkExamples, HarrowfieldsBaseTableByteForByte) {
  use(testing_support::boardNamed("Harrowfield"));
  Tables t = tablesFor(0, 0);
  // Written out by hand as four records of 17 bytes, the second starting at offset 17, so this
  // check does not rely on linkWideBytes().
  const Bytes want = {0x00, 0x07, 0x2E, 0x00, 0x08, 0x28, 0x32, 0x00, 0x02, 0x01, 0x41, 0x05, 0x3F, 0x34,
                      0x34, 0x29, 0x0C, 0x00, 0x07, 0x2E, 0x01, 0x08, 0x28, 0x32, 0x00, 0x02, 0x01, 0x41,
                      0x05, 0x3F, 0x36, 0x32, 0x29, 0x08, 0x01, 0x07, 0x2E, 0x00, 0x08, 0x28, 0x32, 0x00,
                      0x02, 0x01, 0x41, 0x05, 0x3F, 0x33, 0x37, 0x2B, 0x09, 0x01, 0x07, 0x2E, 0x01, 0x08,
                      0x28, 0x32, 0x00, 0x02, 0x01, 0x41, 0x05, 0x3F, 0x34, 0x34, 0x29, 0x0C};
  EXPECT_PRED_FORMAT2(testing_support::SameBytes, Bytes(t.linkWide, t.linkWide + t.linkWideSize), want);
}

TEST_F(LinkExamples, DunmarrowsLastLaneGroupAndLastByte) {
  use(testing_support::boardNamed("Dunmarrow"));
  Tables t = tablesFor(0, 0);
  // A per-lane record is 5 + 8 + 20 * 4 + 20 = 113 bytes long, and eight of them make 904.
  ASSERT_EQ(t.perLaneSize, 904u);
  // The last record starts at 7 * 113 = 791 and its lane values at 804, so lane 19 occupies 880 to
  // 883. The twenty lane bytes follow and end at 903.
  EXPECT_EQ(Bytes(t.perLane + 880, t.perLane + 884), (Bytes{0x3F, 0x35, 0x35, 0x2B}));
  EXPECT_EQ(t.perLane[903], 0x07);
  // Stepping by the record type reaches the right place only if the struct is exactly 113 bytes,
  // without padding; the socket and port of record 7 confirm it.
  const auto *last = reinterpret_cast<const PerLaneRecord *>(t.perLane) + 7;
  EXPECT_EQ(last->Socket, 3);
  EXPECT_EQ(last->Port, 1);
}

}  // namespace

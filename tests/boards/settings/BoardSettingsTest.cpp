// Board-settings providers: what each registers, and what each board's hook sets.
#include <gtest/gtest.h>

#include <map>

#include "BoardSettingsBlocks.h"
#include "boards/settings/BoardSettings.h"
#include "tests/boards/BoardTest.h"
#include "tests/boards/Expectations.h"

namespace {

using testing_support::BoardTest;
using testing_support::Bytes;

class BoardRegistration : public testing_support::WithExpectations<BoardTest> {};

// Runs only this board's provider on a platform whose store already exists, then compares the
// store's records with the expected table. The blocks are walked by position, so a block that is
// missing, extra or out of order fails before any bytes are compared.
TEST_P(BoardRegistration, RegistersItsBlocksInOrderWithTheirExactBytes) {
  const BoardListEntry &b = GetParam();
  const expected::Settings *e = expected::settingsOf(b.Name);
  host::LoadedModule module = testing_support::load(b.SettingsModule);
  ASSERT_EQ(host::runModule(platform(), module), EFI_SUCCESS);
  // The store holds the default SKU from the start, so a default board's entries land in the first
  // record, and a board with its own SKU adds a second.
  const StoreSkuView sku = IsDefaultSku(b) ? skus()[0] : skus()[1];
  ASSERT_EQ(sku.SkuId, b.SkuId);
  EXPECT_EQ(records().SkuCount(), IsDefaultSku(b) ? 1u : 2u);
  auto list = entries(sku);

  // Clock and strap blocks are optional, so the order is built per board: Brackmoor gives GPIO,
  // clock, hook, strap; Harrowfield GPIO, hook, strap; Default only GPIO and hook.
  std::vector<EFI_GUID> order = {GpioInitBlockGuid};
  if (!e->clock.empty()) {
    order.push_back(ClockGenBlockGuid);
  }
  order.push_back(PcdHookBlockGuid);
  if (!e->straps.empty()) {
    order.push_back(StrapTableBlockGuid);
  }
  // This must stop the test on a mismatch, because the indexing below relies on both lists having
  // the same length.
  ASSERT_EQ(list.size(), order.size());
  for (size_t i = 0; i < list.size(); ++i) {
    EXPECT_TRUE(GuidEqual(list[i].DataGuid, order[i])) << "block " << i;
  }

  EXPECT_PRED_FORMAT2(testing_support::SameBytes, blockBytes(list[0]), expected::gpioBytes(*e));
  // Index of the next unread block. It moves past the clock block only when the board has one, so
  // the hook is found at 1 or at 2.
  size_t next = 1;
  if (!e->clock.empty()) {
    EXPECT_PRED_FORMAT2(testing_support::SameBytes, blockBytes(list[next++]), e->clock);
  }
  Bytes hook = blockBytes(list[next++]);
  ASSERT_EQ(hook.size(), 12u);
  // The first eight bytes are fixed and compared exactly. The word at offset 8 is an address, so
  // it is only checked for lying inside the module.
  EXPECT_EQ(Bytes(hook.begin(), hook.begin() + 8), (Bytes{'P', 'P', 'C', 'D', 1, 0, 0, 0}));
  EXPECT_TRUE(module.contains(word(hook, 8))) << "the hook lies in the module's own image";

  if (e->straps.empty()) {
    return;
  }
  Bytes strap = blockBytes(list[next]);
  ASSERT_EQ(strap.size(), 12u);
  EXPECT_EQ(Bytes(strap.begin(), strap.begin() + 8), (Bytes{'P', 'S', 'T', 'P', 1, 0, 0, 0}));
  uintptr_t table = word(strap, 8);
  // The table is read through this address below, so a value outside the image has to end the test
  // here.
  ASSERT_TRUE(module.contains(table));
  const Bytes want = expected::strapBytes(*e, b.SkuId);
  auto *t = reinterpret_cast<const uint8_t *>(table);
  // The expected bytes include the end entry, so a table that lacks its terminator fails too.
  // Brackmoor has 8 fields, which makes 9 entries of 8 bytes, 72 in all.
  EXPECT_PRED_FORMAT2(testing_support::SameBytes, Bytes(t, t + want.size()), want);
}

INSTANTIATE_TEST_SUITE_P(EveryBoard, BoardRegistration, ::testing::ValuesIn(testing_support::boardsWith(HasSettings)),
                         testing_support::boardName);

// The PCD database's own values, then every set that succeeded, in order.
std::map<uint32_t, Bytes> finalValues(const std::vector<host::PcdSet> &sets) {
  host::PcdDatabase fresh;
  std::map<uint32_t, Bytes> values;
  for (const auto &[token, t] : fresh.tokens()) {
    values[token] = t.value;
  }
  for (const host::PcdSet &s : sets) {
    // A refused set leaves the token as it was, so only successful ones are replayed. A later set
    // of the same token replaces the whole value, length included.
    if (s.status == EFI_SUCCESS) {
      values[s.token] = s.bytes;
    }
  }
  return values;
}

class BoardHooks : public testing_support::WithExpectations<BoardTest> {};

TEST_P(BoardHooks, SelectorRunsTheDefaultHookThenTheBoardsWithExactSets) {
  const BoardListEntry &b = GetParam();
  ASSERT_NE(expected::settingsOf("Default"), nullptr);
  registerAllBoards();
  // Drops whatever registration traced, so that the trace compared below holds only the sets made
  // by selecting the board.
  pcd().clearTrace();
  ASSERT_EQ(selectBoard(static_cast<uint8_t>(b.SkuId)), EFI_SUCCESS);
  ASSERT_TRUE(currentSku());
  EXPECT_EQ(currentSku().value().SkuId, b.SkuId);

  // The default hook's sets come first. Where both hooks set a token, such as the name in token 1,
  // the board's value is the one that stays.
  std::vector<host::PcdSet> expectedSets = expected::hookSets("Default");
  std::vector<host::PcdSet> boardSets = expected::hookSets(b.Name);
  expectedSets.insert(expectedSets.end(), boardSets.begin(), boardSets.end());
  EXPECT_EQ(pcd().trace(), expectedSets);
  // Each set looked the service up on its own.
  EXPECT_EQ(foundation().locateCount(PcdPpiGuid), expectedSets.size());

  auto want = finalValues(expectedSets);
  // Goes through the whole database, not just the tokens the hooks set, so a stray write to
  // another token is caught as well.
  for (const auto &[token, t] : pcd().tokens()) {
    EXPECT_EQ(t.value, want[token]) << "token " << token;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryBoard, BoardHooks, ::testing::ValuesIn(testing_support::bootableBoards()),
                         testing_support::boardName);

// Spells out selected results as literals, without going through the expected tables, for the
// cases where inherited values, padding and lengths are easy to get wrong.
class BoardExamples : public BoardTest {
 protected:
  void boot(uint8_t type) {
    registerAllBoards();
    // A failed assertion here returns from boot only; the calling test goes on with its own
    // checks.
    ASSERT_EQ(selectBoard(type), EFI_SUCCESS);
  }
};

TEST_F(BoardExamples, Silverbrookend36KeepsTheDefaultSataTextAndTokens26To39) {
  boot(0x36);
  EXPECT_EQ(pcd().text(73), "6 ports of 6Gb/s SATA");
  // Element 0 belongs to token 26. These are the 15th to 28th values of the default board's
  // settings, which start at token 12.
  const uint16_t defaults[14] = {0x48, 0x142, 0x20, 0x90, 0, 0x149, 0x136, 0x148, 0, 0, 0x81, 0x59, 0, 0x56};
  for (uint32_t t = 26; t <= 39; ++t) {
    EXPECT_EQ(pcd().numeric(t), defaults[t - 26]) << t;
  }
  EXPECT_EQ(pcd().numeric(76), 0u);
  EXPECT_EQ(pcd().numeric(75), 0x2042533033373452ull);  // "R4730SB " with its space
}

TEST_F(BoardExamples, BrackmoorInheritsTokens9To11AndKeepsToken76FromTheDatabase) {
  boot(0x00);
  EXPECT_EQ(pcd().numeric(9), 2u);
  EXPECT_EQ(pcd().numeric(10), 3u);
  EXPECT_EQ(pcd().numeric(11), 0u);
  EXPECT_EQ(pcd().token(74).value, (Bytes{'K', 'A', 'V', 'O', 'R', 'R', 0, 0}));
  // Neither the default hook nor Brackmoor's sets token 76, so the database's own 1 shows through.
  EXPECT_EQ(pcd().numeric(76), 1u);
  EXPECT_EQ(pcd().text(1), "Brackmoor");
  // Nine characters and the terminator: the 20 bytes of the default name are replaced, not
  // overwritten in part.
  EXPECT_EQ(pcd().token(1).value.size(), 10u);
}

TEST_F(BoardExamples, QuillhavenOemIdKeepsItsSpaceAndModelIdHasAZeroTopByte) {
  boot(0x34);
  EXPECT_EQ(pcd().token(74).value, (Bytes{'K', 'A', 'V', 'O', 'R', ' ', 0, 0}));
  EXPECT_EQ(pcd().token(75).value, (Bytes{'R', '4', '7', '3', '0', 'Q', 'H', 0}));
  EXPECT_EQ(pcd().text(2), "R4730QH ");
}

TEST_F(BoardExamples, TheDefaultNameIsHandedOverWithTwentyBytes) {
  boot(0x12);
  bool found = false;
  // Looks at the trace instead of the final value because the size handed over is what matters: 7
  // letters, 12 spaces and the terminator make 20.
  for (const host::PcdSet &s : pcd().trace()) {
    if (s.token == 1) {
      EXPECT_EQ(s.size, 20u);
      EXPECT_EQ(s.bytes, Bytes({'D', 'E', 'F', 'A', 'U', 'L', 'T', ' ', ' ', ' ',
                                ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', 0}));
      found = true;
    }
  }
  EXPECT_TRUE(found);
}

// A database whose token 1 holds 8 bytes refuses every board's name and writes 8 back into the
// size; the hook goes on by the encoded string, so every later set is the table's own.
TEST_F(BoardExamples, ARefusedStringLeavesEveryLaterSetAsTheTableHasIt) {
  pcd().limitSize(1, 8);
  boot(0x35);
  std::vector<host::PcdSet> want = expected::hookSets("Default");
  std::vector<host::PcdSet> board = expected::hookSets("SilverbrookendK");
  want.insert(want.end(), board.begin(), board.end());
  size_t refused = 0;
  for (host::PcdSet &s : want) {
    if (s.token == 1) {
      // Only the status differs from the table; token, size and bytes stay as encoded.
      s.status = EFI_INVALID_PARAMETER;
      ++refused;
    }
  }
  // One refusal per hook: the default name takes 20 bytes and Silverbrookend 15, both over the
  // limit of 8.
  ASSERT_EQ(refused, 2u);
  EXPECT_EQ(pcd().trace(), want);
  auto values = finalValues(want);
  for (const auto &[token, t] : pcd().tokens()) {
    EXPECT_EQ(t.value, values[token]) << "token " << token;
  }
}

TEST_F(BoardTest, AProviderBeforeTheStoreReturnsTheLookupErrorAndRegistersNothing) {
  host::Platform bare;
  for (const BoardListEntry &b : testing_support::boardsWith(HasSettings)) {
    EXPECT_EQ(host::runModule(bare, testing_support::load(b.SettingsModule)), EFI_NOT_FOUND) << b.SettingsModule;
  }
  // The store is started only after the providers have failed, on the same platform, so anything
  // they had left behind would show up in its records.
  ASSERT_EQ(host::runModule(bare, testing_support::load("SkuConfigStore")), EFI_SUCCESS);
  void *p = nullptr;
  bare.foundation().locatePpi(&SkuConfigStorePpiGuid, 0, nullptr, &p);
  const StoreRecordReader records = testing_support::recordsOf(bare, static_cast<SkuConfigStorePpi *>(p));
  EXPECT_EQ(records.SkuCount(), 1u);
  EXPECT_EQ(records.EntryCount(), 0u);
}

TEST_F(BoardTest, AFailedSecondBlockKeepsTheFirstAndStops) {
  ASSERT_EQ(run("DefaultBoardSettings"), EFI_SUCCESS);
  // Harrowfield's first AddData makes three allocations (SKU, entry, copy); fail the next one.
  foundation().heap().failAllocation(4);
  EXPECT_EQ(run("HarrowfieldBoardSettings"), EFI_OUT_OF_RESOURCES);
  auto list = entries(skus()[1]);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_TRUE(GuidEqual(list[0].DataGuid, GpioInitBlockGuid));

  // The PcdHookBlock now comes from the default SKU; the strap table is simply absent.
  ASSERT_EQ(store_->SelectSku(store_, 0x30, nullptr, nullptr), EFI_SUCCESS);
  Bytes hook, strap;
  ASSERT_EQ(get(PcdHookBlockGuid, &hook), EFI_SUCCESS);
  EXPECT_TRUE(testing_support::load("DefaultBoardSettings").contains(word(hook, 8)));
  EXPECT_EQ(get(StrapTableBlockGuid, &strap), EFI_NOT_FOUND);
}

TEST(PcdHook, WithoutThePcdServiceEverySetIsSkippedAndTheHookSaysNotFound) {
  host::Platform platform(host::PlatformOptions{.installPcdService = false});
  ASSERT_EQ(host::runModule(platform, testing_support::load("SkuConfigStore")), EFI_SUCCESS);
  ASSERT_EQ(host::runModule(platform, testing_support::load("HarrowfieldBoardSettings")), EFI_SUCCESS);
  void *p = nullptr;
  platform.foundation().locatePpi(&SkuConfigStorePpiGuid, 0, nullptr, &p);
  auto *store = static_cast<SkuConfigStorePpi *>(p);
  ASSERT_EQ(store->SelectSku(store, 0x30, nullptr, nullptr), EFI_SUCCESS);
  PcdHookBlock block{};
  uint32_t size = sizeof block;
  ASSERT_EQ(store->GetData(store, &PcdHookBlockGuid, &block, &size), EFI_SUCCESS);

  // Each set does its own lookup and the hook carries on after a failure, so the count equals the
  // number of sets: 11 identity, 34 settings and 3 platform identifiers, 48 for Harrowfield.
  EXPECT_EQ(block.Hook(), EFI_NOT_FOUND);
  const size_t sets = expected::hookSets("Harrowfield").size();
  EXPECT_EQ(platform.foundation().locateCount(PcdPpiGuid), sets);  // it went on with every set

  // The same block is run again once the service exists. It now succeeds, so the earlier failure
  // was not remembered, and the trace holds only this second run.
  ASSERT_EQ(platform.installPcdService(), EFI_SUCCESS);
  EXPECT_EQ(block.Hook(), EFI_SUCCESS);
  EXPECT_EQ(platform.pcd().trace().size(), sets);
}

}  // namespace

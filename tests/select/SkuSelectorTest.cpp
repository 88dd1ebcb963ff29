// SKU selection: when it runs, which hooks it calls, and what stops it.
#include <gtest/gtest.h>

#include <cstring>

#include "select/SkuSelectorContext.h"
#include "tests/boards/BoardTest.h"

namespace {

using testing_support::BoardTest;
using testing_support::Bytes;

// Joins the expected PCD sets of the named hooks in call order. A name may repeat: {"Default",
// "Default"} gives the default hook's sets twice. Tests compare the result with the whole trace,
// so a missing, extra or reordered set fails.
std::vector<host::PcdSet> sequence(std::initializer_list<const char *> hooks) {
  std::vector<host::PcdSet> all;
  for (const char *board : hooks) {
    auto sets = expected::hookSets(board);
    all.insert(all.end(), sets.begin(), sets.end());
  }
  return all;
}

class Selection : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    registerAllBoards();
    // Cleared last, so that a trace holds only what happens after registration.
    pcd().clearTrace();
  }
  SkuSelectorContext *context() { return locate<SkuSelectorContext>(SkuSelectorPpiGuid); }
};

TEST_F(Selection, BothPresentAtEntryDispatchesInsideTheEntryPoint) {
  EXPECT_EQ(selectBoard(0x30), EFI_SUCCESS);
  EXPECT_EQ(pcd().trace(), sequence({"Default", "Harrowfield"}));
  ASSERT_NE(context(), nullptr);
  EXPECT_EQ(context()->Version, 1u);
  EXPECT_EQ(context()->StoreFound, 1);
  EXPECT_EQ(context()->PlatformInfoFound, 1);
  EXPECT_TRUE(foundation().notifications().size() == 1);  // only the store's: none registered here
}

TEST_F(Selection, StoreFirstWaitsForThePlatformInformation) {
  EXPECT_EQ(run("SkuSelector"), EFI_SUCCESS);  // NotifyPpi's status
  EXPECT_TRUE(pcd().trace().empty());
  SkuSelectorContext *c = context();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->StoreFound, 1);
  EXPECT_EQ(c->PlatformInfoFound, 0);
  EXPECT_EQ(c->NotifyList[0].Flags, 0x20u);
  // 0x20 marks a callback notification and 0x80000000 ends the list, so the two entries form one
  // list and only the second may carry the end bit.
  EXPECT_EQ(c->NotifyList[1].Flags, 0x80000020u);
  EXPECT_TRUE(GuidEqual(*c->NotifyList[0].Guid, PlatformInfoGuid));
  EXPECT_TRUE(GuidEqual(*c->NotifyList[1].Guid, SkuConfigStorePpiGuid));

  ASSERT_EQ(platform().producePlatformInfo(0x30), EFI_SUCCESS);
  EXPECT_EQ(pcd().trace(), sequence({"Default", "Harrowfield"}));
  // The selection ran inside the notification, so its status is found in the callback's recorded
  // result.
  EXPECT_EQ(foundation().callbackResults().back().status, EFI_SUCCESS);
}

TEST_F(Selection, ARepeatedNotificationRunsTheDispatchAgainAndTheFirstHobStillWins) {
  ASSERT_EQ(run("SkuSelector"), EFI_SUCCESS);
  ASSERT_EQ(platform().producePlatformInfo(0x30), EFI_SUCCESS);
  ASSERT_EQ(platform().producePlatformInfo(0x07), EFI_SUCCESS);  // a second HOB and PPI instance
  EXPECT_EQ(pcd().trace(), sequence({"Default", "Harrowfield", "Default", "Harrowfield"}));
  EXPECT_EQ(currentSku().value().SkuId, 0x30u);
}

TEST_F(Selection, TheFirstOfTwoPlatformInformationHobsGivesTheBoardType) {
  Bytes data(PlatformInfoHobDataSize, 0);
  data[PlatformInfoBoardTypeOffset] = 0x07;
  ASSERT_NE(foundation().addGuidHob(PlatformInfoGuid, data.data(), static_cast<uint16_t>(data.size())), nullptr);
  EXPECT_EQ(selectBoard(0x30), EFI_SUCCESS);
  EXPECT_EQ(currentSku().value().SkuId, 0x07u);
}

TEST_F(Selection, AHeapMoveBetweenStartAndDispatchSelectsInTheMovedStore) {
  ASSERT_EQ(run("SkuSelector"), EFI_SUCCESS);  // waits for the platform information
  ASSERT_EQ(foundation().migrate(0x100000), std::nullopt);
  store_ = locate<SkuConfigStorePpi>(SkuConfigStorePpiGuid);
  ASSERT_EQ(platform().producePlatformInfo(0x30), EFI_SUCCESS);
  EXPECT_EQ(pcd().trace(), sequence({"Default", "Harrowfield"}));
  ASSERT_TRUE(currentSku());  // the copy that is in use, not the abandoned one
  EXPECT_TRUE(foundation().heap().contains(currentSku().value().Address));
  EXPECT_EQ(currentSku().value().SkuId, 0x30u);
}

TEST(SelectionOrder, PlatformInformationFirstDispatchesWhenTheStoreArrives) {
  host::Platform platform;
  ASSERT_EQ(platform.producePlatformInfo(0x30), EFI_SUCCESS);
  ASSERT_EQ(host::runModule(platform, testing_support::load("SkuSelector")), EFI_SUCCESS);
  EXPECT_TRUE(platform.pcd().trace().empty());
  // The store's installation notifies the selector before any provider registered a hook.
  ASSERT_EQ(host::runModule(platform, testing_support::load("SkuConfigStore")), EFI_SUCCESS);
  ASSERT_FALSE(platform.foundation().callbackResults().empty());
  EXPECT_EQ(platform.foundation().callbackResults().back().status, EFI_NOT_FOUND);
  void *p = nullptr;
  platform.foundation().locatePpi(&SkuConfigStorePpiGuid, 0, nullptr, &p);
  const auto current =
      testing_support::currentSkuOf(testing_support::recordsOf(platform, static_cast<SkuConfigStorePpi *>(p)));
  ASSERT_TRUE(current);
  EXPECT_EQ(current->SkuId, 0x30u);
}

TEST_F(Selection, AnUnknownBoardRunsTheDefaultHookTwice) {
  EXPECT_EQ(selectBoard(0x12), EFI_SUCCESS);
  EXPECT_EQ(pcd().trace(), sequence({"Default", "Default"}));
  EXPECT_EQ(currentSku().value().SkuId, 0x12u);
  EXPECT_EQ(currentSku().value().EntryCount, 0u);
}

// Having entries is not enough: without one under the hook's GUID the board falls back just as an
// unknown one does.
TEST_F(Selection, ABoardWithBlocksButNoHookRunsTheDefaultHookTwice) {
  ASSERT_EQ(add(0x40, GpioInitBlockGuid, Bytes(168, 0)), EFI_SUCCESS);
  EXPECT_EQ(selectBoard(0x40), EFI_SUCCESS);
  EXPECT_EQ(pcd().trace(), sequence({"Default", "Default"}));
}

// Only a missing hook block leads to the fallback. One of the wrong size ends the dispatch with an
// error, and the default hook does not run a second time.
TEST_F(Selection, ABoardHookBlockThatDoesNotFitStopsAfterTheDefaultHook) {
  ASSERT_EQ(add(0x41, PcdHookBlockGuid, Bytes(16, 0)), EFI_SUCCESS);
  EXPECT_EQ(selectBoard(0x41), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(pcd().trace(), sequence({"Default"}));
}

// The platform-information PPI alone, with whatever HOBs the test laid down before it.
class WithoutTheProducer : public Selection {
 protected:
  EFI_STATUS announce() {
    descriptor_ = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &PlatformInfoGuid, &info_};
    EXPECT_EQ(foundation().installPpi(&descriptor_), EFI_SUCCESS);
    return run("SkuSelector");
  }
  void expectNothingSelected() {
    EXPECT_FALSE(currentSku());
    EXPECT_TRUE(pcd().trace().empty());
  }
  uint32_t info_ = 0;
  EFI_PEI_PPI_DESCRIPTOR descriptor_{};
};

TEST_F(WithoutTheProducer, NoPlatformInformationHobSelectsNothing) {
  EXPECT_EQ(announce(), EFI_NOT_FOUND);
  expectNothingSelected();
}

TEST_F(WithoutTheProducer, AHobShorterThanItsHeaderEndsTheWalk) {
  void *hob = nullptr;
  ASSERT_EQ(foundation().createHob(EFI_HOB_TYPE_GUID_EXTENSION, 8, &hob), EFI_SUCCESS);
  static_cast<EFI_HOB_GENERIC_HEADER *>(hob)->HobLength = 4;
  // Filled with 0x30 throughout, so a walk that went on past the damaged HOB would find a board
  // type and select it.
  Bytes data(PlatformInfoHobDataSize, 0x30);
  foundation().addGuidHob(PlatformInfoGuid, data.data(), static_cast<uint16_t>(data.size()));
  EXPECT_EQ(announce(), EFI_NOT_FOUND);
  expectNothingSelected();
}

// A HOB whose length is no multiple of 8, or runs past the end the hand-off HOB states, ends the
// walk: the platform information laid down where such a length leads is never read.
class DamagedHobLength : public WithoutTheProducer, public ::testing::WithParamInterface<uint16_t> {};

TEST_P(DamagedHobLength, EndsTheWalkBeforeWhatItLeadsTo) {
  const uint16_t length = GetParam();
  // Another GUID than the platform information's, so the walk has to step over this HOB by its
  // length.
  EFI_HOB_GUID_TYPE *other = foundation().addGuidHob(SkuSelectorPpiGuid, "abcdefgh", 8);
  ASSERT_NE(other, nullptr);
  Bytes fake(sizeof(EFI_HOB_GUID_TYPE) + PlatformInfoHobDataSize, 0x30);
  EFI_HOB_GUID_TYPE header = {{EFI_HOB_TYPE_GUID_EXTENSION, static_cast<uint16_t>(fake.size()), 0}, PlatformInfoGuid};
  std::memcpy(fake.data(), &header, sizeof header);
  auto *planted = reinterpret_cast<uint8_t *>(other) + length;
  // Copied bytewise because lengths such as 9 and 33 put the target at an unaligned address.
  std::memcpy(planted, fake.data(), fake.size());
  EFI_HOB_GENERIC_HEADER end = {EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER), 0};
  // With an end marker behind it, the planted HOB is well formed: a walk that followed the length
  // would select 0x30 and fail the checks below instead of running on through memory.
  std::memcpy(planted + fake.size(), &end, sizeof end);
  other->Header.HobLength = length;
  EXPECT_EQ(announce(), EFI_NOT_FOUND);
  expectNothingSelected();
}

// The HOB really takes 24 + 8 = 32 bytes. 9 and 33 are no multiples of 8; 40 and 0xFFF8 are, and
// are refused because they lead past the stated end.
INSTANTIATE_TEST_SUITE_P(Lengths, DamagedHobLength,
                         ::testing::Values(uint16_t{9}, uint16_t{33}, uint16_t{40}, uint16_t{0xFFF8}));

// The GUID matches here, so only the length check keeps the selector from taking a byte behind the
// HOB as the board type.
TEST_F(WithoutTheProducer, APlatformInformationHobTooShortForTheBoardTypeGivesNone) {
  Bytes data(64, 0x30);  // a HOB of 88 bytes ends before byte 0x5E
  ASSERT_NE(foundation().addGuidHob(PlatformInfoGuid, data.data(), static_cast<uint16_t>(data.size())), nullptr);
  EXPECT_EQ(announce(), EFI_NOT_FOUND);
  expectNothingSelected();
}

// The context holds the notify list, so without it there is nothing to register: the entry point
// returns the error before it installs its PPI or asks for a notification.
TEST(SelectorStart, AFailedContextAllocationInstallsNothing) {
  host::Platform platform;
  platform.foundation().heap().failAllocation(1);
  EXPECT_EQ(host::runModule(platform, testing_support::load("SkuSelector")), EFI_OUT_OF_RESOURCES);
  EXPECT_FALSE(platform.foundation().isInstalled(SkuSelectorPpiGuid));
  EXPECT_TRUE(platform.foundation().notifications().empty());
}

}  // namespace

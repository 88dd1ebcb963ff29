// The chipset-hook providers: registration, both hooks in every form, and every board's tables.
#include <gtest/gtest.h>

#include <algorithm>

#include "ChipsetHookBlock.h"
#include "tests/boards/Expectations.h"
#include "tests/boards/chipset/ExpectedTables.h"
#include "tests/support/BoardList.h"
#include "tests/support/Store.h"

namespace {

using namespace host;
using testing_support::Bytes;

// Runs each board's chipset module on a simulated platform, fetches the hook block it registers,
// and checks what its two hooks do, mostly by comparing recorded hardware accesses with lists
// built from the expectations. A test first calls use(), then arranges registers, ports and
// settings bytes, runs a hook, and reads the trace, the sideband operation log or the final
// register values. The late hook is checked in stages: the two SATA functions, the root complex
// base, the primary table and, in the full form, a second base read, the secondary table, register
// 0xB8 and port 0x528. Trace comparisons depend on that order.
constexpr uint32_t kSata90 = 0x800FA090, kSata9C = 0x800FA09C;
// Memory-mapped PCI configuration addresses: 0x80000000 plus device << 15, function << 12 and the
// register offset, on bus 0. 0x8008C090 is therefore device 17, function 4, register 0x90, while
// 0x800FA090 above is device 31, function 2.
constexpr uint32_t kSecond90 = 0x8008C090, kSecond9C = 0x8008C09C;
constexpr uint32_t kRcbRegister = 0x800F80F0;
constexpr uint32_t kLatch = 0x80001234;  // what the address port held before the hook

using testing_support::boardNamed;

class ChipsetHooks : public testing_support::StoreTest {
 protected:
  // Call this before anything else in a test, since it fills module_ and block_. The trace is
  // cleared last, so the accesses made while the module registers itself never show up in a hook's
  // expected list. The latch gets a value that differs from the address the full form writes,
  // which makes a missing restore visible.
  void use(const BoardListEntry &b) {
    registerAndFetch(b.ChipsetModule, b.SkuId, ChipsetHookBlockGuid, &module_, &block_);
    chipset().setAddressLatch(kLatch);
    hardware().clearTrace();
  }
  Chipset &chipset() { return platform().chipset(); }
  EFI_STATUS late() { return block_.LateHook(settings_.data()); }
  // Index of the first access matching, or the trace's size.
  size_t find(const Access &a, size_t from = 0) {
    const auto &t = hardware().trace();
    // The result is an index into the whole trace even when the search starts at from, so it can
    // be compared with other indices or passed on, plus one, to look for the next match.
    return std::find(t.begin() + static_cast<long>(from), t.end(), a) - t.begin();
  }

  host::LoadedModule module_;
  ChipsetHookBlock block_{};
  // All zero by default, which is also the value that makes a rewriting early hook act. The size
  // must stay above the highest offset the tests set, 0x9B2.
  Bytes settings_ = Bytes(0x1000, 0);
};

// A board of the list with a chipset module, and what the tests expect of it.
class ChipsetBoardTest : public testing_support::WithExpectations<ChipsetHooks> {
 protected:
  const expected::Chipset &expectations() const { return *expected::chipsetOf(GetParam().Name); }
};

class ChipsetRegistration : public ChipsetBoardTest {};

TEST_P(ChipsetRegistration, RegistersItsBlockUnderItsSkuWithHooksInsideTheModule) {
  const BoardListEntry &b = GetParam();
  use(b);
  auto sku = skus()[1];
  EXPECT_EQ(sku.SkuId, b.SkuId);
  auto list = entries(sku);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_TRUE(GuidEqual(list[0].DataGuid, ChipsetHookBlockGuid));
  EXPECT_EQ(block_.Signature, Signature32('P', 'K', 'M', 'B'));
  EXPECT_EQ(block_.Version, 1u);
  EXPECT_TRUE(module_.contains(reinterpret_cast<uintptr_t>(block_.EarlyHook)));
  // An address inside the module's image shows that the block points at this module's own code;
  // the next check rules out one function registered for both hooks.
  EXPECT_TRUE(module_.contains(reinterpret_cast<uintptr_t>(block_.LateHook)));
  EXPECT_NE(block_.EarlyHook, block_.LateHook);
}

TEST_P(ChipsetRegistration, WithoutTheStoreTheEntryPointReturnsTheLookupError) {
  // A fresh platform on which nothing has installed the store, so the module's lookup fails and
  // its status must come back unchanged from the entry point.
  host::Platform bare;
  EXPECT_EQ(host::runModule(bare, testing_support::load(GetParam().ChipsetModule)), EFI_NOT_FOUND);
}

TEST_P(ChipsetRegistration, EarlyHookRewritesPort538OnlyWhenItsSettingsByteIsZero) {
  use(GetParam());
  // The early hook is expected to write back exactly the value it read, so a distinctive pattern
  // is used: a write of a constant or of a truncated value would differ in the trace.
  hardware().setPort(0x538, 4, 0x407C3009);
  // Both 1 and 0x80 must suppress the rewrite, so a test of bit 0 alone would not pass: it would
  // still rewrite for 0x80.
  for (uint8_t v : {uint8_t{0}, uint8_t{1}, uint8_t{0x80}}) {
    hardware().clearTrace();
    settings_[0x175] = v;
    EXPECT_EQ(block_.EarlyHook(settings_.data()), EFI_SUCCESS);
    std::vector<Access> want;
    if (expectations().rewritesEarly && v == 0) {
      want = {IoRead(0x538, 4, 0x407C3009), IoWrite(0x538, 4, 0x407C3009)};
    }
    EXPECT_EQ(hardware().trace(), want) << "settings byte " << int(v);
  }
  if (!expectations().rewritesEarly) {
    // Modules without the rewrite must not touch the settings at all, so even a null pointer has
    // to be harmless to them.
    EXPECT_EQ(block_.EarlyHook(nullptr), EFI_SUCCESS);
    EXPECT_TRUE(hardware().trace().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(EveryBoard, ChipsetRegistration, ::testing::ValuesIn(testing_support::boardsWith(HasChipset)),
                         testing_support::boardName);

// Register 0x90 states (bits 7:6) and settings bytes for the two SATA functions.
struct SataCase {
  uint16_t control;  // register 0x90
  uint8_t setting;   // byte 0x9B1
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SataCase. The casts to int keep the setting from being printed as a character.
void PrintTo(const SataCase &c, std::ostream *out) {
  *out << "register 0x90 = 0x" << std::hex << c.control << ", byte 0x9B1 = " << std::dec << int(c.setting);
}

class SataBits : public ChipsetHooks, public ::testing::WithParamInterface<SataCase> {};

TEST_P(SataBits, Register9CBits7To6FollowTheSettingsByteOnlyWhenRegister90Reads10b) {
  use(boardNamed("SilverbrookendK"));
  const SataCase c = GetParam();
  chipset().setConfig(kSata, 0x90, 2, c.control);
  chipset().setConfig(kSata, 0x9C, 2, 0xA5FF);
  chipset().setConfig(kSecondSata, 0x90, 2, 0x0040);  // 01b: the second function is left alone
  chipset().setConfig(kSecondSata, 0x9C, 2, 0x1234);
  settings_[0x9B1] = c.setting;
  // The second function's byte asks for programming too, so only its register 0x90 state of 01b
  // keeps it untouched.
  settings_[0x9B2] = 1;
  ASSERT_EQ(late(), EFI_SUCCESS);

  std::vector<Access> want = {MmioRead(kSata90, 2, c.control)};
  uint16_t result = 0xA5FF;
  // Only 10b in bits 7:6 lets the hook go on to register 0x9C. From 0xA5FF, setting 1 gives 0xA53F
  // | 0x80 = 0xA5BF, and any other setting gives 0xA53F | 0x40 = 0xA57F.
  if ((c.control & 0xC0) == 0x80) {
    result = (0xA5FF & ~0xC0) | (c.setting == 1 ? 0x80 : 0x40);
    want.push_back(MmioRead(kSata9C, 2, 0xA5FF));
    want.push_back(MmioWrite(kSata9C, 2, result));
  }
  // These two reads directly follow each other, which proves that register 0x9C of the second
  // function is neither read nor written.
  want.push_back(MmioRead(kSecond90, 2, 0x0040));
  want.push_back(MmioRead(kRcbRegister, 4, Chipset::kDefaultRootComplex));
  const auto &t = hardware().trace();
  ASSERT_GE(t.size(), want.size());
  // Only the start of the trace is compared, because the table walk follows; the size check above
  // keeps the slice within the trace.
  EXPECT_EQ(std::vector<Access>(t.begin(), t.begin() + static_cast<long>(want.size())), want);
  EXPECT_EQ(chipset().config(kSata, 0x9C, 2), result);
  EXPECT_EQ(chipset().config(kSecondSata, 0x9C, 2), 0x1234u);
}

// The first four cases hold 10b and vary the setting, with 2 and 0xFF showing that just the value
// 1 selects 0x80. The rest hold 00b, 01b and 11b, where register 0x9C must keep its value.
INSTANTIATE_TEST_SUITE_P(States, SataBits,
                         ::testing::Values(SataCase{0x1280, 1}, SataCase{0x1280, 0}, SataCase{0x1280, 2},
                                           SataCase{0x1280, 0xFF}, SataCase{0x1200, 1}, SataCase{0x1240, 1},
                                           SataCase{0x12C0, 1}, SataCase{0x12C0, 0}));

TEST_F(ChipsetHooks, TheSecondFunctionIsProgrammedOnItsOwnByte) {
  use(boardNamed("Stonegarden"));
  chipset().setConfig(kSecondSata, 0x90, 2, 0x0080);
  chipset().setConfig(kSecondSata, 0x9C, 2, 0xFFFF);
  settings_[0x9B2] = 1;
  ASSERT_EQ(late(), EFI_SUCCESS);
  // 0xFFFF with bits 7:6 cleared is 0xFF3F, and setting 1 adds 0x80, giving 0xFFBF.
  EXPECT_EQ(chipset().config(kSecondSata, 0x9C, 2), 0xFFBFu);
  EXPECT_EQ(chipset().config(kSata, 0x9C, 2), 0u);  // 0/31/2 reads 00b in register 0x90: untouched
}

TEST_F(ChipsetHooks, TheRootComplexBaseIsUsedWithBit0Cleared) {
  use(boardNamed("Stonegarden"));
  chipset().setConfig(kLpc, 0xF0, 4, 0xFED18001);
  ASSERT_EQ(late(), EFI_SUCCESS);
  size_t rcb = find(MmioRead(kRcbRegister, 4, 0xFED18001));
  ASSERT_LT(rcb, hardware().trace().size());
  // The access right after the base read is the first status poll of the table walk. Its address
  // shows that bit 0 was dropped: 0xFED18001 becomes 0xFED18000 before 0x2338 is added.
  EXPECT_EQ(hardware().trace()[rcb + 1], MmioRead(0xFED18000 + 0x2338, 1, 0));
  // Stonegarden has 24 primary entries and no secondary ones, at one read and one write each.
  EXPECT_EQ(chipset().operations().size(), 48u);
}

class TableWalk : public ChipsetBoardTest {
 protected:
  // The odd multiplier gives each address a different starting value, so an entry applied to the
  // wrong register shows up as a wrong value.
  static uint32_t initial(uint32_t address) { return 0xA5C3F00F ^ (address * 2654435761u); }
};

TEST_P(TableWalk, OneReadAndOneWritePerEntryInTableOrderAndTheRightValues) {
  use(GetParam());
  // A copy, since the secondary entries are appended to it. The checks below take the initial
  // value as the old value of each entry, which holds only while no address occurs twice in a
  // board's tables.
  std::vector<expected::Entry> entries = expectations().primary;
  entries.insert(entries.end(), expectations().secondary.begin(), expectations().secondary.end());
  for (const auto &e : entries) {
    chipset().setSideband(e.address, initial(e.address));
  }
  // One read failure and one write failure: the walk goes on past both.
  const uint32_t badRead = entries[3].address, badWrite = entries[5].address;
  chipset().failSidebandRead(badRead);
  chipset().failSidebandWrite(badWrite);
  ASSERT_EQ(late(), EFI_SUCCESS);

  std::vector<Chipset::SidebandOperation> want;
  for (const auto &e : entries) {
    uint32_t old = initial(e.address);
    if (e.address == badRead) {
      // Operation 6 is the read and 7 the write. A failed read is logged with value 0 and must not
      // be followed by a write for that entry.
      want.push_back({e.address, 6, 0, true});
      continue;
    }
    want.push_back({e.address, 6, old, false});
    // A failed write still appears in the log with the value that was attempted, but the register
    // keeps its old content, as the loop below checks.
    want.push_back({e.address, 7, (old & e.andMask) | e.orValue, e.address == badWrite});
  }
  EXPECT_EQ(chipset().operations(), want);
  for (const auto &e : entries) {
    uint32_t old = initial(e.address);
    uint32_t expect = (e.address == badRead || e.address == badWrite) ? old : (old & e.andMask) | e.orValue;
    EXPECT_EQ(chipset().sideband(e.address), expect) << std::hex << e.address;
  }
  size_t rcbReads = std::count(hardware().trace().begin(), hardware().trace().end(),
                               MmioRead(kRcbRegister, 4, Chipset::kDefaultRootComplex));
  // The full form reads the base once for each table, the short form only for the primary one.
  EXPECT_EQ(rcbReads, expectations().full ? 2u : 1u);
}

TEST_P(TableWalk, EveryEntryFailingStillRunsTheRemainingSteps) {
  use(GetParam());
  for (const auto &e : expectations().primary) {
    chipset().failSidebandRead(e.address);
  }
  // Bit 0 is set beforehand so that the result shows an OR with 4 and not a plain write: 0x0001
  // becomes 0x0005 in the full form and stays as it is in the short one.
  hardware().setPort(0x528, 2, 0x0001);
  ASSERT_EQ(late(), EFI_SUCCESS);
  EXPECT_EQ(hardware().port(0x528, 2), expectations().full ? 0x0005u : 0x0001u);
}

INSTANTIATE_TEST_SUITE_P(EveryBoard, TableWalk, ::testing::ValuesIn(testing_support::boardsWith(HasChipset)),
                         testing_support::boardName);

class FullForm : public ChipsetHooks, public ::testing::WithParamInterface<bool> {};

TEST_P(FullForm, LegacyAccessesAreGuardedAndRestoreTheFlagAndTheAddressPort) {
  const bool enabled = GetParam();
  use(boardNamed("Harrowfield"));
  chipset().setConfig(kLpc, 0xB8, 4, 0x00000031);  // bits 5:4 partly set already
  hardware().setPort(0x528, 2, 0x1230);
  hardware().setInterruptsEnabled(enabled);
  ASSERT_EQ(late(), EFI_SUCCESS);

  // Bit 9 of EFLAGS is the interrupt flag and bit 1 always reads as one, hence 0x202 or 0x2.
  const uint32_t flags = enabled ? 0x202 : 0x2;
  // The read half: interrupts go off before the address port is touched, because a handler using
  // 0xCF8 between the address write and the data access would redirect the latter. 0x8000F8B8
  // selects device 31, function 0, register 0xB8. The old latch is written back before interrupts
  // return.
  std::vector<Access> tail = {
      CpuAccess(CpuEvent::ReadEflags, flags), CpuAccess(CpuEvent::DisableInterrupts), IoRead(0xCF8, 4, kLatch),
      IoWrite(0xCF8, 4, 0x8000F8B8),          IoRead(0xCFC, 4, 0x00000031),           IoWrite(0xCF8, 4, kLatch)};
  // Interrupts come back on only if the saved flags had them on; a caller that runs with them off
  // must find them off afterwards.
  if (enabled) {
    tail.push_back(CpuAccess(CpuEvent::EnableInterrupts));
  }
  // The write half is guarded separately and saves and restores the port again. Since 0x31 | 0x30
  // is still 0x31, it is the trace that shows the write.
  std::vector<Access> write = {
      CpuAccess(CpuEvent::ReadEflags, flags), CpuAccess(CpuEvent::DisableInterrupts), IoRead(0xCF8, 4, kLatch),
      IoWrite(0xCF8, 4, 0x8000F8B8),          IoWrite(0xCFC, 4, 0x00000031 | 0x30),   IoWrite(0xCF8, 4, kLatch)};
  if (enabled) {
    write.push_back(CpuAccess(CpuEvent::EnableInterrupts));
  }
  tail.insert(tail.end(), write.begin(), write.end());
  tail.push_back(IoRead(0x528, 2, 0x1230));
  tail.push_back(IoWrite(0x528, 2, 0x1234));

  const auto &t = hardware().trace();
  ASSERT_GE(t.size(), tail.size());
  // Compared from the end, as these are the last accesses of the late hook.
  EXPECT_EQ(std::vector<Access>(t.end() - static_cast<long>(tail.size()), t.end()), tail);
  EXPECT_EQ(chipset().config(kLpc, 0xB8, 4), 0x31u);
  EXPECT_EQ(chipset().addressLatch(), kLatch);
  EXPECT_EQ(hardware().interruptsEnabled(), enabled);
}

INSTANTIATE_TEST_SUITE_P(InterruptsEnabledOrNot, FullForm, ::testing::Bool());

TEST_F(ChipsetHooks, TheFullFormReadsTheBaseAgainBeforeTheSecondaryTable) {
  use(boardNamed("Quillhaven"));
  ASSERT_EQ(late(), EFI_SUCCESS);
  size_t first = find(MmioRead(kRcbRegister, 4, Chipset::kDefaultRootComplex));
  size_t second = find(MmioRead(kRcbRegister, 4, Chipset::kDefaultRootComplex), first + 1);
  ASSERT_LT(second, hardware().trace().size());
  // 60 entries of 9 + 7 accesses lie between the two reads.
  EXPECT_EQ(second - first - 1, 60u * 16);
  // The primary table accounts for operations 0 to 119, so index 120 is the read of the first
  // secondary entry.
  EXPECT_EQ(chipset().operations()[120].address, 0xE9002698u);
}

}  // namespace

// The firmware gives up a sideband wait after exactly 100,000 polls of the status register. On q35
// the busy bit never clears, so every one of Harrowfield's 62 LateHook entries waits the whole
// limit: the polls add up to 62 x 100,000 on the host model and on the emulated machine alike.
// The numbers are written out here rather than read from the module.
#include <gtest/gtest.h>

#include "tools/peisim/targets/MetalBoot.h"

namespace {

constexpr uint64_t kPollsPerEntry = 100000;
constexpr uint64_t kHarrowfieldLateHookEntries = 62;
constexpr uint32_t kStatusRegister = 0x2338, kBusy = 0x01;

// The polls that found the interface busy (the first entry's first poll finds it idle).
uint64_t busyPolls(const std::vector<host::Access> &accesses, uint32_t rootComplexBase) {
  uint64_t polls = 0;
  for (const host::Access &a : accesses) {
    if (a.kind == host::AccessKind::Mmio && a.direction == host::Direction::Read &&
        a.address == rootComplexBase + kStatusRegister && a.width == 1 && (a.value & kBusy) != 0) {
      polls += a.count;
    }
  }
  return polls;
}

peisim::BootOptions harrowfield() {
  peisim::BootOptions o;
  o.board = {"Harrowfield", 0x30, "", {}};
  o.moduleDir = PEI_MODULE_DIR;
  o.hardware = peisim::HardwareProfile::Q35;
  return o;
}

TEST(SidebandPollLimit, EveryHarrowfieldEntryPollsExactlyTheLimitOnBothTargets) {
  const peisim::BootResult host = peisim::boot(harrowfield());
  ASSERT_TRUE(host.errors.empty()) << host.errors.front().text;
  peisim::MetalBootOptions traced;
  traced.traced = true;
  const peisim::MetalBoot metal = peisim::bootOnMetal(harrowfield(), traced);
  ASSERT_TRUE(metal.result) << metal.error;
  for (const peisim::BootResult *r : {&host, &*metal.result}) {
    const host::HookRun &late = r->consumer.lateHook;
    EXPECT_EQ(busyPolls(late.accesses, late.rootComplexBase), kHarrowfieldLateHookEntries * kPollsPerEntry)
        << r->target;
  }
}

}  // namespace

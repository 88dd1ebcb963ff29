// The host platform with its q35 profile and the emulated q35 machine, dispatching the same volume,
// agree on everything a board's boot produces, down to each hardware access of the hooks. Values
// derived from the time-stamp counter (the generated SKU GUIDs' last eight bytes) are compared by
// their form; code addresses inside blocks as the module and offset they name.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "boards/BoardList.h"
#include "tests/peisim/PeisimRun.h"
#include "tests/support/Agreement.h"
#include "tests/support/ConsumerScenarios.h"
#include "tools/peisim/targets/MetalBoot.h"

namespace {

using testing_support::Agreement;

// The inputs of one boot, given unchanged to both sides. An empty migration means the heap stays
// where it is. The name also becomes the test's name, so it has to be unique and made of letters,
// digits and underscores.
struct Scenario {
  std::string name;
  uint8_t boardType;
  std::optional<peisim::Migration> migration;
  peisim::PlatformInfoPoint platformInfo = peisim::PlatformInfoPoint::BeforeSelector;
  host::ConsumerSettings consumer{};
};

// GoogleTest finds this overload by the argument's type and prints the name; without it a failing
// scenario would be shown as a dump of its raw bytes.
void PrintTo(const Scenario &s, std::ostream *out) {
  *out << s.name;
}

std::vector<Scenario> scenarios() {
  std::vector<Scenario> all;
  for (const BoardListEntry &b : BoardList) {
    const uint8_t type = IsDefaultSku(b) ? uint8_t{0x99} : static_cast<uint8_t>(b.SkuId);
    all.push_back({b.Name, type, {}});
    for (const testing_support::ConsumerScenario &o : testing_support::kConsumerScenarios) {
      all.push_back({std::string(b.Name) + o.name, type, {}, peisim::PlatformInfoPoint::BeforeSelector, o.consumer});
    }
  }
  for (int64_t distance : {0x100000ll, -0x100000ll}) {
    for (auto info : {peisim::PlatformInfoPoint::BeforeSelector, peisim::PlatformInfoPoint::AfterSelector}) {
      bool after = info == peisim::PlatformInfoPoint::AfterSelector;
      all.push_back({std::string("HarrowfieldMoved") + (distance > 0 ? "Up" : "Down") + (after ? "InfoAfter" : ""),
                     0x30, peisim::Migration{distance, "HarrowfieldBoardSettings"}, info});
    }
  }
  return all;
}

class HostAndQemu : public ::testing::TestWithParam<Scenario> {
 protected:
  // Both boots take their options from here, so a difference in the results can't come from
  // different inputs.
  peisim::BootOptions options() const {
    peisim::BootOptions o;
    o.board = {GetParam().name, GetParam().boardType, "", {}};
    o.consumer = GetParam().consumer;
    o.migration = GetParam().migration;
    o.platformInfo = GetParam().platformInfo;
    o.moduleDir = PEI_MODULE_DIR;
    o.hardware = peisim::HardwareProfile::Q35;
    return o;
  }
};

TEST_P(HostAndQemu, ReportTheSameBootAccessByAccess) {
  peisim::BootResult host = peisim::boot(options());
  ASSERT_TRUE(host.errors.empty()) << host.errors.front().text;
  peisim::MetalBootOptions traced;
  traced.traced = true;
  peisim::MetalBoot metal = peisim::bootOnMetal(options(), traced);
  ASSERT_TRUE(metal.result) << metal.error;
  ASSERT_TRUE(metal.report->succeeded()) << metal.run.output.substr(0, 3000);
  const Agreement agreement(host, *metal.result, "qemu");
  EXPECT_EQ(agreement.first(), "") << "first disagreement";
  EXPECT_EQ(agreement.notComparable(), testing_support::kNotComparableOnQemu);
}

INSTANTIATE_TEST_SUITE_P(Q35, HostAndQemu, ::testing::ValuesIn(scenarios()),
                         [](const auto &info) { return info.param.name; });

// `peisim diff X@host X@qemu` is the same comparison: nothing differs, and what it cannot compare
// is what the agreement leaves out.
TEST(HostAndQemuDiff, IsTheAgreement) {
  const peisim_run::Json diff =
      peisim_run::jsonOf("diff Harrowfield@host Harrowfield@qemu --hardware q35 --trace --select-a 255");
  EXPECT_EQ(diff["rows"], peisim_run::Json::array());
  EXPECT_EQ(diff["notComparable"], peisim_run::Json(testing_support::kNotComparableOnQemu));
  // Untraced, the accesses are not known on q35, and without its hardware the host's differ.
  const peisim_run::Json untraced = peisim_run::jsonOf("diff Harrowfield@host Harrowfield@qemu", 0);
  EXPECT_EQ(untraced["notComparable"],
            (peisim_run::Json{"EarlyHook accesses", "LateHook accesses", "who made each access inside a hook",
                              "EarlyHook sideband", "LateHook sideband"}));
}

}  // namespace

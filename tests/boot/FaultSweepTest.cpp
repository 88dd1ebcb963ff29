// The whole boot with each of its heap allocations failing in turn, each boot in its own process:
// the module that meets the failure returns EFI_OUT_OF_RESOURCES, the rest of the volume is still
// dispatched, and whatever is published passes the validating reader.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Guids.h"
#include "SkuHobReader.h"
#include "boards/ModuleFiles.h"
#include "host/Text.h"
#include "tests/boot/InChild.h"
#include "tools/peisim/reports/Report.h"

namespace {

// The full report, trace included.
peisim::ReportOptions tracedReport() {
  peisim::ReportOptions options;
  options.trace = true;
  return options;
}

using peisim::BootOptions;
using peisim::BootResult;

struct Variant {
  const char *name;
  peisim::PlatformInfoPoint platformInfo;
  std::optional<peisim::Migration> migration;
};

const Variant kVariants[] = {
    {"Before", peisim::PlatformInfoPoint::BeforeSelector, std::nullopt},
    {"After", peisim::PlatformInfoPoint::AfterSelector, std::nullopt},
    {"BeforeMovedUp", peisim::PlatformInfoPoint::BeforeSelector, peisim::Migration{0x100000, "SkuConfigStore"}},
    {"AfterMovedDown", peisim::PlatformInfoPoint::AfterSelector, peisim::Migration{-0x100000, "SkuSelector"}},
};

struct SweepCase {
  peisim::BoardInfo board;
  Variant variant;
};

void PrintTo(const SweepCase &c, std::ostream *os) {
  *os << c.board.name << "/" << c.variant.name;
}

BootOptions optionsFor(const SweepCase &c) {
  BootOptions o;
  o.board = c.board;
  o.platformInfo = c.variant.platformInfo;
  o.migration = c.variant.migration;
  o.moduleDir = host::defaultModuleDir();
  return o;
}

// Its DEPEX is PUSH SkuConfigStorePpiGuid, END.
bool needsStore(const host::DispatchRecord &m) {
  const DepexBytes afterStore = DepexOf(ModuleDepex::DepexAfterStore);
  return std::equal(m.depex.begin(), m.depex.end(), afterStore.Bytes, afterStore.Bytes + afterStore.Size);
}

// What must hold when the k-th allocation fails; every finding as a line of text.
std::string checkFailedBoot(const BootOptions &o, const BootResult &clean, uint32_t k) {
  BootOptions faulty = o;
  faulty.failAllocation = k;
  BootResult r = peisim::boot(faulty);
  (void)peisim::jsonText(peisim::bootJson(r, tracedReport()));  // the report is built whatever happened
  std::string problems;
  auto problem = [&](const std::string &text) { problems += fmt::format("k={}: {}\n", k, text); };

  // The module whose entry point made the k-th allocation in the boot without a fault.
  size_t culprit = clean.modules.size();
  for (size_t i = 0, seen = 0; i < clean.modules.size(); ++i) {
    if (k > seen && k <= seen + clean.modules[i].allocations) {
      culprit = i;
    }
    seen += clean.modules[i].allocations;
  }
  if (culprit == clean.modules.size()) {
    problem("no module made this allocation in the boot without a fault");
    return problems;
  }
  const std::string &name = clean.modules[culprit].name;
  if (r.modules.size() != clean.modules.size()) {
    problem("the volume changed");
    return problems;
  }
  if (r.modules[culprit].status != EFI_OUT_OF_RESOURCES) {
    problem(name + " returned " + host::statusName(r.modules[culprit].status));
  }
  const std::string error = "module " + name + " failed: EFI_OUT_OF_RESOURCES";
  const std::vector<std::string> errors = peisim::errorTexts(r);
  if (std::find(errors.begin(), errors.end(), error) == errors.end()) {
    problem("no error reported for " + name);
  }
  const bool storeFailed = name == "SkuConfigStore";
  for (size_t i = 0; i < r.modules.size(); ++i) {
    // Without a store, the modules that need it are never ready; everything else is dispatched.
    bool mustRun = !(storeFailed && needsStore(r.modules[i]));
    if (r.modules[i].dispatched != mustRun) {
      problem(fmt::format("{} {} dispatched", r.modules[i].name, mustRun ? "was not" : "was"));
    }
    if (i < culprit && r.modules[i].status != clean.modules[i].status) {
      problem(r.modules[i].name + " before the failure returned " + host::statusName(r.modules[i].status));
    }
  }
  for (const peisim::HobFile &h : r.hobs) {
    SkuHobReader reader;
    if (reader.Open(h.bytes.data(), static_cast<uint32_t>(h.bytes.size())) != EFI_SUCCESS) {
      problem(h.label + " does not pass the reader: " + SkuHobFaultText(reader.Fault()));
    }
  }
  return problems;
}

class AllocationSweep : public ::testing::TestWithParam<SweepCase> {};

TEST_P(AllocationSweep, EachFailedAllocationIsReportedAndTheBootGoesOn) {
  const BootOptions o = optionsFor(GetParam());
  const BootResult clean = peisim::boot(o);  // which also loads every module before the children start
  ASSERT_TRUE(clean.errors.empty()) << clean.errors.front().text;
  ASSERT_GT(clean.allocations, 40u);
  for (uint32_t k = 1; k <= clean.allocations; ++k) {
    testing_support::ChildOutcome child = testing_support::inChild([&] { return checkFailedBoot(o, clean, k); });
    ASSERT_TRUE(child.exited) << "allocation " << k << ": the boot died with signal " << child.signal;
    EXPECT_EQ(child.output, "");
  }
}

std::vector<SweepCase> everyCase() {
  std::vector<SweepCase> cases;
  for (const peisim::BoardInfo &b : peisim::knownBoards()) {
    for (const Variant &v : kVariants) {
      cases.push_back({b, v});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Boards, AllocationSweep, ::testing::ValuesIn(everyCase()),
                         [](const auto &info) { return info.param.board.name + info.param.variant.name; });

}  // namespace

// The board layer under the QEMU UEFI firmware's own PEI core: every board, with the board layer
// before permanent memory (in place) and after it (shadowed), reports what the host platform
// reports for the same boot; the firmware's own PCD calls reach the firmware's service; a module
// whose dependency never holds is not dispatched. Each test is one QEMU boot (about 2-3 s, TCG);
// without the firmware, QEMU or the images none runs and the program fails (Main.cpp).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "fwhost/ReportFormat.h"
#include "tests/boards/Expectations.h"
#include "tests/support/Agreement.h"
#include "tests/support/ConsumerScenarios.h"
#include "tools/peisim/reports/Describe.h"
#include "tools/peisim/targets/OvmfBoot.h"
#include "tools/peisim/reports/Report.h"

namespace {

using testing_support::Agreement;

struct Case {
  BoardListEntry board;
  bool afterMemory;
  const char *scenario = "";  // the consumer's settings: the defaults, or one of kConsumerScenarios
  host::ConsumerSettings consumer{};
};

void PrintTo(const Case &c, std::ostream *out) {
  *out << c.board.Name << c.scenario << (c.afterMemory ? " after memory" : " before memory");
}

// Every board in both placements with the consumer's default settings; the other settings the q35
// agreement runs on two boards before memory (one with chipset hooks, one with per-lane tables and
// an OptionalHook) and on one after it, each boot costing seconds under TCG.
std::vector<Case> cases() {
  std::vector<Case> all;
  for (bool after : {false, true}) {
    for (const BoardListEntry &b : testing_support::bootableBoards()) {
      all.push_back({b, after});
    }
  }
  for (auto [board, after] :
       {std::pair{"Stonegarden", false}, std::pair{"Dunmarrow", false}, std::pair{"Stonegarden", true}}) {
    for (const testing_support::ConsumerScenario &s : testing_support::kConsumerScenarios) {
      all.push_back({testing_support::boardNamed(board), after, s.name, s.consumer});
    }
  }
  return all;
}

// The recording costs seconds more a boot (QEMU writes a log line for each of the firmware's and
// the hooks' device accesses: millions of sideband polls on some boards). The hooks run the same
// code in both placements, so after memory only the scenario boots are recorded.
bool recorded(const Case &c) {
  return !c.afterMemory || c.scenario[0] != '\0';
}

peisim::BootOptions optionsFor(const BoardListEntry &b, const host::ConsumerSettings &consumer = {}) {
  peisim::BootOptions o;
  o.board = {b.Name, static_cast<uint8_t>(b.SkuId), "", {}};
  o.moduleDir = PEI_MODULE_DIR;
  o.hardware = peisim::HardwareProfile::Q35;
  o.consumer = consumer;
  return o;
}

peisim::MetalBoot bootOvmf(const peisim::BootOptions &o, peisim::OvmfBootOptions v) {
  v.timeoutSeconds = 120;  // a loaded machine; a run that ends by itself takes 2-3 s
  return peisim::bootOnOvmf(o, v);
}

class HostAndOvmf : public ::testing::TestWithParam<Case> {};

// Left out, as the bridge cannot know them: module statuses (the firmware's core keeps an entry
// point's status to itself) and what each module left in the store (the bridge does not run
// between two entry points). The hooks' accesses are QEMU's recording of them, compared as a
// recording sees them (device accesses, runs merged, the link operations one step), and so are the
// sideband outcomes read from them. As on q35, the SKU GUIDs' counter-derived bytes are compared by
// their form, code addresses by module and offset, and of a published HOB only the bytes the store
// writes (the firmware's CreateHob leaves its own bytes after a SKU's name and past the image's end).
TEST_P(HostAndOvmf, ReportTheSameBoot) {
  const Case &c = GetParam();
  if (!testing_support::hasExpectations(c.board)) {
    GTEST_SKIP() << testing_support::noExpectations(c.board);
  }
  const peisim::BootOptions o = optionsFor(c.board, c.consumer);
  peisim::BootResult host = peisim::boot(o);
  ASSERT_TRUE(host.errors.empty()) << host.errors.front().text;
  peisim::OvmfBootOptions v;
  v.afterMemory = c.afterMemory;
  v.recordAccesses = recorded(c);
  peisim::MetalBoot ovmf = bootOvmf(o, v);
  ASSERT_TRUE(ovmf.result) << ovmf.error;
  ASSERT_TRUE(ovmf.report->succeeded()) << ovmf.run.output.substr(0, 3000);
  EXPECT_EQ(ovmf.run.exitStatus, 33);
  ASSERT_EQ(ovmf.result->hookAccessesRecorded, v.recordAccesses);
  const Agreement agreement(host, *ovmf.result, "ovmf");
  EXPECT_EQ(agreement.first(), "") << "first disagreement";
  EXPECT_EQ(agreement.notComparable(),
            v.recordAccesses ? testing_support::kNotComparableOnOvmf : testing_support::kNotComparableOnOvmfUnrecorded);
  if (v.recordAccesses) {
    // The hooks' accesses one by one, when there is a hook.
    const peisim::Matrix &m = agreement.matrix();
    const bool accessRows = std::any_of(m.rows.begin(), m.rows.end(), [](const peisim::Matrix::Row &r) {
      return r.name.starts_with("LateHook access #");
    });
    EXPECT_EQ(accessRows, host.consumer.chipsetBlock.has_value());
  }
  // The matrix of the two (a diff of two boards beside a recorded one) holds the other column to
  // the recording's view as well: every row compared, none differs.
  const peisim::Matrix m = peisim::matrixOf({host, *ovmf.result}, true);
  peisim::MatrixView diff;
  diff.onlyDiffering = true;
  for (const peisim::Matrix::Row *r :
       v.recordAccesses ? peisim::uncomparedRows(m, diff) : std::vector<const peisim::Matrix::Row *>{}) {
    ADD_FAILURE() << "not comparable: " << r->name;
  }
  for (const peisim::Matrix::Row *r : peisim::shownRows(m, diff)) {
    ADD_FAILURE() << "differs: " << r->name << ": host " << r->cells.front() << ", ovmf " << r->cells.back();
  }
}

INSTANTIATE_TEST_SUITE_P(Ovmf, HostAndOvmf, ::testing::ValuesIn(cases()), [](const auto &info) {
  return std::string(info.param.board.Name) + info.param.scenario +
         (info.param.afterMemory ? "AfterMemory" : "BeforeMemory");
});

// A board without a clock block (Dunmarrow, its clock block removed after the board layer by a
// probe): its published image is no multiple of 8 bytes, and the bytes after TotalSize up to the
// HOB's length are no one's on either side (0xCC on the host, the firmware's own there), so they are
// not compared; everything the store writes is.
TEST(HostAndOvmfWithoutAClockBlock, ReportTheSameBoot) {
  peisim::BootOptions o = optionsFor(testing_support::boardNamed("Dunmarrow"));
  o.volume = NO_CLOCK_VOLUME;
  peisim::BootResult host = peisim::boot(o);
  ASSERT_TRUE(host.errors.empty()) << host.errors.front().text;
  ASSERT_FALSE(host.consumer.clock) << "the probe left a clock block";
  auto current =
      std::find_if(host.hobs.begin(), host.hobs.end(), [](const auto &h) { return h.label == "CurrentSkuHob"; });
  ASSERT_NE(current, host.hobs.end());
  const uint32_t totalSize = peisim::decodeHob(current->bytes).header.TotalSize;
  ASSERT_NE(totalSize % 8, 0u) << "the image fills its HOB: nothing unwritten to leave out";
  peisim::OvmfBootOptions v;
  v.afterMemory = true;
  v.image = NO_CLOCK_IMAGE;
  v.extra = std::string("NoClockProbe:") + NO_CLOCK_PROBE_GUID;
  peisim::MetalBoot ovmf = bootOvmf(o, v);
  ASSERT_TRUE(ovmf.result) << ovmf.error;
  ASSERT_TRUE(ovmf.report->succeeded()) << ovmf.run.output.substr(0, 3000);
  const Agreement agreement(host, *ovmf.result, "ovmf");
  EXPECT_EQ(agreement.first(), "") << "first disagreement";
}

// The front sends each PCD call to the service of its caller: every call from the board layer to
// the project's database (each a set the report lists, each from a board-layer module), every
// other to the firmware's, whose own platform module sets its host bridge's device id (its token
// 19) before the board layer runs; the firmware's database then holds the device id the machine's
// 0/0/0 reports.
class PcdFront : public ::testing::TestWithParam<bool> {};

TEST_P(PcdFront, SendsEachCallToTheServiceOfItsCaller) {
  const bool after = GetParam();
  peisim::OvmfBootOptions v;
  v.afterMemory = after;
  v.recordAccesses = false;  // the report's PCD records are all it needs
  peisim::MetalBoot ovmf = bootOvmf(optionsFor(testing_support::boardNamed("Harrowfield")), v);
  ASSERT_TRUE(ovmf.result) << ovmf.error;
  const peisim::qemu::MetalLine *front = ovmf.report->first("pcdfront");
  const peisim::qemu::MetalLine *window = ovmf.report->first("window");
  ASSERT_NE(front, nullptr);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(front->number("toOurs"), ovmf.result->pcdSets.size());
  for (const peisim::PcdSetView &s : ovmf.result->pcdSets) {
    EXPECT_FALSE(s.module.empty()) << "a set of token " << s.set.token << " from outside the board layer";
  }
  EXPECT_EQ(front->number("firmwareHostBridgeId"), window->number("vendorDevice") >> 16);
  if (!after) {
    // Before memory the bridge runs ahead of the firmware's platform module, whose calls it sees.
    EXPECT_GT(front->number("toFirmware"), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Ovmf, PcdFront, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "AfterMemory" : "BeforeMemory"; });

// A module of ours whose dependency expression never holds is not dispatched by the firmware's
// core, and the report says so; the same module with TRUE is. After memory a module runs in a copy
// the core makes only when it loads it, so the copy is the proof of a dispatch.
struct ProbeCase {
  const char *name;
  const char *image;
  bool dispatched;
};

void PrintTo(const ProbeCase &p, std::ostream *out) {
  *out << "DEPEX " << p.name;
}

class DepexProbe : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(DepexProbe, IsDispatchedOnlyWhenItsDependencyHolds) {
  const ProbeCase &p = GetParam();
  peisim::OvmfBootOptions v;
  v.afterMemory = true;
  v.image = p.image;
  v.extra = std::string("DepexProbe:") + DEPEX_PROBE_GUID;
  v.recordAccesses = false;  // the report's module records are all it needs
  peisim::MetalBoot ovmf = bootOvmf(optionsFor(testing_support::boardNamed("Stonegarden")), v);
  ASSERT_TRUE(ovmf.result) << ovmf.error;
  const auto &modules = ovmf.result->modules;
  auto probe = std::find_if(modules.begin(), modules.end(), [](const auto &m) { return m.name == "DepexProbe"; });
  ASSERT_NE(probe, modules.end());
  EXPECT_EQ(probe->dispatched, p.dispatched);
  const std::vector<std::string> errors = peisim::errorTexts(*ovmf.result);
  const std::string never = "module DepexProbe not dispatched: DEPEX 5c6a1f3e-7152-4b4e-9d0c-86271be4a390";
  EXPECT_EQ(std::count(errors.begin(), errors.end(), never), p.dispatched ? 0 : 1)
      << (errors.empty() ? "" : errors.front());
  EXPECT_EQ(errors.size(), p.dispatched ? 0u : 1u) << (errors.empty() ? "" : errors.front());
  EXPECT_EQ(ovmf.report->succeeded(), p.dispatched);
  EXPECT_EQ(ovmf.run.exitStatus, p.dispatched ? 33 : 3);
  // The board layer itself ran all the same.
  EXPECT_TRUE(ovmf.result->selected && ovmf.result->selected->id == 0x32);
}

INSTANTIATE_TEST_SUITE_P(Ovmf, DepexProbe,
                         ::testing::Values(ProbeCase{"Never", DEPEX_NEVER_IMAGE, false},
                                           ProbeCase{"True", DEPEX_TRUE_IMAGE, true}),
                         [](const auto &info) { return info.param.name; });

// The bridge reads the image's words (fwhost/CommandWords.h), but only its own: an extra module
// that is not Name:file-guid ends the run before any module runs, with one error naming the word.
// Which words and values the bridge refuses is the parsers' table, tested on the host
// (tests/fwhost/OptionsTest.cpp, tests/bridge/ScenarioTest.cpp); this run, which ends at the
// bridge's entry, is the way from fw_cfg to them.
TEST(OvmfScenario, TheBridgeRefusesAWordItDoesNotTake) {
  const char *dir = std::getenv("PEI_OVMF_FIRMWARE_DIR");
  const std::filesystem::path firmwareVars =
      std::string(dir != nullptr ? dir : "/usr/share/OVMF") + "/OVMF32_VARS_4M.fd";
  const std::filesystem::path vars =
      std::filesystem::temp_directory_path() / ("ovmf-scenario-vars-" + std::to_string(::getpid()));
  std::filesystem::copy_file(firmwareVars, vars, std::filesystem::copy_options::overwrite_existing);
  peisim::qemu::MetalRun run = peisim::qemu::runQemu(
      peisim::ovmfCommand(peisim::qemu::findQemu(), peisim::defaultOvmfImage(false), vars.string(), "board=0x30 extra=Probe"),
      120);
  std::filesystem::remove(vars);
  std::string why;
  auto report = peisim::qemu::parseMetalReport(run.output, &why);
  ASSERT_TRUE(report) << why;
  EXPECT_EQ(run.exitStatus, static_cast<int>(metal_report::ExitStatusFailure));
  ASSERT_EQ(report->all("error").size(), 1u);
  EXPECT_EQ((*report->first("error"))["text"], "extra: extra module must be Name:file-guid");
  EXPECT_TRUE(report->all("module").empty());
  EXPECT_EQ((*report->first("summary"))["result"], "fail");
}

// Without the firmware's files an ovmf boot is refused before it starts, naming the package.
TEST(OvmfFirmware, MissingFilesNameThePackage) {
  ::setenv("PEI_OVMF_FIRMWARE_DIR", "/nonexistent/OVMF", 1);
  const std::optional<std::string> problem = peisim::ovmfProblem(false);
  ::unsetenv("PEI_OVMF_FIRMWARE_DIR");
  ASSERT_TRUE(problem);
  EXPECT_NE(problem->find("/nonexistent/OVMF/OVMF32_CODE_4M.secboot.fd not found"), std::string::npos) << *problem;
  EXPECT_NE(problem->find("install the package ovmf-ia32"), std::string::npos) << *problem;
}

}  // namespace

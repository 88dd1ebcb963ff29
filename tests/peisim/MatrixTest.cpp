// What a diff of one board on two targets says (the agreement of the two reports): the rows it could
// not compare, the accesses of the hooks one by one, and both targets in its header.
#include <gtest/gtest.h>

#include "HostCpu.h"
#include "tools/peisim/Agreement.h"
#include "tools/peisim/Report.h"

namespace {

// A board whose hooks ran on the given target, each hook making the given accesses.
peisim::BootResult hookedBoot(const std::string &target, bool accessesKnown, std::vector<host::Access> late) {
  peisim::BootResult r;
  r.board = {"Harrowfield", 0x30, "R4730HF", {}};
  r.target = target;
  r.run = peisim::newRun(target);
  r.hookAccessesKnown = accessesKnown;
  r.sidebandKnown = target == "host";
  r.consumer.chipsetBlock = ChipsetHookBlock{};
  r.consumer.earlyHook.accesses = {host::IoRead(0x538, 1, 0x12), host::IoWrite(0x538, 1, 0x13)};
  r.consumer.lateHook.accesses = std::move(late);
  return r;
}

std::vector<host::Access> lateAccesses(uint32_t secondValue, uint32_t eflags = EFLAGS_IF) {
  return {host::MmioRead(0xFED1E338, 1, 0x00), host::MmioWrite(0xFED1E330, 4, secondValue),
          host::CpuAccess(host::CpuEvent::ReadEflags, eflags)};
}

std::pair<std::string, std::string> target(const char *name, const char *hardware) {
  return {name, hardware};
}

peisim::RunInfo diffRun() {
  peisim::RunInfo run;
  run.command = "diff";
  run.moduleDir = "modules";
  run.targets = {target("host", "q35"), target("qemu", "q35")};
  return run;
}

const peisim::MatrixView kDiff{true, ""};

std::vector<std::string> shownNames(const peisim::Matrix &m, const peisim::MatrixView &view) {
  std::vector<std::string> names;
  for (const peisim::Matrix::Row *r : peisim::shownRows(m, view)) {
    names.push_back(r->name);
  }
  return names;
}

// What `diff Harrowfield@host Harrowfield@qemu` shows: the agreement of the two reports.
peisim::Matrix diffOf(const peisim::BootResult &host, const peisim::BootResult &qemu) {
  peisim::Agreement a = peisim::agreementOf(host, qemu, "host", "qemu", {"Harrowfield@host", "Harrowfield@qemu"});
  EXPECT_EQ(a.refused, "");
  return std::move(a.matrix);
}

TEST(PeisimDiffTargets, AnUntracedRunNamesTheRowsItCouldNotCompare) {
  const peisim::Matrix m =
      diffOf(hookedBoot("host", true, lateAccesses(1)), hookedBoot("qemu", false, lateAccesses(1)));
  const std::string text = peisim::matrixText(m, kDiff, diffRun());
  EXPECT_NE(text.find("\nno differences\n"
                      "5 rows not comparable: EarlyHook accesses, LateHook accesses, who made each access inside a "
                      "hook, EarlyHook sideband,\nLateHook sideband\n"),
            std::string::npos)
      << text;
  const peisim::Json json = peisim::matrixJson(m, kDiff, diffRun());
  EXPECT_EQ(json["notComparable"],
            (peisim::Json{"EarlyHook accesses", "LateHook accesses", "who made each access inside a hook",
                          "EarlyHook sideband", "LateHook sideband"}));
  // --rows narrows what is listed too; the matrix of --all lists nothing.
  const std::string late = peisim::matrixText(m, {true, "^LateHook"}, diffRun());
  EXPECT_NE(late.find("2 rows not comparable: LateHook accesses, LateHook sideband\n"), std::string::npos) << late;
  EXPECT_EQ(peisim::matrixText(m, {false, ""}, diffRun()).find("not comparable"), std::string::npos);
  EXPECT_FALSE(peisim::matrixJson(m, {false, ""}, diffRun()).contains("notComparable"));
}

TEST(PeisimDiffTargets, TheHeaderNamesBothTargets) {
  const peisim::Matrix m = diffOf(hookedBoot("host", true, lateAccesses(1)), hookedBoot("qemu", true, lateAccesses(1)));
  peisim::RunInfo run = diffRun();
  run.targets = {target("host", "default"), target("qemu", "q35")};
  EXPECT_NE(
      peisim::matrixText(m, kDiff, run)
          .find("Run: targets host (hardware default) and qemu (hardware q35), modules modules, built-in volume\n"),
      std::string::npos);
  EXPECT_EQ(peisim::runJson(run, false)["targets"],
            (peisim::Json{{{"target", "host"}, {"hardware", "default"}}, {{"target", "qemu"}, {"hardware", "q35"}}}));
  EXPECT_FALSE(peisim::runJson(peisim::RunInfo{}, false).contains("targets"));
}

// The same number of accesses, one value apart: the row of that access shows it.
TEST(PeisimDiffTargets, TheHookAccessesThemselvesAreCompared) {
  const peisim::Matrix m = diffOf(hookedBoot("host", true, lateAccesses(0x8000)),
                                  hookedBoot("qemu", true, lateAccesses(0x8001, EFLAGS_IF | 0x46)));
  EXPECT_EQ(shownNames(m, kDiff), std::vector<std::string>{"LateHook access #2"});
  const peisim::Json json = peisim::matrixJson(m, {true, "access"}, diffRun());
  EXPECT_EQ(json["rows"][0]["values"], (peisim::Json{{"Harrowfield@host", "mmio write 0xfed1e330 w32 0x00008000"},
                                                     {"Harrowfield@qemu", "mmio write 0xfed1e330 w32 0x00008001"}}));
  // Every access has its row, in order; of a PUSHF only the interrupt flag is shown.
  EXPECT_EQ(shownNames(m, {false, "access #"}),
            (std::vector<std::string>{"EarlyHook access #1", "EarlyHook access #2", "LateHook access #1",
                                      "LateHook access #2", "LateHook access #3"}));
  const peisim::Json all = peisim::matrixJson(m, {false, "LateHook access #3"}, diffRun());
  EXPECT_EQ(all["rows"][0]["values"]["Harrowfield@qemu"], "cpu  pushf  -> 0x00000200");
}

}  // namespace

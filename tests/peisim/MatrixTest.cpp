// What a diff of one board on two targets says (the agreement of the two reports): the rows it could
// not compare, the accesses of the hooks one by one, and both targets in its header.
#include <gtest/gtest.h>

#include "HostCpu.h"
#include "SkuHob.h"
#include "tests/peisim/PeisimRun.h"
#include "tools/peisim/targets/Agreement.h"
#include "tools/peisim/reports/Report.h"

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

// Three accesses of which only the write's value and the flags can vary. Two calls therefore give
// lists of equal length, and a difference lands on access #2, on #3 or on both.
std::vector<host::Access> lateAccesses(uint32_t secondValue, uint32_t eflags = EFLAGS_IF) {
  return {host::MmioRead(0xFED1E338, 1, 0x00), host::MmioWrite(0xFED1E330, 4, secondValue),
          host::CpuAccess(host::CpuEvent::ReadEflags, eflags)};
}

std::pair<std::string, std::string> target(const char *name, const char *hardware) {
  return {name, hardware};
}

// Describes a diff without running one; the report functions take the words of their header from
// it.
peisim::RunInfo diffRun() {
  peisim::RunInfo run;
  run.command = "diff";
  run.moduleDir = "modules";
  // In the order the header names them, host first.
  run.targets = {target("host", "q35"), target("qemu", "q35")};
  return run;
}

// The first member limits the view to rows that differ, the second is a pattern on row names; an
// empty pattern leaves no row out.
const peisim::MatrixView kDiff{true, ""};

// Reduces the shown rows to their names in order, so one comparison catches a missing row, an
// extra one and a wrong order.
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
  // One line says both how many rows were compared and how many could not be.
  EXPECT_NE(text.find("\nno differences in 28 rows compared; 5 rows not comparable: EarlyHook accesses, LateHook "
                      "accesses, who made each access\ninside a hook, EarlyHook sideband, LateHook sideband\n"),
            std::string::npos)
      << text;
  const peisim::Json json = peisim::matrixJson(m, kDiff, diffRun());
  EXPECT_EQ(json["compared"], 28);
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

// Without --hardware the host side of a diff with qemu meets q35, as the emulated side does, so traced
// their hooks' accesses agree one by one; with the host's own hardware they would differ from the
// first sideband poll on.
TEST(PeisimDiffTargets, TheHostSideMeetsTheEmulatedMachine) {
  const peisim_run::Outcome r = peisim_run::peisim("diff Harrowfield@host Harrowfield@qemu --trace");
  EXPECT_EQ(r.exit, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("\nRun: targets host (hardware q35) and qemu (hardware q35), "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nOptions: diff Harrowfield@host Harrowfield@qemu --hardware q35 --trace\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\nno differences in "), std::string::npos) << r.out;
}

// The link tables are data: diff compares every selector case GetLinkTables answers, not only the
// booted one. Quillhaven's tables are Harrowfield's but for the cases with SelectB set, so the
// booted case (0, 0) alone shows no link-wide difference.
TEST(PeisimDiffSelectorCases, EveryCaseTheLinkTablesAnswerIsCompared) {
  const peisim_run::Outcome r = peisim_run::peisim("diff Harrowfield Quillhaven --rows ^link-wide --json");
  EXPECT_EQ(r.exit, 1) << r.err;
  auto rowNames = [](const std::string &json) {
    std::vector<std::string> names;
    const peisim_run::Json report = peisim_run::Json::parse(json);
    for (const auto &row : report["rows"]) {
      names.push_back(row["row"]);
    }
    return names;
  };
  const std::vector<std::string> rows = rowNames(r.out);
  EXPECT_EQ(rows,
            (std::vector<std::string>{
                "link-wide table (select-a 0, select-b 1)", "link-wide 1 LaneByte (select-a 0, select-b 1)",
                "link-wide 2 LaneByte (select-a 0, select-b 1)", "link-wide table (select-a 1, select-b 1)",
                "link-wide 1 LaneByte (select-a 1, select-b 1)", "link-wide 3 LaneByte (select-a 1, select-b 1)"}));
  // The booted case is the one the selectors give; the others are named by theirs.
  const peisim_run::Outcome b = peisim_run::peisim("diff Harrowfield Quillhaven --rows ^link-wide --select-b 5 --json");
  EXPECT_EQ(
      rowNames(b.out),
      (std::vector<std::string>{
          "link-wide table", "link-wide 1 LaneByte", "link-wide 2 LaneByte", "link-wide table (select-a 1, select-b 1)",
          "link-wide 1 LaneByte (select-a 1, select-b 1)", "link-wide 3 LaneByte (select-a 1, select-b 1)"}));
  // The other cases are read on the host whatever the boards' targets: the same files' tables.
  const peisim_run::Outcome q = peisim_run::peisim("diff Harrowfield@qemu Quillhaven@qemu --rows ^link-wide --json");
  EXPECT_EQ(q.exit, 1) << q.err;
  EXPECT_EQ(rowNames(q.out), rows);
  // One board on two targets has the same tables twice: only the booted case is compared.
  const peisim_run::Outcome one = peisim_run::peisim("diff Harrowfield@host Harrowfield@qemu --rows select-a --json");
  EXPECT_EQ(one.exit, 0) << one.err;
  EXPECT_EQ(peisim_run::Json::parse(one.out)["compared"], 0);
  EXPECT_EQ(peisim::otherSelectorCases({.selectA = 7, .selectB = 0}),
            (std::vector<std::pair<uint8_t, uint8_t>>{{0, 0}, {0, 1}, {1, 1}}));
}

// diff compares a published HOB by the fields the store wrote, as the agreement of two targets does:
// not the bytes after TotalSize up to the HOB's 8-byte length (a board without a clock block has
// four) nor the name field's bytes after the name's zero, which another HOB service fills with its
// own; but the SKU's name and GUID (its counter-derived bytes by form) as much as every block.
TEST(PeisimDiffHobs, ComparesWhatTheStoreWroteAndNothingElse) {
  peisim::BootOptions o;
  o.board = {"Dunmarrow", 0x07, "", {}};
  o.volume = peisim_run::testVolume("WithNoClockProbe");
  peisim::BootResult host = peisim::boot(o);
  ASSERT_TRUE(host.errors.empty()) << host.errors.front().text;
  host.board.name = "Dunmarrow@host";
  auto changed = [&](auto change) {
    peisim::BootResult other = host;
    other.board.name = "Dunmarrow@other";
    other.target = "ovmf";
    for (peisim::HobFile &h : other.hobs) {
      if (h.label == "CurrentSkuHob") {
        change(h.bytes, peisim::decodeHob(h.bytes).header);
      }
    }
    return shownNames(peisim::matrixOf({host, other}), kDiff);
  };
  constexpr size_t image = 24;
  EXPECT_EQ(changed([](std::vector<uint8_t> &hob, const SkuHobImage &header) {
              ASSERT_EQ(hob.size() - image - header.TotalSize, 4u);  // the image is no multiple of 8
              std::fill(hob.begin() + image + header.TotalSize, hob.end(), 0x5A);
              std::fill(hob.begin() + image + offsetof(SkuHobImage, Name) + 1,
                        hob.begin() + image + offsetof(SkuHobImage, EntryCount), 0xA5);
            }),
            std::vector<std::string>{});
  EXPECT_EQ(changed([](std::vector<uint8_t> &hob, const SkuHobImage &) {
              hob[image + offsetof(SkuHobImage, SkuGuid) + 15] ^= 1;  // a counter-derived byte
            }),
            std::vector<std::string>{});
  EXPECT_EQ(changed([](std::vector<uint8_t> &hob, const SkuHobImage &) {
              hob[image + offsetof(SkuHobImage, SkuGuid)] ^= 1;
              hob[image + offsetof(SkuHobImage, Name)] = 'X';
              hob[image + offsetof(SkuHobImage, Name) + 1] = 0;
            }),
            (std::vector<std::string>{"CurrentSkuHob SKU GUID", "CurrentSkuHob SKU name"}));
}

}  // namespace

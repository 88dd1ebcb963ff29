// After the firmware's DXE phase: peisim --target ovmf --ovmf-shell boots each board on to the
// firmware's UEFI shell, which runs SkuInfo.efi; the tool's reading of both SKU HOBs agrees with
// what the boot published at End-of-PEI and with the host's boot, field by field. A byte of the
// published CurrentSkuHob changed after End-of-PEI makes it fail, naming the entry and field. Each
// test is one QEMU run to the shell and its reset -s (about 5 s under TCG, the countdown skipped);
// they run beside the rest of the suite (label ovmf).
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <tuple>

#include "tests/boards/Expectations.h"
#include "tests/peisim/PeisimRun.h"
#include "tools/peisim/reports/Describe.h"
#include "tools/peisim/targets/OvmfBoot.h"

namespace {

using peisim_run::Json;

struct Case {
  BoardListEntry board;
};
void PrintTo(const Case &c, std::ostream *out) {
  *out << c.board.Name;
}

std::vector<Case> cases() {
  std::vector<Case> all;
  for (const BoardListEntry &b : testing_support::bootableBoards()) {
    all.push_back({b});
  }
  return all;
}

// The run's limit: a loaded machine; a run to the shell and back takes about 5 s.
const std::string kRun = "--target ovmf --ovmf-shell --timeout 240 --board ";

peisim::BootResult hostBoot(const BoardListEntry &b) {
  peisim::BootOptions o;
  o.board = {b.Name, static_cast<uint8_t>(b.SkuId), "", {}};
  o.moduleDir = PEI_MODULE_DIR;
  return peisim::boot(o);
}

// The HOB, entry and block of each field the tool printed, as the host's HOBs have them.
std::set<std::tuple<std::string, int, std::string>> entriesOf(const peisim::BootResult &host) {
  std::set<std::tuple<std::string, int, std::string>> out;
  for (const peisim::HobFile &h : host.hobs) {
    const peisim::DecodedHob d = peisim::decodeHob(h.bytes);
    out.insert({h.label, -1, ""});
    for (size_t i = 0; i < d.entries.size(); ++i) {
      out.insert({h.label, static_cast<int>(i), peisim::blockName(d.entries[i].DataGuid)});
    }
  }
  return out;
}

class OvmfShell : public ::testing::TestWithParam<Case> {};

TEST_P(OvmfShell, TheToolsReadingAfterDxeIsTheHosts) {
  const Case &c = GetParam();
  if (!testing_support::hasExpectations(c.board)) {
    GTEST_SKIP() << testing_support::noExpectations(c.board);
  }
  if (auto why = peisim::ovmfProblem(false, true)) {
    GTEST_SKIP() << *why;
  }
  const std::string args = kRun + c.board.Name;
  const Json r = peisim_run::jsonOf(args);
  ASSERT_TRUE(r.contains("shell")) << args;
  const Json &s = r["shell"];
  EXPECT_EQ(s["disagreements"], Json::array()) << s["disagreements"].dump(2);
  EXPECT_TRUE(s["agrees"].get<bool>());
  EXPECT_TRUE(s["ran"].get<bool>());
  EXPECT_EQ(s["status"], "EFI_SUCCESS");
  EXPECT_EQ(s["returned"], "0x0");
  // The section's keys as the README lists them, and every field's.
  auto keys = [](const Json &j) {
    std::set<std::string> out;
    for (const auto &[k, v] : j.items()) {
      out.insert(k);
    }
    return out;
  };
  EXPECT_EQ(keys(s),
            (std::set<std::string>{"tool", "ran", "status", "returned", "lines", "fields", "agrees", "disagreements"}));
  ASSERT_FALSE(s["fields"].empty());
  EXPECT_EQ(keys(s["fields"][0]), (std::set<std::string>{"hob", "entry", "block", "field", "value", "place"}));
  // Both HOBs, every entry of each, and each address named as this boot's modules name it.
  std::set<std::tuple<std::string, int, std::string>> printed;
  for (const Json &f : s["fields"]) {
    printed.insert({f["hob"], f["entry"].is_null() ? -1 : f["entry"].get<int>(),
                    f["block"].is_null() ? "" : f["block"].get<std::string>()});
    if (!f["place"].is_null() && f["value"] != "null") {
      EXPECT_NE(f["place"].get<std::string>().find('+'), std::string::npos) << f.dump();
    }
  }
  EXPECT_EQ(printed, entriesOf(hostBoot(c.board)));
  EXPECT_EQ(r["errors"], Json::array());
}

INSTANTIATE_TEST_SUITE_P(Ovmf, OvmfShell, ::testing::ValuesIn(cases()),
                         [](const auto &info) { return std::string(info.param.board.Name); });

// After memory, through the runner itself: the bridge gave the firmware back its configuration
// window and root-complex register before DXE, and the tool's reading agrees.
TEST(OvmfShellAfterMemory, Quillhaven) {
  if (auto why = peisim::ovmfProblem(true, true)) {
    GTEST_SKIP() << *why;
  }
  const BoardListEntry &b = testing_support::boardNamed("Quillhaven");
  peisim::BootOptions o;
  o.board = {b.Name, static_cast<uint8_t>(b.SkuId), "", {}};
  o.moduleDir = PEI_MODULE_DIR;
  peisim::OvmfBootOptions v;
  v.afterMemory = true;
  v.shell = true;
  v.timeoutSeconds = 240;
  const peisim::MetalBoot boot = peisim::bootOnOvmf(o, v);
  ASSERT_TRUE(boot.result) << boot.error;
  EXPECT_EQ(boot.run.exitStatus, peisim::kShellExitStatus) << boot.run.ending();
  ASSERT_TRUE(boot.result->shell);
  EXPECT_EQ(boot.result->shell->disagreements, std::vector<std::string>{});
  EXPECT_EQ(boot.result->shell->status, "EFI_SUCCESS");
  const peisim::qemu::MetalLine *handback = boot.report->first("handback");
  ASSERT_NE(handback, nullptr);
  EXPECT_NE(handback->number("window"), 0x80000001u);  // the firmware's own window, not the hooks'
  EXPECT_EQ(handback->number("windowNow"), handback->number("window"));
  EXPECT_EQ(handback->number("rootComplexNow"), handback->number("rootComplex"));
  // The window the hooks were given, moved before them.
  EXPECT_EQ(boot.report->first("window")->number("pciWindowBase"), 0x80000001u);
}

// A test's sabotage: the bridge changes the low byte of the published CurrentSkuHob's LateHook
// after its report; the tool reads the changed byte, and the run fails naming the entry and field.
// The text report shows the tool's lines in a section of their own, each address named.
TEST(OvmfShellSabotage, AByteChangedAfterEndOfPeiFailsNamingTheField) {
  if (auto why = peisim::ovmfProblem(false, true)) {
    GTEST_SKIP() << *why;
  }
  const peisim::BootResult host = hostBoot(testing_support::boardNamed("Quillhaven"));
  ASSERT_EQ(host.hobs.size(), 2u);
  const peisim::DecodedHob current = peisim::decodeHob(host.hobs[1].bytes);
  ASSERT_TRUE(current.ok);
  ASSERT_EQ(peisim::blockName(current.entries.at(3).DataGuid), "ChipsetHookBlock");
  const uint32_t lateHook = 24 + current.entries[3].DataOffset + 12;
  ::setenv("PEI_OVMF_ALTER_HOB", std::to_string(lateHook).c_str(), 1);
  const peisim_run::Outcome r = peisim_run::peisim(kRun + "Quillhaven");
  ::unsetenv("PEI_OVMF_ALTER_HOB");
  EXPECT_EQ(r.exit, 1) << r.err;
  const size_t at = r.out.find("After DXE: SkuInfo.efi in the firmware's shell\n");
  ASSERT_NE(at, std::string::npos) << r.out;
  const std::string section = r.out.substr(at, r.out.find("\nModules\n") - at);
  const std::string field = "CurrentSkuHob entry 3 (ChipsetHookBlock) LateHook: ";
  for (const std::string &line :
       std::vector<std::string>{"\n  SkuInfo: the SKU HOBs of the HOB list at 0x", "\n  DefaultSkuHob ",
                                "\n  CurrentSkuHob ", "        EarlyHook 0x", " (QuillhavenChipsetHooks+0x504)\n",
                                " (QuillhavenChipsetHooks+0x53a)\n", "\n  SkuInfo: EFI_SUCCESS\n",
                                "\n  The shell says SkuInfo.efi returned 0x0.\n", "\n  Disagrees, 2 findings:\n",
                                "\n    " + field + "published at End-of-PEI 0x", "\n    " + field + "host 0x"}) {
    EXPECT_NE(section.find(line), std::string::npos) << line << "\n" << section;
  }
  EXPECT_NE(r.err.find("Quillhaven on ovmf, after DXE: " + field + "published at End-of-PEI 0x"), std::string::npos)
      << r.err;
}

}  // namespace

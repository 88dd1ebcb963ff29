// peisim check: clean on the shipped boards, and naming board, module and fault for each mistake a
// volume with a scratch module or without a board's module makes.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "tests/peisim/PeisimRun.h"
#include "tests/support/BoardList.h"

namespace {

// Store entry ids move with every board added; the lines below name them by role and the test reads
// them from a boot of the built-in volume: "{probe}" is the id a module after that volume gets (one
// more than every entry it registers), "{chipset}" the id of Stonegarden's own ChipsetHookBlock.
std::string withEntryIds(std::string line) {
  static const auto ids = [] {
    peisim_run::Json j = peisim_run::jsonOf("--board Stonegarden --json");
    uint32_t last = 0, chipset = 0;
    for (const peisim_run::Json &sku : j["store"]["skus"]) {
      for (const peisim_run::Json &e : sku["entries"]) {
        last = std::max(last, e["entryId"].get<uint32_t>());
        if (sku["id"] == 0x32 && e["block"] == "ChipsetHookBlock") {
          chipset = e["entryId"];
        }
      }
    }
    return std::pair{"#" + std::to_string(last + 1), "#" + std::to_string(chipset)};
  }();
  for (auto [name, id] :
       {std::pair{std::string("{probe}"), ids.first}, std::pair{std::string("{chipset}"), ids.second}}) {
    for (size_t at; (at = line.find(name)) != std::string::npos;) {
      line.replace(at, name.size(), id);
    }
  }
  return line;
}

const std::string kBootable = std::to_string(testing_support::bootableBoards().size());

using peisim_run::Json;
using peisim_run::jsonOf;
using peisim_run::peisim;
using peisim_run::TempDir;

// A finding without its message: kind, board, module, SKU, block, token, status.
using Brief = std::tuple<std::string, Json, Json, Json, Json, Json, Json>;

std::vector<Brief> briefs(const Json &findings) {
  std::vector<Brief> out;
  for (const Json &f : findings) {
    out.push_back({f["kind"], f["board"], f["module"], f["sku"], f["block"], f["token"], f["status"]});
  }
  return out;
}

struct CheckCase {
  const char *name;
  std::string args;                // "{fv}" stands for the case's volume file
  std::string volume;              // the test volume's name (build/tests/fv); empty: none
  std::vector<Brief> findings;     // in the order check gives them
  std::vector<std::string> lines;  // pieces of the text report
};
void PrintTo(const CheckCase &c, std::ostream *out) {
  *out << c.name;
}

const Json null = nullptr;

class PeisimCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(PeisimCheck, NamesBoardModuleAndFaultOfEveryFinding) {
  const CheckCase &c = GetParam();
  std::string args = c.args;
  if (!c.volume.empty()) {
    args.replace(args.find("{fv}"), 4, peisim_run::testVolume(c.volume));
  }
  const int exit = c.findings.empty() ? 0 : 1;
  Json j = jsonOf(args, exit);
  EXPECT_EQ(briefs(j["findings"]), c.findings);
  peisim_run::Outcome text = peisim(args + " --wide");  // each finding on one line
  EXPECT_EQ(text.exit, exit);
  for (const std::string &line : c.lines) {
    EXPECT_NE(text.out.find(withEntryIds(line)), std::string::npos) << withEntryIds(line) << "\n" << text.out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Volumes, PeisimCheck,
    ::testing::Values(
        CheckCase{"ShippedBoardsAreClean", "check", "", {}, {"no findings on " + kBootable + " boards"}},
        // Where nothing answers at the sideband registers (q35) every entry of LateHook's tables
        // times out; the hook returns EFI_SUCCESS all the same, so only check says so. Dunmarrow has no
        // chipset hooks.
        CheckCase{
            "SidebandTimeoutsOnQ35Hardware",
            "check Harrowfield Dunmarrow --hardware q35",
            "",
            {{"sideband-timeout", "Harrowfield", "HarrowfieldChipsetHooks", null, null, null, "EFI_DEVICE_ERROR"}},
            {"Harrowfield  HarrowfieldChipsetHooks  sideband-timeout  62 of 62 sideband entries timed out: "
             "EFI_DEVICE_ERROR (LateHook; the first: entry 1, at 0x0700208c)"}},
        CheckCase{
            "SidebandTimeoutsOnQemu",
            "check Harrowfield --target qemu",
            "",
            {{"sideband-timeout", "Harrowfield", "HarrowfieldChipsetHooks", null, null, null, "EFI_DEVICE_ERROR"}},
            {"62 of 62 sideband entries timed out: EFI_DEVICE_ERROR (LateHook; the first: entry 1, at "
             "0x0700208c)"}},
        // A module that sets a 32-bit token as 16 bits, registers a second ChipsetHookBlock under
        // Stonegarden's SKU, and a SKU no board owns with an endless GPIO list and strap table, and
        // publishes a current-SKU HOB the reader refuses.
        CheckCase{"ScratchModule",
                  "check Stonegarden --fv {fv}",
                  "CheckScratch",
                  {{"pcd-set-failed", "Stonegarden", "CheckProbe", null, null, 8, "EFI_INVALID_PARAMETER"},
                   {"block-foreign", "Stonegarden", "CheckProbe", 0x32, "ChipsetHookBlock", null, null},
                   {"block-twice", "Stonegarden", "CheckProbe", 0x32, "ChipsetHookBlock", null, null},
                   {"sku-unowned", null, "CheckProbe", 0x77, null, null, null},
                   {"table-unterminated", null, "CheckProbe", 0x77, "GpioInitBlock", null, null},
                   {"table-unterminated", null, "CheckProbe", 0x77, "StrapTableBlock", null, null},
                   {"hob-refused", "Stonegarden", "CheckProbe", null, "CurrentSkuHob", null, null}},
                  {"Stonegarden  CheckProbe  pcd-set-failed      Set16 of token 8 (u32), 2 bytes, failed: "
                   "EFI_INVALID_PARAMETER",
                   "CheckProbe registered ChipsetHookBlock {probe}"
                   " under SKU 0x32, Stonegarden's; the board list gives that to StonegardenChipsetHooks",
                   "ChipsetHookBlock registered 2 times under SKU 0x32 (Stonegarden): {chipset} by "
                   "StonegardenChipsetHooks, {probe} by CheckProbe",
                   "-            CheckProbe  sku-unowned         SKU 0x77 is in the store, but no board of the board "
                   "list has it",
                   "7 findings"}},
        // A second file of the store dispatches too (End-of-PEI then publishes each SKU HOB twice).
        CheckCase{"StoreListedTwice",
                  "check Harrowfield --fv {fv}",
                  "SecondStore",
                  {{"module-twice", "Harrowfield", "SkuConfigStore", null, null, null, null}},
                  {"Harrowfield  SkuConfigStore  module-twice  listed 2 times in the firmware volume; dispatched 2 "
                   "times"}},
        // Only the boards named are checked: Harrowfield's boot sees the same store, but Stonegarden's
        // SKU is not its own.
        CheckCase{"OnlyTheBoardsNamed",
                  "check Harrowfield --fv {fv}",
                  "CheckScratch",
                  {{"pcd-set-failed", "Harrowfield", "CheckProbe", null, null, 8, "EFI_INVALID_PARAMETER"},
                   {"sku-unowned", null, "CheckProbe", 0x77, null, null, null},
                   {"table-unterminated", null, "CheckProbe", 0x77, "GpioInitBlock", null, null},
                   {"table-unterminated", null, "CheckProbe", 0x77, "StrapTableBlock", null, null},
                   {"hob-refused", "Harrowfield", "CheckProbe", null, "CurrentSkuHob", null, null}},
                  {}},
        // Without Quillhaven's link module the consumer calls the scratch module's link operations.
        CheckCase{"LinkOperations",
                  "check Quillhaven --fv {fv}",
                  "CheckWithoutQuillhavenLinks",
                  {{"pcd-set-failed", "Quillhaven", "CheckProbe", null, null, 8, "EFI_INVALID_PARAMETER"},
                   {"block-foreign", "Quillhaven", "CheckProbe", 0x34, "LinkConfigBlock", null, null},
                   {"sku-unowned", null, "CheckProbe", 0x77, null, null, null},
                   {"table-unterminated", null, "CheckProbe", 0x77, "GpioInitBlock", null, null},
                   {"table-unterminated", null, "CheckProbe", 0x77, "StrapTableBlock", null, null},
                   {"hook-failed", "Quillhaven", "CheckProbe", null, null, null, "EFI_DEVICE_ERROR"},
                   {"table-oversize", "Quillhaven", "CheckProbe", null, null, null, null},
                   {"table-oversize", "Quillhaven", "CheckProbe", null, null, null, null},
                   {"hob-refused", "Quillhaven", "CheckProbe", null, "CurrentSkuHob", null, null}},
                  {"OverrideLinkSettings returned EFI_DEVICE_ERROR",
                   "the link-wide table is 153 bytes: 9 records, more than 8",
                   "the short table is 20 bytes: no whole number of 8-byte records"}},
        // The selection runs in the selector's notification (platform information after it); without
        // the default settings it fails, a boot error of the selector's. End-of-PEI then publishes no
        // DefaultSkuHob: a finding of its own, not a second boot error.
        CheckCase{"FailedNotification",
                  "check Harrowfield --fv {fv} --platform-info after",
                  "NoDefaultSettings",
                  {{"boot-error", "Harrowfield", "SkuSelector", null, null, null, null},
                   {"block-missing", "Default", "DefaultBoardSettings", 0xa55aa55a, "GpioInitBlock", null, null},
                   {"block-missing", "Default", "DefaultBoardSettings", 0xa55aa55a, "PcdHookBlock", null, null},
                   {"block-missing", "Harrowfield", "HarrowfieldChipsetHooks", 0x30, "ChipsetHookBlock", null, null},
                   {"block-missing", "Harrowfield", "HarrowfieldLinkTables", 0x30, "LinkConfigBlock", null, null},
                   {"hob-missing", "Harrowfield", "SkuConfigStore", null, "DefaultSkuHob", null, null}},
                  {"Harrowfield  SkuSelector              boot-error     notification of SkuSelector on "
                   "PlatformInfoPpi failed: EFI_NOT_FOUND"}},
        // The image reports End-of-PEI that never ran in its own words: a finding of End-of-PEI's, as
        // on the host, and not a second boot error.
        CheckCase{"EndOfPeiNeverRanOnQemu",
                  "check Harrowfield --fv {fv} --target qemu",
                  "SelectorOnly",
                  {{"module-failed", "Harrowfield", "SkuSelector", null, null, null, null},
                   {"block-missing", "Default", "DefaultBoardSettings", 0xa55aa55a, "GpioInitBlock", null, null},
                   {"block-missing", "Default", "DefaultBoardSettings", 0xa55aa55a, "PcdHookBlock", null, null},
                   {"block-missing", "Harrowfield", "HarrowfieldBoardSettings", 0x30, "GpioInitBlock", null, null},
                   {"block-missing", "Harrowfield", "HarrowfieldBoardSettings", 0x30, "PcdHookBlock", null, null},
                   {"block-missing", "Harrowfield", "HarrowfieldChipsetHooks", 0x30, "ChipsetHookBlock", null, null},
                   {"block-missing", "Harrowfield", "HarrowfieldLinkTables", 0x30, "LinkConfigBlock", null, null},
                   {"boot-error", "Harrowfield", "SkuConfigStore", null, null, null, null},
                   {"hob-missing", "Harrowfield", "SkuConfigStore", null, "DefaultSkuHob", null, null},
                   {"hob-missing", "Harrowfield", "SkuConfigStore", null, "CurrentSkuHob", null, null}},
                  {"Harrowfield  SkuConfigStore            boot-error     End-of-PEI never ran: no callback was "
                   "registered for it"}},
        // A board whose chipset module is not in the volume, found on every board's boot once.
        CheckCase{"FamilyMissing",
                  "check --boards Quillhaven,Brackmoor --fv {fv}",
                  "WithoutQuillhavenChipset",
                  {{"block-missing", "Quillhaven", "QuillhavenChipsetHooks", 0x34, "ChipsetHookBlock", null, null}},
                  {"Quillhaven  QuillhavenChipsetHooks  block-missing  no ChipsetHookBlock under SKU 0x34: the board "
                   "list gives Quillhaven the chipset module QuillhavenChipsetHooks",
                   "1 finding\n"}}),
    [](const auto &info) { return std::string(info.param.name); });

// Under the UEFI firmware the hooks' accesses are recorded from outside: the finding counts the
// entries that timed out and names the first, as on the other targets.
TEST(PeisimCheckSideband, UnderTheUefiFirmwareTheRecordedAccessesCountTheTimeouts) {
  peisim_run::Outcome r = peisim("check Harrowfield --target ovmf --json");
  ASSERT_EQ(r.exit, 1) << r.err;
  const Json findings = Json::parse(r.out)["findings"];
  ASSERT_EQ(briefs(findings), (std::vector<Brief>{{"sideband-timeout", "Harrowfield", "HarrowfieldChipsetHooks", null,
                                                   null, null, "EFI_DEVICE_ERROR"}}));
  EXPECT_EQ(findings[0]["message"],
            "62 of 62 sideband entries timed out: EFI_DEVICE_ERROR (LateHook; the first: entry 1, at 0x0700208c)");
}

TEST(PeisimCheckEntries, AFailedEntryPointIsAFindingOfItsModuleWithItsStatus) {
  // Harrowfield's settings with a DEPEX of TRUE, before the store.
  Json j = jsonOf("check Harrowfield --fv " + peisim_run::testVolume("ProviderBeforeStore"), 1);
  ASSERT_FALSE(j["findings"].empty());
  const Json &first = j["findings"][0];
  EXPECT_EQ(briefs(Json::array({first})),
            (std::vector<Brief>{
                {"module-failed", "Harrowfield", "HarrowfieldBoardSettings", null, null, null, "EFI_NOT_FOUND"}}));
  EXPECT_EQ(first["message"], "entry point returned EFI_NOT_FOUND");
}

// A volume without the store: nothing registers for End-of-PEI, so it never runs and no SKU HOB
// appears; check says so instead of finding nothing.
TEST(PeisimCheckEntries, ABootThatNeverReachedEndOfPeiIsAFinding) {
  Json j = jsonOf("check Harrowfield --fv " + peisim_run::testVolume("SelectorOnly"), 1);
  std::vector<Brief> endOfPei;
  for (const Json &f : j["findings"]) {
    if (f["module"] == "SkuConfigStore") {
      endOfPei.push_back(briefs(Json::array({f}))[0]);
    }
  }
  EXPECT_EQ(endOfPei,
            (std::vector<Brief>{{"boot-error", "Harrowfield", "SkuConfigStore", null, null, null, null},
                                {"hob-missing", "Harrowfield", "SkuConfigStore", null, "DefaultSkuHob", null, null},
                                {"hob-missing", "Harrowfield", "SkuConfigStore", null, "CurrentSkuHob", null, null}}));
  EXPECT_NE(j.dump().find("End-of-PEI never ran"), std::string::npos) << j.dump(2);
}

TEST(PeisimCheckEntries, ChecksEveryBoardOnceAndSaysWhichInItsRun) {
  Json j = jsonOf("check");
  std::vector<std::string> names;
  for (const BoardListEntry &b : testing_support::bootableBoards()) {
    names.push_back(b.Name);
  }
  EXPECT_EQ(j["run"]["command"], "check");
  EXPECT_EQ(j["run"]["boards"], names);
  EXPECT_EQ(jsonOf("check Dunmarrow 0x30")["run"]["boards"], Json::array({"Dunmarrow", "Harrowfield"}));
  EXPECT_EQ(peisim("check Nowhere").exit, 2);
}

}  // namespace

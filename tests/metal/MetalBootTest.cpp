// The volume's modules booted on QEMU's q35 machine by the bare-metal image, with nothing of the host
// in between, checked against the same board expectations as the host tests.
#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "fwhost/ReportFormat.h"
#include "host/SidebandSteps.h"
#include "tests/boards/Expectations.h"
#include "tests/boards/chipset/ExpectedTables.h"
#include "tests/boards/link/ExpectedTables.h"
#include "tests/boards/settings/ExpectedTables.h"
#include "tests/support/Agreement.h"
#include "tests/support/BoardList.h"
#include "tools/peisim/targets/MetalBoot.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint8_t kUnknownBoardType = 0x99;  // no board has it: the default SKU's data serves it
constexpr uint32_t kSidebandPollLimit = 100000;

// Sets only the board type; migration, consumer settings and the rest keep their defaults, and the
// tests below change just the fields they are about.
peisim::BootOptions optionsFor(uint8_t boardType) {
  peisim::BootOptions o;
  o.board = {"metal", boardType, "", {}};
  return o;
}

// Boots once per scenario; every test of a scenario reads the same report.
const peisim::MetalBoot &metalBoot(const peisim::BootOptions &o, const peisim::MetalBootOptions &m = {}) {
  // Lives for the whole test program. Adding to a std::map never moves its existing elements, so
  // the references handed out stay valid while later tests add more boots.
  static std::map<std::string, peisim::MetalBoot> boots;
  // The command line is the identity of a boot: options that give the same line share one run, so
  // an option that isn't part of the line would not lead to a boot of its own.
  std::string key = peisim::metalCommandLine(o, m);
  auto it = boots.find(key);
  if (it == boots.end()) {
    // A failed boot is stored as well, so each test of that scenario sees the same failure without
    // starting the machine again.
    it = boots.emplace(key, peisim::bootOnMetal(o, m)).first;
  }
  return it->second;
}

// Throws because the fatal GoogleTest assertions work only in functions returning void; the
// exception fails the calling test with the start of the machine's output. The returned reference
// points into the cached boot.
const peisim::BootResult &succeeded(const peisim::MetalBoot &b) {
  if (!b.result) {
    throw std::runtime_error("no bare-metal result: " + b.error + "\n" + b.run.output.substr(0, 4000));
  }
  return *b.result;
}

// A file that can't be opened gives an empty result and no error, so a caller has to notice the
// missing contents by size or by comparison.
Bytes file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

class EveryBoard : public ::testing::TestWithParam<BoardListEntry> {
 protected:
  // The default SKU's line boots as a board type no board has: the default SKU's data serves it.
  uint8_t boardType() const {
    return IsDefaultSku(GetParam()) ? kUnknownBoardType : static_cast<uint8_t>(GetParam().SkuId);
  }
  const peisim::MetalBoot &metal() const { return metalBoot(optionsFor(boardType())); }
  // A board without expectations ends the test with an exception here, so tests ask
  // hasExpectations first and skip.
  const expected::Settings &settings() const {
    const expected::Settings *s = expected::settingsOf(GetParam().Name);
    if (s == nullptr) {
      throw std::runtime_error(std::string(GetParam().Name) + " has no settings expectations");
    }
    return *s;
  }
};

TEST_P(EveryBoard, BootsToASuccessfulSummary) {
  const peisim::MetalBoot &b = metal();
  ASSERT_TRUE(b.report) << b.error << "\n" << b.run.output.substr(0, 4000);
  EXPECT_EQ(b.run.exitStatus, static_cast<int>(metal_report::ExitStatusSuccess));
  const peisim::qemu::MetalLine &summary = *b.report->first("summary");
  EXPECT_EQ(summary["result"], "ok");
  EXPECT_EQ(summary["failedModules"], "0");  // counts are decimal
  EXPECT_EQ(summary["errors"], "0");
  EXPECT_EQ(summary["modules"], std::to_string(succeeded(b).modules.size()));
  for (const host::DispatchRecord &m : succeeded(b).modules) {
    EXPECT_TRUE(m.dispatched) << m.name;
    EXPECT_EQ(m.status, EFI_SUCCESS) << m.name;
  }
}

// The default SKU's hook, then the board's (the default SKU's again on a board without one),
// set by set in order, each from the module that owns the hook.
TEST_P(EveryBoard, SelectsItsSkuAndRunsBothHooksSetBySet) {
  if (!testing_support::hasExpectations(GetParam())) {
    GTEST_SKIP() << testing_support::noExpectations(GetParam());
  }
  const peisim::BootResult &r = succeeded(metal());
  ASSERT_TRUE(r.selected);
  // For the default SKU's line this is 0x99: the selected SKU keeps the type that was booted,
  // although the default data serves it.
  EXPECT_EQ(r.selected->id, boardType());
  const char *board = IsDefaultSku(GetParam()) ? "Default" : GetParam().Name;
  std::vector<std::pair<host::PcdSet, std::string>> want;
  for (const char *hook : {"Default", board}) {
    for (const host::PcdSet &s : expected::hookSets(hook)) {
      // The owner's name is built from the hook's name, so the first sets are expected from
      // DefaultBoardSettings.
      want.push_back({s, std::string(hook) + "BoardSettings"});
    }
  }
  std::vector<std::pair<host::PcdSet, std::string>> got;
  for (const peisim::PcdSetView &s : r.pcdSets) {
    got.push_back({s.set, s.module});
  }
  // Asserted because the loop below indexes both lists with the same counter.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i], want[i]) << "set #" << i + 1 << ", token " << want[i].first.token;
  }
  // The final values: the last set of each token, or the database's own value.
  for (const auto &[token, value] : r.pcd) {
    // The database's own value is the initial byte followed by zeros up to the token's size, so a
    // four-byte token that starts at 1 is 01 00 00 00. A pointer token starts as a single zero
    // byte whatever its maximum size.
    Bytes last = {FindPcdToken(token)->InitialValue};
    if (FindPcdToken(token)->Type == PcdDatumType::Ptr) {
      last = {0};
    } else {
      last.resize(FindPcdToken(token)->MaxSize, 0);
    }
    // Walks the sets in the order they were made, so the last one for a token wins. It replaces
    // the bytes and their length together.
    for (const auto &[set, module] : want) {
      if (set.token == token) {
        last = set.bytes;
      }
    }
    EXPECT_EQ(value.value, last) << "token " << token;
  }
}

TEST_P(EveryBoard, ConsumerReceivesTheBoardsGpioAndStrapTables) {
  if (!testing_support::hasExpectations(GetParam())) {
    GTEST_SKIP() << testing_support::noExpectations(GetParam());
  }
  const expected::Settings &s = settings();
  const peisim::BootResult &r = succeeded(metal());
  // The count is asserted first because the loop indexes the received list by the expected ports,
  // and the order of the ports has to match too.
  ASSERT_EQ(r.consumer.gpioProgrammed.size(), expected::kGpioPorts.size());
  for (size_t i = 0; i < expected::kGpioPorts.size(); ++i) {
    EXPECT_EQ(r.consumer.gpioProgrammed[i].Port, expected::kGpioPorts[i]) << i;
    EXPECT_EQ(r.consumer.gpioProgrammed[i].Value, s.gpio.at(i)) << i;
  }
  // A board without straps must deliver no table at all, not an empty one. The rest of the test
  // needs a table, so it ends here.
  if (s.straps.empty()) {
    EXPECT_FALSE(r.consumer.straps);
    return;
  }
  ASSERT_TRUE(r.consumer.straps);
  ASSERT_EQ(r.consumer.straps->size(), s.straps.size());
  // Rebuilds the strap words independently from the expected fields, starting at zero, to check
  // how the consumer combined them.
  std::vector<uint32_t> words(32, 0);
  for (size_t i = 0; i < s.straps.size(); ++i) {
    const host::StrapField &f = (*r.consumer.straps)[i];
    const expected::StrapField &e = s.straps[i];
    EXPECT_EQ(std::tuple(f.word, f.offset, f.width, f.value), std::tuple(e.index, e.offset, e.width, e.value)) << i;
    // In 64 bits: a field may be the whole 32-bit word.
    auto mask = static_cast<uint32_t>(((uint64_t{1} << e.width) - 1) << e.offset);
    // Clears the field before setting it, so where two fields overlap the later one wins instead
    // of both being merged.
    words[e.index] = (words[e.index] & ~mask) | (e.value << e.offset);
  }
  EXPECT_EQ(r.consumer.strapWords, words);
}

TEST_P(EveryBoard, LinkTablesAndPublishedHobsMatchTheBoard) {
  if (!testing_support::hasExpectations(GetParam())) {
    GTEST_SKIP() << testing_support::noExpectations(GetParam());
  }
  const peisim::BootResult &r = succeeded(metal());
  if (const expected::Link *link = expected::linkOf(GetParam().Name)) {
    EXPECT_EQ(r.consumer.link.linkWide, expected::linkWideBytes(*link, false, false));
    EXPECT_EQ(r.consumer.link.perLane, expected::perLaneBytes(*link));
    EXPECT_EQ(r.consumer.link.hasOptionalHook, link->optionalHook);
  } else {
    EXPECT_FALSE(r.consumer.linkBlock);
  }
  peisim::BootOptions o = optionsFor(boardType());
  o.moduleDir = PEI_MODULE_DIR;
  peisim::BootResult host = peisim::boot(o);
  EXPECT_EQ(r.consumer.link.shortTable, host.consumer.link.shortTable);
  const size_t published = IsDefaultSku(GetParam()) ? 1 : 2;
  ASSERT_EQ(r.hobs.size(), published);
  for (const peisim::qemu::MetalLine *h : metal().report->all("hob")) {
    EXPECT_EQ(h->number("valid"), 1u) << (*h)["label"];
  }
  ASSERT_EQ(host.hobs.size(), published);
  for (size_t i = 0; i < published; ++i) {
    EXPECT_EQ(r.hobs[i].label, host.hobs[i].label);
    EXPECT_EQ(r.hobs[i].bytes.size(), host.hobs[i].bytes.size()) << r.hobs[i].label;
  }
}

INSTANTIATE_TEST_SUITE_P(Metal, EveryBoard, ::testing::ValuesIn(BoardList), testing_support::boardName);

TEST(MetalChipset, LateHookProgramsTheSataBitsAndTheLpcRegisterOnRealRegisters) {
  for (const BoardListEntry &board : testing_support::boardsWith(HasChipset)) {
    if (!testing_support::hasExpectations(board)) {
      continue;  // BoardList.EveryBoardHasExpectationsForEachOfItsModulesAndNoOthers names it
    }
    const expected::Chipset &c = *expected::chipsetOf(board.Name);
    for (uint8_t sata : {1, 2}) {
      peisim::BootOptions o = optionsFor(static_cast<uint8_t>(board.SkuId));
      o.consumer.sataByte = sata;
      const peisim::MetalBoot &b = metalBoot(o);
      ASSERT_TRUE(b.report) << board.Name << ": " << b.error;
      std::map<std::string, uint64_t> readback;
      for (const peisim::qemu::MetalLine *l : b.report->all("readback")) {
        readback[(*l)["name"]] = l->number("value");
      }
      EXPECT_EQ(readback["sata9c"] & 0xC0, sata == 1 ? 0x80u : 0x40u) << board.Name;
      EXPECT_EQ(readback["lpcb8"] & 0x30, c.full ? 0x30u : 0u) << board.Name;
      EXPECT_EQ(succeeded(b).consumer.lateHook.status, EFI_SUCCESS) << board.Name;
    }
  }
}

// The q35 sideband interface never clears its busy bit: every entry's wait gives up after its
// polls, and the hook still succeeds. The traced pass shows each wait.
TEST(MetalChipset, EverySidebandEntryTimesOutAndTheHookStillSucceeds) {
  const BoardListEntry &board = testing_support::boardNamed("Harrowfield");
  const expected::Chipset &full = *expected::chipsetOf(board.Name);
  // The rest of the test takes the first entry of the primary table, so it goes on only for a
  // board marked full.
  ASSERT_TRUE(full.full);
  peisim::MetalBootOptions traced;
  // The steps are worked out from the hook's individual accesses. Tracing is part of the boot's
  // options, so they are passed along with the board's.
  traced.traced = true;
  const peisim::BootResult &r = succeeded(metalBoot(optionsFor(static_cast<uint8_t>(board.SkuId)), traced));
  EXPECT_EQ(r.consumer.lateHook.status, EFI_SUCCESS);
  // One step per table entry: the first entry's read starts and gives up, every later entry's
  // wait for an idle interface gives up before it can start.
  std::vector<host::SidebandStep> steps =
      host::sidebandSteps(r.consumer.lateHook.accesses, r.consumer.lateHook.rootComplexBase, kSidebandPollLimit);
  // Both tables count, because the hook goes on to the next entry after each wait that gives up.
  const size_t entries = full.primary.size() + full.secondary.size();
  ASSERT_EQ(steps.size(), entries);
  EXPECT_EQ(steps.front(),
            (host::SidebandStep{true, full.primary.front().address, 6, host::SidebandStep::Result::GaveUp}));
  // Starts at 1 because only the first entry gets as far as starting a read. A default-constructed
  // step stands for an entry that started nothing.
  for (size_t i = 1; i < steps.size(); ++i) {
    EXPECT_EQ(steps[i], host::SidebandStep{}) << "entry " << i;
  }
}

// With the root-complex block's decoding off (0/31/0 register 0xF0's enable bit clear, its base
// kept), nothing answers at the sideband's registers: QEMU reads them as 0 and drops the writes,
// so each wait ends at its first poll and both operations of every entry complete. The walker's
// success branch then runs under QEMU, as the traced pass shows access by access, and the host's
// q35 model with the block off makes the same accesses. The start carries the opcode the walker
// reads back from the status register, which keeps nothing: 0.
TEST(MetalChipset, EverySidebandEntryCompletesWithTheRootComplexBlockOff) {
  const BoardListEntry &board = testing_support::boardNamed("Harrowfield");
  const expected::Chipset &full = *expected::chipsetOf(board.Name);
  peisim::BootOptions o = optionsFor(static_cast<uint8_t>(board.SkuId));
  o.rootComplexOff = true;
  o.hardware = peisim::HardwareProfile::Q35;
  o.moduleDir = PEI_MODULE_DIR;
  peisim::MetalBootOptions traced;
  traced.traced = true;
  const peisim::BootResult &r = succeeded(metalBoot(o, traced));
  EXPECT_EQ(r.consumer.lateHook.status, EFI_SUCCESS);
  EXPECT_EQ(r.consumer.lateHook.rootComplexBase, 0xFED1C000u);
  std::vector<host::SidebandStep> expected;
  for (const std::vector<expected::Entry> *table : {&full.primary, &full.secondary}) {
    for (const expected::Entry &e : *table) {
      expected.push_back({true, e.address, 0, host::SidebandStep::Result::Completed, 0});  // the read
      expected.push_back({true, e.address, 0, host::SidebandStep::Result::Completed, 0});  // the write back
    }
  }
  EXPECT_EQ(host::sidebandSteps(r.consumer.lateHook.accesses, r.consumer.lateHook.rootComplexBase, kSidebandPollLimit),
            expected);
  const peisim::BootResult host = peisim::boot(o);
  ASSERT_TRUE(host.errors.empty()) << host.errors.front().text;
  const testing_support::Agreement agreement(host, r, "qemu");
  EXPECT_EQ(agreement.first(), "") << "first disagreement";
  EXPECT_EQ(agreement.notComparable(), testing_support::kNotComparableOnQemu);
}

TEST(MetalMigration, AHeapMoveUpOrDownGivesTheSameBoardResult) {
  // The boot without a move is the reference, and it stays valid while the loop adds further boots
  // to the cache.
  const peisim::BootResult &still = succeeded(metalBoot(optionsFor(0x30)));
  for (int64_t distance : {0x100000ll, -0x100000ll}) {
    for (auto info : {peisim::PlatformInfoPoint::BeforeSelector, peisim::PlatformInfoPoint::AfterSelector}) {
      peisim::BootOptions o = optionsFor(0x30);
      o.migration = peisim::Migration{distance, "HarrowfieldBoardSettings"};
      o.platformInfo = info;
      const peisim::MetalBoot &b = metalBoot(o);
      const peisim::BootResult &moved = succeeded(b);
      EXPECT_TRUE(b.report->succeeded()) << distance;
      // Makes sure that the move took place and succeeded; without this check, an unmoved boot
      // would match the reference trivially.
      EXPECT_EQ((*b.report->first("migration"))["result"], "ok");
      ASSERT_TRUE(moved.selected);
      EXPECT_EQ(moved.selected->id, 0x30u);
      for (const auto &[token, value] : still.pcd) {
        EXPECT_EQ(moved.pcd.at(token).value, value.value) << "token " << token << " after a move by " << distance;
      }
      ASSERT_EQ(moved.hobs.size(), still.hobs.size());
      for (size_t i = 0; i < moved.hobs.size(); ++i) {
        // Sizes only: the generated SKU GUID inside a HOB ends in time-stamp bytes that change
        // from boot to boot.
        EXPECT_EQ(moved.hobs[i].bytes.size(), still.hobs[i].bytes.size());
      }
    }
  }
}

TEST(MetalFlash, AModuleThatWritesItsOwnImageFaultsAndIsNamed) {
  peisim::MetalBootOptions m;
  m.volume = PEI_TEST_VOLUME_DIR "/WithImageWriteProbe.fv";  // the shipped modules, then the probe
  const peisim::MetalBoot &b = metalBoot(optionsFor(0x30), m);
  EXPECT_EQ(b.run.exitStatus, static_cast<int>(metal_report::ExitStatusFailure));
  std::string why;
  auto report = peisim::qemu::parseMetalReport(b.run.output, &why);
  ASSERT_TRUE(report) << why;
  const peisim::qemu::MetalLine *fault = report->first("fault");
  ASSERT_NE(fault, nullptr) << b.run.output.substr(0, 2000);
  EXPECT_EQ(fault->number("vector"), 14u);    // page fault
  EXPECT_EQ(fault->number("errorCode"), 3u);  // a write to a present page
  EXPECT_EQ((*fault)["eipModule"], "ImageWriteProbe");
  EXPECT_EQ((*fault)["addressModule"], "ImageWriteProbe");
  EXPECT_EQ((*report->first("summary"))["result"], "fail");
}

// Every word the runner writes reaches the image, which echoes the scenario on its begin line; a
// word it does not take ends the boot before any module runs, with an error naming it. Which words
// and values each reader refuses is the parser's table, tested on the host
// (tests/fwhost/OptionsTest.cpp); one refusal here is the way from the command line to it.
TEST(MetalCommandLine, EveryWordReachesTheImageAndAnUnknownOneIsRefused) {
  peisim::BootOptions o = optionsFor(0x00);
  o.platformInfo = peisim::PlatformInfoPoint::AfterSelector;
  o.migration = peisim::Migration{-0x100000, "BrackmoorBoardSettings"};
  o.consumer = {5, 2, 3, 1, 2};
  peisim::MetalBootOptions traced;
  traced.traced = true;
  const peisim::MetalBoot &b = metalBoot(o, traced);
  ASSERT_TRUE(b.report) << b.error;
  const peisim::qemu::MetalLine &begin = *b.report->first("begin");
  EXPECT_EQ(begin.number("version"), metal_report::Version);
  EXPECT_EQ(
      std::vector<std::string>(begin.fields.begin() + 1, begin.fields.end()),
      (std::vector<std::string>{"0", "after", "1", "-100000", "BrackmoorBoardSettings", "5", "2", "3", "1", "2"}));

  // The bridge's own word, which the image does not take.
  const char *line = "board=0x30 extra=Probe:5c6a1f3e-7152-4b4e-9d0c-86271be4a390";
  peisim::qemu::MetalRun run = peisim::qemu::runMetal(peisim::qemu::defaultMetalImage(), line, peisim::kMetalTimeoutSeconds);
  std::string why;
  auto report = peisim::qemu::parseMetalReport(run.output, &why);
  ASSERT_TRUE(report) << why;
  EXPECT_EQ(run.exitStatus, static_cast<int>(metal_report::ExitStatusFailure));
  ASSERT_EQ(report->all("error").size(), 1u);
  EXPECT_EQ((*report->first("error"))["text"], "extra: unknown option");
  EXPECT_TRUE(report->all("module").empty());
  EXPECT_EQ((*report->first("summary"))["result"], "fail");
}

// The image carries the build's volume byte for byte, between the symbols that bound it, and no
// module file beside it.
TEST(MetalImage, EmbedsTheVolumeFileUnchanged) {
  Bytes image = file(peisim::qemu::defaultMetalImage());
  ASSERT_GT(image.size(), sizeof(Elf32_Ehdr));
  const auto *eh = reinterpret_cast<const Elf32_Ehdr *>(image.data());
  const auto *sections = reinterpret_cast<const Elf32_Shdr *>(image.data() + eh->e_shoff);
  std::map<std::string, uint32_t> symbols;
  for (int s = 0; s < eh->e_shnum; ++s) {
    if (sections[s].sh_type != SHT_SYMTAB) {
      continue;
    }
    const auto *syms = reinterpret_cast<const Elf32_Sym *>(image.data() + sections[s].sh_offset);
    const char *names = reinterpret_cast<const char *>(image.data() + sections[sections[s].sh_link].sh_offset);
    for (size_t i = 0; i < sections[s].sh_size / sizeof(Elf32_Sym); ++i) {
      symbols[names + syms[i].st_name] = syms[i].st_value;
    }
  }
  auto fileOffset = [&](uint32_t address) {
    const auto *ph = reinterpret_cast<const Elf32_Phdr *>(image.data() + eh->e_phoff);
    for (int p = 0; p < eh->e_phnum; ++p) {
      if (ph[p].p_type == PT_LOAD && address >= ph[p].p_vaddr && address < ph[p].p_vaddr + ph[p].p_filesz) {
        return ph[p].p_offset + (address - ph[p].p_vaddr);
      }
    }
    throw std::runtime_error("address outside the image's file");
  };
  ASSERT_TRUE(symbols.count("EmbeddedVolumeStart") && symbols.count("EmbeddedVolumeEnd"));
  const uint32_t start = fileOffset(symbols["EmbeddedVolumeStart"]);
  const uint32_t size = symbols["EmbeddedVolumeEnd"] - symbols["EmbeddedVolumeStart"];
  ASSERT_LE(start + size, image.size());
  EXPECT_EQ(Bytes(image.begin() + start, image.begin() + start + size), file(PEI_VOLUME_PATH));
  // The image's own ELF header is the only one in the file: no module's ELF file rides along.
  const std::string magic =
      "\x7f"
      "ELF";
  EXPECT_EQ(std::search(image.begin() + 1, image.end(), magic.begin(), magic.end()), image.end());
}

}  // namespace

namespace {

// The summary's counts are checked against the records: a report that lost every line of one
// kind (or one line) is refused, naming the count, instead of reading as a boot without them.
TEST(MetalReportCounts, ARecordDroppedFromTheReportIsAFailureNamingTheCount) {
  const peisim::MetalBoot &b = metalBoot(optionsFor(0x30));
  ASSERT_TRUE(b.report) << b.error;
  std::string why;
  ASSERT_TRUE(peisim::qemu::parseMetalReport(b.run.output, &why)) << why;
  const std::pair<const char *, const char *> cases[] = {
      {"hob", "hobs"}, {"module", "modules"}, {"sku", "skus"}, {"pcdset", "pcdsets"}, {"registered", "registered"},
  };
  for (auto [record, count] : cases) {
    for (bool everyLine : {true, false}) {
      std::istringstream in(b.run.output);
      std::string kept, line;
      bool dropped = false;
      while (std::getline(in, line)) {
        bool drop =
            line.find(std::string(metal_report::Prefix) + record + " ") != std::string::npos && (everyLine || !dropped);
        dropped = dropped || drop;
        kept += drop ? "" : line + "\n";
      }
      ASSERT_TRUE(dropped) << record;
      why.clear();
      EXPECT_FALSE(peisim::qemu::parseMetalReport(kept, &why)) << record;
      EXPECT_NE(why.find(std::string(" ") + count + " but the report has"), std::string::npos) << record << ": " << why;
    }
  }
}

}  // namespace

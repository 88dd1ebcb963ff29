// The comparison of two reports of one boot on two targets (tools/peisim/targets/Agreement.h), which the
// agreement tests and `peisim diff X@a X@b` make. A host boot stands for both reports, the second
// copied as another target's: with any one value of any class changed, the two disagree and the
// first difference names that field; a report is never compared with itself or with another of its
// own target; what one report cannot know is named, never compared.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>

#include "Guids.h"
#include "HostCpu.h"
#include "SkuHob.h"
#include "boards/chipset/Sideband.h"
#include "tools/peisim/targets/Agreement.h"
#include "tools/peisim/reports/Blocks.h"
#include "tools/peisim/targets/QemuTrace.h"

namespace {

using peisim::BootResult;

struct SelectorCase {
  const char *name;
  host::ConsumerSettings consumer;
};
// Every selector pair the link tables answer differently (a selector is tested for zero only).
const SelectorCase kSelectorCases[] = {{"Zero", {}},
                                       {"SelectB", {.selectB = 0x80}},
                                       {"SelectA", {.selectA = 0xFF}},
                                       {"SelectAB", {.selectA = 2, .selectB = 0x40}}};

// Dunmarrow has every settings block, the optional hook and a per-lane table; Harrowfield the
// chipset hooks, their accesses and sideband operations.
const BootResult &hostBoot(const std::string &board, const host::ConsumerSettings &consumer = {}) {
  // One boot serves every test of the process that asks for the same board and selectors. The key
  // is the scenario text, so anything that changes the boot has to be part of that text. std::map
  // never moves its elements, so the references handed out stay valid while later boots are added.
  static std::map<std::string, BootResult> boots;
  const std::string key = peisim::scenarioText(peisim::findBoard(board)->id, {}, {}, consumer);
  auto it = boots.find(key);
  if (it == boots.end()) {
    peisim::BootOptions o;
    o.board = *peisim::findBoard(board);
    o.moduleDir = PEI_MODULE_DIR;
    o.consumer = consumer;
    it = boots.emplace(key, peisim::boot(o)).first;
    // EXPECT and not ASSERT, which would need a function returning void. The streamed text is
    // evaluated only when the check fails, so front() is not reached with an empty list. A boot
    // with errors stays cached, so only its first caller reports them.
    EXPECT_TRUE(it->second.errors.empty()) << it->second.errors.front().text;
  }
  return it->second;
}

// The report as another target's: a copy its run tells apart.
BootResult onTarget(BootResult r, const std::string &target) {
  // The report is taken by value, so the cached boot keeps its contents. Both fields have to
  // change: with the old target or the old run the comparison is refused instead of made.
  r.target = target;
  r.run = peisim::newRun(target);
  return r;
}

// Gives "" when the two agree. The labels have to match the targets of the reports, or the text
// returned is a refusal and not a difference.
std::string firstDifference(const BootResult &host, const BootResult &other) {
  return peisim::agreementOf(host, other, "host", "qemu").first();
}

std::vector<uint8_t> &hob(BootResult &r, const std::string &label) {
  for (peisim::HobFile &h : r.hobs) {
    if (h.label == label) {
      return h.bytes;
    }
  }
  // Records the failure without leaving the function, which still owes its caller a reference; the
  // empty vector is static so that this reference outlives the call.
  ADD_FAILURE() << "no " << label;
  static std::vector<uint8_t> none;
  return none;
}

// Copied with memcpy because the offset need not be aligned for a uint32_t. The caller guarantees
// four bytes from at onwards.
uint32_t wordAt(const std::vector<uint8_t> &bytes, size_t at) {
  uint32_t w;
  std::memcpy(&w, &bytes[at], 4);
  return w;
}

// For an access of kind Cpu the address field holds the CpuEvent number, not a memory address. The
// pointer returned points into the caller's vector, and *index is written only when there is a
// match.
const host::Access *firstPushf(const std::vector<host::Access> &accesses, size_t *index) {
  for (size_t i = 0; i < accesses.size(); ++i) {
    if (accesses[i].kind == host::AccessKind::Cpu &&
        accesses[i].address == static_cast<uint32_t>(host::CpuEvent::ReadEflags)) {
      *index = i;
      return &accesses[i];
    }
  }
  return nullptr;
}

// One value changed in the other report; the change gives the field it changed.
struct Change {
  const char *name;
  const char *board;
  // Alters the report in place and returns the name the comparison should give the altered field.
  // The lambdas mostly do both with the comma operator: the assignment takes effect first, then
  // the string after the comma is the result.
  std::function<std::string(BootResult &)> change;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of Change.
void PrintTo(const Change &c, std::ostream *out) {
  *out << c.name;
}

// Each case names a board whose report holds the value it alters. Lists are named from one, so
// modules[17] is "module #18" and skus[2] is "store SKU #3"; PCDs and strap words go by their own
// index, so pcd[46] is "PCD 46" and strapWords[9] is "strap word 9".
std::vector<Change> changes() {
  using R = BootResult;
  return {
      {"Scenario", "Dunmarrow",
       [](R &r) {
         r.scenario = peisim::scenarioText(r.board.id, {}, {}, {.selectA = 0x10});
         return "scenario";
       }},
      {"BoardType", "Dunmarrow", [](R &r) { return r.board.id = 0x30, "board type"; }},
      {"ModuleCount", "Dunmarrow", [](R &r) { return r.modules.pop_back(), "module count"; }},
      {"ModuleDispatched", "Dunmarrow", [](R &r) { return r.modules[17].dispatched = false, "module #18"; }},
      {"ModuleStatus", "Dunmarrow",
       [](R &r) { return r.modules[17].status = EFI_DEVICE_ERROR, "module DunmarrowLinkTables status"; }},
      {"SelectedSku", "Dunmarrow", [](R &r) { return r.selected->id = 0x30, "selected SKU"; }},
      {"StoreSkuCount", "Dunmarrow", [](R &r) { return r.skus.pop_back(), "store SKU count"; }},
      {"StoreSkuName", "Dunmarrow", [](R &r) { return r.skus[2].name += "x", "store SKU #3"; }},
      {"StoreSkuGuid", "Dunmarrow", [](R &r) { return r.skus[2].guid.Data3 ^= 1, "store SKU #3 GUID"; }},
      {"StoreEntryCount", "Dunmarrow", [](R &r) { return r.skus[2].entries.pop_back(), "store SKU #3 entry count"; }},
      {"StoreEntryId", "Dunmarrow", [](R &r) { return ++r.skus[2].entries[0].id, "store SKU #3 entry #1"; }},
      {"StoreBlockField", "Dunmarrow",
       [](R &r) {
         // Byte 28 of the block: 8 bytes of signature and version, two entries of 8 bytes each,
         // then the 4 bytes of the port, which leaves the first byte of the value of entries[2].
         r.skus[2].entries[0].data[8 + 2 * 8 + 4] ^= 1;
         return "store SKU #3 entry #1 GpioInitBlock entries[2] value";
       }},
      {"PcdValue", "Dunmarrow", [](R &r) { return r.pcd[46].value[0] ^= 1, "PCD 46 PlatformId"; }},
      {"PcdSetCount", "Dunmarrow", [](R &r) { return r.pcdSets.pop_back(), "PCD set count"; }},
      {"PcdSetStatus", "Dunmarrow", [](R &r) { return r.pcdSets[2].set.status = EFI_INVALID_PARAMETER, "PCD set #3"; }},
      {"PcdSetBytes", "Dunmarrow", [](R &r) { return r.pcdSets[2].set.bytes[0] ^= 1, "PCD set #3"; }},
      {"PcdSetModule", "Dunmarrow", [](R &r) { return r.pcdSets[2].module = "SkuSelector", "PCD set #3"; }},
      {"GpioProgrammed", "Dunmarrow", [](R &r) { return r.consumer.gpioProgrammed[1].Value ^= 1, "GPIO #2"; }},
      {"GpioCount", "Dunmarrow",
       [](R &r) { return r.consumer.gpioProgrammed.pop_back(), "GPIO registers programmed"; }},
      {"ClockField", "Dunmarrow", [](R &r) { return r.consumer.clock->Param2 ^= 1, "consumer ClockGenBlock param2"; }},
      {"StrapField", "Dunmarrow", [](R &r) { return (*r.consumer.straps)[0].value ^= 1, "strap field #1"; }},
      {"StrapWord", "Dunmarrow", [](R &r) { return r.consumer.strapWords[9] ^= 1, "strap word 9"; }},
      {"StrapTableEnd", "Dunmarrow", [](R &r) { return r.consumer.strapTableUnterminated = true, "strap table"; }},
      {"EarlyHookStatus", "Harrowfield",
       [](R &r) { return r.consumer.earlyHook.status = EFI_DEVICE_ERROR, "EarlyHook status"; }},
      {"LateHookStatus", "Harrowfield",
       [](R &r) { return r.consumer.lateHook.status = EFI_DEVICE_ERROR, "LateHook status"; }},
      {"RootComplexBase", "Harrowfield",
       [](R &r) { return r.consumer.lateHook.rootComplexBase ^= 0x1000, "LateHook root-complex base"; }},
      {"EarlyHookAccess", "Harrowfield",
       [](R &r) { return r.consumer.earlyHook.accesses[0].value ^= 1, "EarlyHook access #1"; }},
      {"LateHookAccess", "Harrowfield",
       [](R &r) { return r.consumer.lateHook.accesses[2].address ^= 4, "LateHook access #3"; }},
      {"LateHookAccessCount", "Harrowfield",
       [](R &r) { return r.consumer.lateHook.accesses.pop_back(), "LateHook access count"; }},
      {"PushfInterruptFlag", "Harrowfield",
       [](R &r) {
         size_t i = 0;
         // The cast is sound because the vector belongs to r, which is not const. Without a PUSHF
         // the lambda returns an empty name, and the test stops there instead of comparing
         // unchanged reports.
         auto *pushf = const_cast<host::Access *>(firstPushf(r.consumer.lateHook.accesses, &i));
         return pushf != nullptr ? (pushf->value ^= EFLAGS_IF, "LateHook access #" + std::to_string(i + 1)) : "";
       }},
      {"HookOrigin", "Harrowfield",
       [](R &r) {
         // Only the phase names change, not the accesses, so every access still compares equal and
         // just its origin differs. The early hook's accesses come first in that numbering: with
         // three of them, the first difference would be origin #4.
         for (host::Hardware::Phase &p : r.phases) {
           p.name = p.name == "LateHook" ? "EarlyHook" : p.name;
         }
         return "hook access origin #" + std::to_string(r.consumer.earlyHook.accesses.size() + 1);
       }},
      {"EndOfPei", "Dunmarrow", [](R &r) { return r.endOfPei = EFI_OUT_OF_RESOURCES, "End-of-PEI status"; }},
      {"EndOfPeiNeverRan", "Dunmarrow", [](R &r) { return r.endOfPei.reset(), "End-of-PEI status"; }},
      {"Registration", "Dunmarrow", [](R &r) { return ++r.registrations[4].nextEntryId, "registration #5"; }},
      {"HobCount", "Dunmarrow", [](R &r) { return r.hobs.pop_back(), "published HOB count"; }},
      {"HobOrder", "Dunmarrow", [](R &r) { return std::swap(r.hobs[0], r.hobs[1]), "HOB #1"; }},
  };
}

class OneValueChanged : public ::testing::TestWithParam<Change> {};

TEST_P(OneValueChanged, DisagreesNamingTheField) {
  const BootResult &host = hostBoot(GetParam().board);
  BootResult other = onTarget(host, "qemu");
  // The unchanged copy has to agree first; only then can a later difference be put down to the
  // change.
  ASSERT_EQ(firstDifference(host, other), "");
  const std::string field = GetParam().change(other);
  ASSERT_FALSE(field.empty());
  // Matching up to ": host " pins the whole field name, so "module #1" would not pass for "module
  // #18".
  EXPECT_TRUE(firstDifference(host, other).starts_with(field + ": host ")) << firstDifference(host, other);
}

// The case names become part of the test names, so they have to be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Classes, OneValueChanged, ::testing::ValuesIn(changes()),
                         [](const auto &info) { return info.param.name; });

// The link operations' results in every selector case, record field by record field.
struct LinkChange {
  const char *name;
  // Works like the change of a Change, but is handed only the link results, so the same list can
  // be applied to the report of any selector case.
  std::function<std::string(host::LinkUse &)> change;
};

void PrintTo(const LinkChange &c, std::ostream *out) {
  *out << c.name;
}

// Table records are named from zero, unlike the lists above. In linkWide, byte 17 + 16 = 33 is
// byte 16 of record 1; in shortTable, byte 3 * 8 + 5 = 29 is byte 5 of record 3. The last byte of
// perLane belongs to the lanes of record 7, which holds only while the table has eight records.
const LinkChange kLinkChanges[] = {
    {"Selectors", [](host::LinkUse &l) { return l.selectB ^= 1, "link selectors"; }},
    {"OverrideStatus", [](host::LinkUse &l) { return l.overrideStatus = EFI_UNSUPPORTED, "link override status"; }},
    {"Change", [](host::LinkUse &l) { return l.changes[1].after ^= 1, "link change #2"; }},
    {"OptionalHook", [](host::LinkUse &l) { return l.optionalHookStatus = EFI_UNSUPPORTED, "OptionalHook"; }},
    {"LinkWideField", [](host::LinkUse &l) { return l.linkWide[17 + 16] ^= 1, "link-wide 1 LaneByte"; }},
    {"LinkWideOneByteShort", [](host::LinkUse &l) { return l.linkWide.pop_back(), "link-wide table bytes"; }},
    {"PerLanePresent", [](host::LinkUse &l) { return l.perLanePresent = false, "per-lane table present"; }},
    {"PerLaneField", [](host::LinkUse &l) { return l.perLane[sizeof(PerLaneRecord) + 4] ^= 1, "per-lane 1 Port"; }},
    {"PerLaneLane", [](host::LinkUse &l) { return l.perLane.back() ^= 1, "per-lane 7 lanes"; }},
    {"ShortField", [](host::LinkUse &l) { return l.shortTable[3 * 8 + 5] ^= 1, "short 3 LaneValue"; }},
};

// The four selector cases times the ten changes make 40 tests, yet within one process they need no
// more than four boots, since hostBoot keeps each.
class LinkValueChanged : public ::testing::TestWithParam<std::tuple<SelectorCase, LinkChange>> {};

TEST_P(LinkValueChanged, DisagreesNamingTheField) {
  const auto &[selectors, change] = GetParam();
  const BootResult &host = hostBoot("Dunmarrow", selectors.consumer);
  // Shows that the boot really ran with the selectors of this case; otherwise four cases could
  // test the same tables.
  ASSERT_EQ(host.consumer.link.selectA, selectors.consumer.selectA);
  // The changes index records 1 and 7 directly, so a shorter table has to stop the test before
  // they run.
  ASSERT_EQ(host.consumer.link.perLane.size(), 8 * sizeof(PerLaneRecord));
  BootResult other = onTarget(host, "qemu");
  const std::string field = change.change(other.consumer.link);
  EXPECT_TRUE(firstDifference(host, other).starts_with(field + ": host ")) << firstDifference(host, other);
}

INSTANTIATE_TEST_SUITE_P(EverySelectorCase, LinkValueChanged,
                         ::testing::Combine(::testing::ValuesIn(kSelectorCases), ::testing::ValuesIn(kLinkChanges)),
                         [](const auto &info) {
                           // Joins both names, giving for example SelectBPerLaneField.
                           return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
                         });

// Each field of a published HOB's headers, and of an entry's descriptor, by its offset.
struct HobField {
  // Counted from the first byte of the HOB, its own header included, not from the start of the SKU
  // image.
  size_t offset;
  const char *field;
};
// The HOB header with its GUID fills bytes 0 to 23, the image header bytes 24 to 91, and the entry
// descriptors of 36 bytes follow. Entry #2 therefore starts at 92 + 36 = 128. The second entry is
// used so that a wrong descriptor size or a wrong entry number would show.
const HobField kHobFields[] = {{0, "HobType"},
                               {2, "HobLength"},
                               {4, "Reserved"},
                               {8, "HOB name"},
                               {24, "Signature"},
                               {28, "Version"},
                               {32, "HobGuid"},
                               {48, "TotalSize"},
                               {52, "SkuId"},
                               {56, "SkuGuid"},
                               {72, "Name"},
                               {88, "EntryCount"},
                               {92 + 36, "entry #2 Signature"},
                               {96 + 36, "entry #2 Version"},
                               {100 + 36, "entry #2 DataGuid"},
                               {116 + 36, "entry #2 DataOffset"},
                               {124 + 36, "entry #2 Size"}};

// Each field of each block kind, by its offset in the block.
const std::map<std::string, std::vector<HobField>> kBlockFields = {
    {"GpioInitBlock",
     {{0, "signature"},
      {4, "version"},
      {8, "entries[0] port"},
      {12, "entries[0] value"},
      {8 + 8 * 3 + 5, "entries[3] value"}}},
    {"ClockGenBlock",
     {{0, "signature"},
      {4, "version"},
      {8, "param0"},
      {12, "param1"},
      {16, "param2"},
      {20, "param3"},
      {24, "clockBytes"},
      {47, "clockBytes"}}},
    {"PcdHookBlock", {{0, "signature"}, {4, "version"}, {8, "hook"}}},
    {"StrapTableBlock", {{0, "signature"}, {4, "version"}, {8, "table"}}},
    {"ChipsetHookBlock", {{0, "signature"}, {4, "version"}, {8, "earlyHook"}, {12, "lateHook"}}},
    {"LinkConfigBlock",
     {{0, "signature"},
      {4, "version"},
      {8, "overrideLinkSettings"},
      {12, "optionalHook"},
      {16, "getLinkTables"},
      {20, "getShortLinkTable"}}}};

// The label has to equal that of a HOB the board publishes, since hob() looks it up by this text.
struct PublishedHob {
  const char *board, *label;
};
void PrintTo(const PublishedHob &h, std::ostream *out) {
  *out << h.board << " " << h.label;
}
// Between them every block kind, in both HOBs.
const PublishedHob kPublishedHobs[] = {
    {"Dunmarrow", "DefaultSkuHob"}, {"Dunmarrow", "CurrentSkuHob"}, {"Harrowfield", "CurrentSkuHob"}};

class PublishedHobChanged : public ::testing::TestWithParam<PublishedHob> {
 protected:
  // The boot's published HOBs and where its images lay, and nothing else (it keeps a sweep over
  // every byte quick).
  void SetUp() override {
    const BootResult &boot = hostBoot(GetParam().board);
    // Starting from an empty result, onTarget supplies the target and the run, without which the
    // comparison would be refused. What is not copied below is equally empty in both reports, so a
    // difference can come only from the HOBs.
    host_ = onTarget(BootResult{}, "host");
    host_.board = boot.board;
    host_.scenario = boot.scenario;
    host_.images = boot.images;
    host_.moduleDir = boot.moduleDir;
    host_.hobs = boot.hobs;
  }
  const BootResult &host() const { return host_; }
  // The first difference with byte at of the other report's HOB inverted.
  std::string flipped(size_t at) const {
    // Each call starts from a fresh copy, so flips never add up.
    BootResult other = onTarget(host(), "qemu");
    // Inverting all eight bits changes the byte whatever its value was. The offset has to lie
    // within the HOB.
    hob(other, GetParam().label)[at] ^= 0xFF;
    return firstDifference(host(), other);
  }
  std::string label() const { return GetParam().label; }

 private:
  BootResult host_;
};

TEST_P(PublishedHobChanged, DisagreesNamingEachHeaderField) {
  for (const HobField &f : kHobFields) {
    EXPECT_TRUE(flipped(f.offset).starts_with(label() + " " + f.field + ": host ")) << flipped(f.offset);
  }
}

TEST_P(PublishedHobChanged, DisagreesNamingEachFieldOfEachBlock) {
  // The cast only satisfies the signature of hob(); the bytes are read here and never written.
  const std::vector<uint8_t> &bytes = hob(const_cast<BootResult &>(host()), label());
  const uint32_t entries = wordAt(bytes, 24 + offsetof(SkuHobImage, EntryCount));
  for (uint32_t i = 0; i < entries; ++i) {
    SkuHobEntry e;
    // The descriptors follow the image header back to back. For i = 1 this gives 24 + 68 + 36 =
    // 128, the offset kHobFields uses for entry #2.
    std::memcpy(&e, &bytes[24 + sizeof(SkuHobImage) + i * sizeof e], sizeof e);
    const std::string block = fmt::format("{} entry #{} {}", label(), i + 1, peisim::blockName(e.DataGuid));
    // A block kind that kBlockFields lacks makes at() throw, which fails the test; a new kind
    // cannot be passed over unnoticed.
    for (const HobField &f : kBlockFields.at(peisim::blockName(e.DataGuid))) {
      // DataOffset counts from the start of the image, so the 24 bytes of HOB header are added to
      // reach the block within the HOB.
      const std::string first = flipped(24 + e.DataOffset + f.offset);
      EXPECT_TRUE(first.starts_with(block + " " + f.field + ": host ")) << first;
    }
  }
}

// Every byte the store writes counts; the counter bytes of the SKU GUID by their form only, the
// bytes after the name's zero and after the image not at all (the store writes none of them).
TEST_P(PublishedHobChanged, DisagreesOnEveryByteTheStoreWritesAndOnNoOther) {
  const std::vector<uint8_t> &bytes = hob(const_cast<BootResult &>(host()), label());
  // The counter bytes are the last eight of the SKU GUID, at 64 to 71, just before the name at 72.
  const size_t name = 24 + offsetof(SkuHobImage, Name), counter = 24 + offsetof(SkuHobImage, SkuGuid) + 8;
  // The position of the name's terminating zero, which still counts as written. A name of ten
  // characters ends at 82, leaving 83 to 87 out of the comparison; a name that fills all 16 bytes
  // gives 88, and then no byte is left out.
  const size_t nameEnd = name + strnlen(reinterpret_cast<const char *>(&bytes[name]), sizeof(SkuHobImage::Name));
  // TotalSize measures the image without the HOB header. The HOB may run on past this point.
  const size_t written = 24 + wordAt(bytes, 24 + offsetof(SkuHobImage, TotalSize));
  ASSERT_LE(written, bytes.size());
  for (size_t at = 0; at < bytes.size(); ++at) {
    const bool unwritten = (at >= counter && at < counter + 8) || (at > nameEnd && at < name + 16) || at >= written;
    const std::string first = flipped(at);
    if (unwritten) {
      EXPECT_EQ(first, "") << "byte " << at;
    } else {
      // Only the HOB's label is required here, because the two tests above already pin the field
      // names; this sweep is about no written byte going unnoticed.
      EXPECT_TRUE(first.starts_with(label() + " ")) << "byte " << at << ": " << first;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryBlockKind, PublishedHobChanged, ::testing::ValuesIn(kPublishedHobs),
                         [](const auto &info) { return std::string(info.param.board) + info.param.label; });

TEST(AgreementOfTwoReports, AgreesOnTheSameBootOfAnotherTarget) {
  const BootResult &host = hostBoot("Harrowfield");
  const peisim::Agreement a = peisim::agreementOf(host, onTarget(host, "ovmf"), "host", "ovmf");
  EXPECT_EQ(a.first(), "");
  EXPECT_EQ(a.notComparable(), std::vector<std::string>{});
  // Agreement alone would also hold if next to nothing had been compared; the row count rules that
  // out.
  EXPECT_GT(a.matrix.rows.size(), 1000u);
  EXPECT_EQ(a.matrix.columns, (std::vector<std::string>{"host", "ovmf"}));
}

// Two reports that agree could be one report twice, or the host against itself: refused.
TEST(AgreementOfTwoReports, RefusesAReportComparedWithItselfOrWithOneOfItsOwnTarget) {
  const BootResult &host = hostBoot("Harrowfield");
  BootResult copy = host;
  copy.target = "qemu";  // a copy keeps its run
  BootResult unnamed = onTarget(host, "qemu");
  unnamed.run.clear();
  // The reference members bind directly to the temporaries that onTarget returns below. Brace
  // initialization of an aggregate extends their life to that of cases; passing them through a
  // constructor would not.
  const struct {
    const BootResult &a, &b;
    const char *targetA, *targetB, *refusal;
  } cases[] = {
      {host, host, "host", "qemu", "refused: the report of host run "},
      {host, copy, "host", "qemu", "refused: the report of host run "},
      {host, onTarget(host, "host"), "host", "host", "refused: two reports of one target, host"},
      {host, onTarget(host, "qemu"), "host", "ovmf",
       "refused: asked to compare host with ovmf, given reports of host and qemu"},
      {host, unnamed, "host", "qemu", "refused: a report that does not say which run made it"},
  };
  for (const auto &c : cases) {
    const peisim::Agreement a = peisim::agreementOf(c.a, c.b, c.targetA, c.targetB);
    // The refusal comes out where a first difference would. The first case also asks for a target
    // that neither report has, yet the shared run is what gets named, so that check has to come
    // first.
    EXPECT_TRUE(a.first().starts_with(c.refusal)) << a.first();
    // A refused comparison has no rows at all, so an empty matrix must not be read as agreement.
    EXPECT_TRUE(a.matrix.rows.empty());
  }
}

// What a target cannot know its report says; the class is then one row, not compared, and named.
TEST(AgreementOfTwoReports, NamesWhatOneReportCannotKnowAndComparesNothingOfIt) {
  const BootResult &host = hostBoot("Harrowfield");
  const struct {
    // A pointer to member lets each case clear a different flag with the same loop body.
    bool BootResult::*known;
    std::vector<std::string> rows;
    std::vector<std::string> differing;  // of the three changes, the rows that still differ
  } cases[] = {
      {&BootResult::moduleStatusesKnown, {"module statuses"}, {"LateHook access #1", "registration #4"}},
      {&BootResult::hookAccessesKnown,
       {"EarlyHook accesses", "LateHook accesses", "who made each access inside a hook", "EarlyHook sideband",
        "LateHook sideband"},
       {"module DunmarrowBoardSettings status", "registration #4"}},
      {&BootResult::registrationsKnown,
       {"what each module left in the store and the HOB list"},
       {"module DunmarrowBoardSettings status", "LateHook access #1"}},
  };
  for (const auto &c : cases) {
    BootResult other = onTarget(host, "qemu");
    // One value is then changed in each of the three classes, while the flag declares just one
    // class unknown. That class's change has to vanish from the differences and the other two have
    // to remain, which shows that the flag hides neither too little nor too much.
    other.*c.known = false;
    other.modules[3].status = EFI_DEVICE_ERROR;
    other.consumer.lateHook.accesses[0].value ^= 1;
    other.registrations[3].skuCount++;
    const peisim::Agreement a = peisim::agreementOf(host, other, "host", "qemu");
    EXPECT_EQ(a.notComparable(), c.rows);
    std::vector<std::string> differing;
    for (const peisim::Matrix::Row &r : a.matrix.rows) {
      // A row that is not comparable must not count as differing either; otherwise it would turn
      // up in this list.
      if (r.differs()) {
        differing.push_back(r.name);
      }
    }
    EXPECT_EQ(differing, c.differing) << a.first();
  }
}

// The sideband's operations are read from the hook's accesses, as on every target: the value the
// data register gave is the operation's, and the host model's own record plays no part.
TEST(AgreementOfTwoReports, ReadsTheSidebandFromTheHooksAccesses) {
  const BootResult &host = hostBoot("Harrowfield");
  BootResult other = onTarget(host, "qemu");
  // Alters only the operation the host model recorded itself, which the comparison has to ignore.
  other.consumer.lateHook.sideband[0].value ^= 1;
  EXPECT_EQ(firstDifference(host, other), "");
  std::vector<host::Access> &late = other.consumer.lateHook.accesses;
  // Bit 0 of the base value is not part of the address: a base of 0x1001 puts the registers at
  // 0x1000.
  const uint32_t data = (other.consumer.lateHook.rootComplexBase & ~1u) + SidebandDataRegister;
  auto read = std::find_if(late.begin(), late.end(), [&](const host::Access &a) {
    return a.kind == host::AccessKind::Mmio && a.direction == host::Direction::Read && a.address == data;
  });
  ASSERT_NE(read, late.end());
  // This one value shows up twice: in the access itself, and in the sideband operation worked out
  // from it. The access is listed first, hence front() above the search for the sideband row.
  read->value ^= 1;
  const std::vector<std::string> all = peisim::agreementOf(host, other, "host", "qemu").differences();
  const std::string access = fmt::format("LateHook access #{}: host ", read - late.begin() + 1);
  ASSERT_FALSE(all.empty());
  EXPECT_TRUE(all.front().starts_with(access)) << all.front();
  EXPECT_TRUE(std::any_of(all.begin(), all.end(), [](const std::string &d) {
    return d.starts_with("LateHook sideband #1: host read ");
  })) << fmt::format("{}", fmt::join(all, "\n"));
}

// A report recorded from outside (QEMU's memory-region log of an ovmf boot) holds device accesses
// only, runs merged, the link operations one step: the other report is compared in that view, so
// the hooks' accesses and what is read from them still compare, one by one.
TEST(AgreementOfTwoReports, ComparesARecordedReportAsTheRecordingSeesTheOther) {
  const BootResult &host = hostBoot("Harrowfield");
  BootResult recorded = onTarget(host, "ovmf");
  std::vector<peisim::AccessStep> steps = peisim::hostSteps(host);
  // Keeps only the steps of the two hooks and of the link operations; the accesses of everything
  // else are dropped before the report is rebuilt from them.
  std::erase_if(steps, [](const peisim::AccessStep &s) {
    return s.name != "EarlyHook" && s.name != "LateHook" && s.name != peisim::kLinkOperations;
  });
  peisim::withRecordedHooks(recorded, steps);
  // Makes sure the raw lists differ, so that the agreement below comes from the reduced view and
  // not from two equal lists.
  ASSERT_NE(host.consumer.lateHook.accesses, recorded.consumer.lateHook.accesses);  // the PUSHF, CLI, STI
  const peisim::Agreement same = peisim::agreementOf(host, recorded, "host", "ovmf");
  EXPECT_EQ(same.first(), "");
  EXPECT_EQ(same.notComparable(), std::vector<std::string>{});
  // back() needs at least one access, so an empty list has to stop the test here.
  ASSERT_FALSE(recorded.consumer.lateHook.accesses.empty());
  recorded.consumer.lateHook.accesses.back().value ^= 1;
  // The number is a position in the recorded list, after merging and without the CPU events, and
  // not one in the host's longer list.
  const std::string last = fmt::format("LateHook access #{}: host ", recorded.consumer.lateHook.accesses.size());
  EXPECT_TRUE(peisim::agreementOf(host, recorded, "host", "ovmf").first().starts_with(last))
      << peisim::agreementOf(host, recorded, "host", "ovmf").first();
}

TEST(AgreementOfTwoReports, ComparesTheStoresSkuGuidsByTheirForm) {
  const BootResult &host = hostBoot("Dunmarrow");
  BootResult other = onTarget(host, "qemu");
  for (peisim::SkuView &s : other.skus) {
    // Inverts the last byte of the GUID in every SKU, which must go unnoticed. Data3 lies outside
    // the counter bytes, which is why the StoreSkuGuid case, changing a single bit there, does
    // disagree.
    s.guid.Data4[7] ^= 0xFF;
  }
  EXPECT_EQ(firstDifference(host, other), "");
}

}  // namespace

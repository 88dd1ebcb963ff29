// peisim run as a user runs it: as a process, reading its report.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "FirmwareVolumeReader.h"
#include "Guids.h"
#include "SkuHobReader.h"
#include "StoreRecordReader.h"
#include "host/Consumer.h"
#include "host/Modules.h"
#include "host/Platform.h"
#include "host/Text.h"
#include "tests/boards/Expectations.h"
#include "tests/boards/chipset/ExpectedTables.h"
#include "tests/boards/link/ExpectedTables.h"
#include "tests/boards/settings/ExpectedTables.h"
#include "tests/peisim/PeisimRun.h"
#include "tests/support/BoardList.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Bytes = std::vector<uint8_t>;
using peisim_run::jsonOf;
using peisim_run::Outcome;
using peisim_run::peisim;
using peisim_run::TempDir;

// Turns bytes into uppercase hex in memory order, two digits each and no separators: {0x01, 0xAB}
// gives "01AB". The tests compare this string with the report's own hex fields, so case and
// spacing must match what peisim prints.
std::string hexOf(const std::vector<uint8_t> &bytes) {
  std::string s;
  // Room for two digits and the terminating NUL that snprintf writes.
  char b[3];
  for (uint8_t v : bytes) {
    std::snprintf(b, sizeof b, "%02X", v);
    s += b;
  }
  return s;
}

// Reads the file as raw bytes. A file that cannot be opened gives an empty vector rather than an
// error, so a test that compares two files must first make sure that the expected one is not
// empty.
std::vector<uint8_t> readFile(const fs::path &p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Fixture whose parameter is one entry of the board list. Both tests on it run once per bootable
// board: one holds the report against the expectation tables, the other against a boot made inside
// the test process.
class EveryBoard : public testing_support::WithExpectations<> {};

TEST_P(EveryBoard, JsonReportAgreesWithTheBoardTables) {
  const BoardListEntry &b = GetParam();
  const expected::Settings *settings = expected::settingsOf(b.Name);
  const expected::Link *link = expected::linkOf(b.Name);
  // Fatal, because link is dereferenced further down.
  ASSERT_NE(link, nullptr) << b.Name << " has no link module, which this test reads";
  Json j = jsonOf("--board " + std::string(b.Name));
  EXPECT_EQ(j["schema"], "peisim/4");
  EXPECT_EQ(j["board"]["id"], b.SkuId);
  EXPECT_EQ(j["board"]["model"], b.Model);
  // Fatal, because the fields of selectedSku are read from here on.
  ASSERT_FALSE(j["selectedSku"].is_null());
  EXPECT_EQ(j["selectedSku"]["id"], b.SkuId);
  EXPECT_TRUE(j["errors"].empty());

  // Final PCD values: the database's, then the default hook's sets, then the board's.
  std::map<uint32_t, std::vector<uint8_t>> want;
  // A database that no hook has touched, so its tokens still hold their initial values.
  host::PcdDatabase fresh;
  for (const auto &[token, t] : fresh.tokens()) {
    want[token] = t.value;
  }
  // The order matters: each assignment replaces the one before. A token that starts as 00, is set
  // to 01 by the default hook and to 03 by the board's must end as 03; with the hooks swapped, 01
  // would be expected.
  for (const char *hook : {"Default", b.Name}) {
    for (const host::PcdSet &s : expected::hookSets(hook)) {
      want[s.token] = s.bytes;
    }
  }
  // The loop below only walks the tokens that are reported, so a token missing from the report
  // shows up in this count alone.
  ASSERT_EQ(j["pcd"].size(), 76u);
  for (const Json &t : j["pcd"]) {
    EXPECT_EQ(t["bytes"], hexOf(want[t["token"].get<uint32_t>()])) << "token " << t["token"];
  }
  // Counts set operations, not distinct tokens: a token set by both hooks counts twice, although
  // only its last value survives in the final PCD values.
  EXPECT_EQ(j["pcdSets"].size(), expected::hookSets("Default").size() + expected::hookSets(b.Name).size());

  // The GPIO registers programmed, in list order.
  ASSERT_EQ(j["gpio"].size(), expected::kGpioPorts.size());
  for (size_t i = 0; i < expected::kGpioPorts.size(); ++i) {
    EXPECT_EQ(j["gpio"][i]["port"], expected::kGpioPorts[i]);
    EXPECT_EQ(j["gpio"][i]["value"], settings->gpio[i]);
  }
  // The report gives null, not an empty list, for a board without clock or strap settings; both
  // sides of each comparison are booleans.
  EXPECT_EQ(j["clock"].is_null(), settings->clock.empty());
  EXPECT_EQ(j["straps"].is_null(), settings->straps.empty());

  // Chipset hooks: one sideband read and one write per table entry; link tables handed out.
  if (const expected::Chipset *chipset = expected::chipsetOf(b.Name)) {
    // Both tables go through the late hook, and each entry costs a read and a write: 24 entries in
    // all would give 48 operations.
    size_t entries = chipset->primary.size() + chipset->secondary.size();
    EXPECT_EQ(j["chipset"]["lateHook"]["sideband"].size(), 2 * entries);
    EXPECT_EQ(j["chipset"]["lateHook"]["status"], "EFI_SUCCESS");
  } else {
    EXPECT_TRUE(j["chipset"].is_null());
  }
  EXPECT_EQ(j["link"]["linkWide"]["size"], expected::linkWideBytes(*link, false, false).size());
  EXPECT_EQ(j["link"]["short"]["size"], 64u);
  EXPECT_EQ(j["link"]["override"]["changes"].size(), 20u);

  // Both images published and valid; the current one is the board's.
  ASSERT_EQ(j["hobs"].size(), 2u);
  EXPECT_EQ(j["endOfPei"], "EFI_SUCCESS");
  EXPECT_EQ(j["hobs"][0]["hob"], "DefaultSkuHob");
  EXPECT_EQ(j["hobs"][0]["entries"].size(), 2u);
  // The HOBs come in a fixed order, the default SKU's at index 0 and the current one at index 1.
  // The other tests that index hobs rely on it too.
  const Json &current = j["hobs"][1];
  EXPECT_EQ(current["hob"], "CurrentSkuHob");
  EXPECT_EQ(current["skuId"], b.SkuId);
  // Ties the published image to the store: the current HOB must carry as many entries as the SKU
  // that was selected.
  EXPECT_EQ(current["entries"].size(), j["selectedSku"]["entries"].size());
  EXPECT_EQ(current["entries"][0]["block"], "GpioInitBlock");

  for (const Json &m : j["modules"]) {
    EXPECT_EQ(m["status"], "EFI_SUCCESS") << m["name"];
  }
  // The loop above passes over a module that is missing from the list; this count catches it.
  EXPECT_EQ(j["modules"].size(), FirmwareVolumeCount());
}

INSTANTIATE_TEST_SUITE_P(Boards, EveryBoard, ::testing::ValuesIn(testing_support::bootableBoards()),
                         testing_support::boardName);

// The same firmware booted in this process, straight on the host platform.
struct InProcessBoot {
  // The order of the members matters. The dispatcher is built on the platform and the store reads
  // records in place in the platform's heap, so the platform is declared first: it is constructed
  // before them and destroyed after them.
  host::Platform platform;
  host::Dispatcher dispatcher{platform};  // its images stay loaded while the test reads
  host::ConsumerResult consumer;
  StoreRecordReader store;  // the store's records as they stand at the end

  // Boots in stages that depend on each other: chipset registers and platform information first,
  // then the modules, the consumer, End-of-PEI, and last the store, so that its records are read
  // in their final state. The result is compared with a peisim run given nothing but --board, so
  // the values set here must match what such a run starts from.
  explicit InProcessBoot(uint8_t boardType) {
    platform.chipset().setConfig(host::kSata, 0x90, 2, 0x0080);
    platform.chipset().setConfig(host::kSecondSata, 0x90, 2, 0x0080);
    platform.producePlatformInfo(boardType);
    std::string error;
    auto volume = host::readVolumeFile(PEI_VOLUME_PATH, &error);
    // The volume is opened only if it could be read, and is moved into the dispatcher. EXPECT is
    // used throughout because googletest's ASSERT macros return from the function, which a
    // constructor does not allow.
    EXPECT_TRUE(volume && dispatcher.open(std::move(*volume), &error)) << error;
    for (const host::DispatchRecord &r : dispatcher.run()) {
      EXPECT_EQ(r.status, EFI_SUCCESS) << r.name;
    }
    consumer = host::runConsumer(platform, {});
    platform.foundation().signalEndOfPei();
    void *ppi = nullptr;
    platform.foundation().locatePpi(&SkuConfigStorePpiGuid, 0, nullptr, &ppi);
    const host::Heap &heap = platform.foundation().heap();
    // Opens the store over the heap memory itself, with the PPI found above as the starting point.
    EXPECT_EQ(store.Open(StoreMemory::InPlace(heap.base(), heap.capacity()), static_cast<SkuConfigStorePpi *>(ppi)),
              EFI_SUCCESS);
  }
};

// Runs the firmware twice, once in a peisim process and once here, and compares the two. This
// reaches details that the expectation tables of the test above are not asked for, such as the
// GUIDs, the layout of the HOBs and the order of the hardware accesses.
TEST_P(EveryBoard, JsonReportAgreesWithWhatTheModulesDoOnTheHostPlatform) {
  const BoardListEntry &b = GetParam();
  Json j = jsonOf("--board " + std::string(b.Name));
  // The board type handed to the platform is a single byte, and the SKU id of the board list is
  // used as that byte.
  InProcessBoot here(static_cast<uint8_t>(b.SkuId));

  // The store: every SKU with its made-up GUID, and every entry in order.
  ASSERT_EQ(j["store"]["skus"].size(), here.store.SkuCount());
  // Counts the SKUs as the store visits them, so that each is compared with the report's SKU at
  // the same position. The sizes were found equal above, which keeps the index in range.
  size_t index = 0;
  EXPECT_EQ(here.store.ForEachSku([&](const StoreSkuView &sku) {
    const Json &js = j["store"]["skus"][index++];
    EXPECT_EQ(js["id"], sku.SkuId);
    EXPECT_EQ(js["guid"], host::formatGuid(sku.SkuGuid));
    size_t e = 0;
    here.store.ForEachEntry(sku, [&](const StoreEntryView &entry) {
      EXPECT_EQ(js["entries"][e]["entryId"], entry.EntryId);
      EXPECT_EQ(js["entries"][e]["size"], entry.Size);
      ++e;
    });
    // After the visit e is the number of entries in the store, so an entry that only the report
    // has is caught here.
    EXPECT_EQ(js["entries"].size(), e);
  }),
            EFI_SUCCESS);
  StoreSkuView current{};
  ASSERT_EQ(here.store.CurrentSku(&current), EFI_SUCCESS);
  EXPECT_EQ(j["selectedSku"]["id"], current.SkuId);

  // Final PCD values.
  for (const Json &t : j["pcd"]) {
    EXPECT_EQ(t["bytes"], hexOf(here.platform.pcd().token(t["token"].get<uint32_t>()).value)) << t["token"];
  }

  // Every hardware access of the hooks, in order.
  auto accessesOf = [](const host::HookRun &run) {
    // This lambda and the next bring both sides to one form, an array of [kind, address, width,
    // value, is-write] for each access. An I/O read becomes ["io", address, width, value, false].
    // Comparing the two arrays then checks the number, the order and the contents of the accesses
    // at once.
    Json all = Json::array();
    for (const host::Access &a : run.accesses) {
      const char *kind = a.kind == host::AccessKind::Io ? "io" : a.kind == host::AccessKind::Mmio ? "mmio" : "cpu";
      // Processor events carry the event in the address field and no width.
      all.push_back({kind, a.address, a.width, a.value, a.direction == host::Direction::Write});
    }
    return all;
  };
  auto reported = [](const Json &accesses) {
    Json all = Json::array();
    for (const Json &a : accesses) {
      if (a["kind"] == "cpu") {
        // The report names processor events while the host platform numbers them in the address
        // field, so the names are turned back into numbers: readEflags is 1, disableInterrupts 2
        // and any other name 3. The width is filled in as 0 to match the other side.
        uint32_t event = a["event"] == "readEflags" ? 1 : a["event"] == "disableInterrupts" ? 2 : 3;
        all.push_back({"cpu", event, 0, a["value"], a["direction"] == "write"});
      } else {
        all.push_back({a["kind"], a["address"], a["width"], a["value"], a["direction"] == "write"});
      }
    }
    return all;
  };
  // A board without a chipset block ran no chipset hooks, and its report must then say null
  // instead of giving empty lists.
  if (here.consumer.chipsetBlock) {
    EXPECT_EQ(reported(j["chipset"]["earlyHook"]["accesses"]), accessesOf(here.consumer.earlyHook));
    EXPECT_EQ(reported(j["chipset"]["lateHook"]["accesses"]), accessesOf(here.consumer.lateHook));
  } else {
    EXPECT_TRUE(j["chipset"].is_null());
  }
  EXPECT_EQ(j["link"]["linkWide"]["size"], here.consumer.link.linkWide.size());
  // The report splits the table into records written as hex; the first one must be the first 17
  // bytes of the table, which makes 34 digits.
  EXPECT_EQ(j["link"]["linkWide"]["records"][0],
            hexOf(Bytes(here.consumer.link.linkWide.begin(), here.consumer.link.linkWide.begin() + 17)));

  // The published images: same layout, and the same bytes wherever no address is carried.
  for (const auto &[label, guid] :
       {std::pair{"DefaultSkuHob", DefaultSkuHobGuid}, std::pair{"CurrentSkuHob", CurrentSkuHobGuid}}) {
    // Looks the HOB up by its GUID; exactly one may have been published, as hobs[0] is taken to be
    // the image.
    auto hobs = here.platform.foundation().guidHobs(guid);
    ASSERT_EQ(hobs.size(), 1u) << label;
    SkuHobReader reader;
    ASSERT_EQ(reader.Open(hobs[0], hobs[0]->Header.HobLength), EFI_SUCCESS);
    // The label is a plain character pointer, so it is wrapped in a string to be compared by its
    // text and not by its address.
    const Json &jh = j["hobs"][std::string(label) == "DefaultSkuHob" ? 0 : 1];
    EXPECT_EQ(jh["totalSize"], reader.Header().TotalSize);
    EXPECT_EQ(jh["skuGuid"], host::formatGuid(reader.Header().SkuGuid));
    ASSERT_EQ(jh["entries"].size(), reader.EntryCount());
    for (uint32_t i = 0; i < reader.EntryCount(); ++i) {
      SkuHobEntryView e{};
      reader.GetEntry(i, &e);
      EXPECT_EQ(jh["entries"][i]["dataOffset"], e.DataOffset);
      std::string block = jh["entries"][i]["block"];
      // Only these two blocks are compared byte for byte. Addresses carried in a block can differ
      // between two processes, so for the other blocks only the name is read and the offset
      // compared.
      if (block == "GpioInitBlock" || block == "ClockGenBlock") {
        EXPECT_EQ(jh["entries"][i]["data"], hexOf(Bytes(e.Data, e.Data + e.Size))) << block;
      }
    }
  }
}

// Looks for single facts in the text report instead of comparing all of it, so a failure names the
// missing fact. The runs of spaces inside a fragment are part of the match.
TEST(PeisimText, TheTextReportHoldsTheSameFacts) {
  Outcome r = peisim("--board Stonegarden");
  ASSERT_EQ(r.exit, 0) << r.err;
  for (const char *fact :
       {"peisim: Stonegarden (board type 0x32, model R4730SG)", "Selected: SKU 0x00000032", "\"R4730SG \"",
        "StonegardenBoardSettings", "port 0x0530 <- 0x23fff037", "word  9 = 0x0014060c", "no ClockGenBlock",
        "sideband: 48 operations, 0 failed", "OptionalHook: absent (null)", "CurrentSkuHob"}) {
    EXPECT_NE(r.out.find(fact), std::string::npos) << fact;
  }
  // Each module with where its image lay, from the image area on.
  EXPECT_TRUE(
      std::regex_search(r.out, std::regex("\n  SkuConfigStore {17}0x50000000-0x5000[0-9a-f]{4}  EFI_SUCCESS\n")))
      << r.out;
  // In the pattern, {20} repeats the space before it. Names are padded to one column: the 11
  // letters of SkuSelector and 20 spaces make 31 characters, as do the 14 of SkuConfigStore and 17
  // spaces above.
  EXPECT_TRUE(
      std::regex_search(r.out, std::regex("\n  SkuSelector {20}0x500[0-9a-f]{5}-0x500[0-9a-f]{5}  EFI_SUCCESS\n")))
      << r.out;
  Outcome traced = peisim("--board Stonegarden --trace");
  EXPECT_NE(traced.out.find("Hardware accesses"), std::string::npos);
  EXPECT_NE(traced.out.find("io   read  0x00000538 w32 0x807e3005"), std::string::npos);
}

// A round trip: a boot writes its HOBs to files, decode reads them back, and both must describe
// them with the same JSON.
TEST(PeisimHobs, WrittenHobsDecodeToWhatTheReportShowed) {
  TempDir dir;
  Json boot = jsonOf("--board Quillhaven --hob-dir " + dir.path().string());
  fs::path def = dir.path() / "DefaultSkuHob.bin", cur = dir.path() / "CurrentSkuHob.bin";
  ASSERT_TRUE(fs::exists(def));
  ASSERT_TRUE(fs::exists(cur));
  Json decoded = jsonOf("decode " + def.string() + " " + cur.string());
  ASSERT_EQ(decoded["files"].size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    Json d = decoded["files"][i];
    // Only decode reports a file name, so it is dropped before the comparison. Everything else has
    // to be equal, which also requires decode to keep the order of its arguments: default first,
    // current second, as in the boot report.
    d.erase("file");
    EXPECT_EQ(d, boot["hobs"][i]);
  }
  Outcome text = peisim("decode " + cur.string());
  EXPECT_EQ(text.exit, 0);
  EXPECT_NE(text.out.find("SKU 0x00000034"), std::string::npos);
}

// One plain boot gives the reference files. Each row of options then moves memory at another
// point, delivers the platform information later, or both, and has to write the same bytes, so the
// published images may not depend on where memory lay or on when the selection ran.
TEST(PeisimHobs, AMigrationAtAnyPointGivesTheSameHobs) {
  TempDir base;
  ASSERT_EQ(peisim("--board Harrowfield --hob-dir " + base.path().string()).exit, 0);
  const auto wantDefault = readFile(base.path() / "DefaultSkuHob.bin");
  const auto wantCurrent = readFile(base.path() / "CurrentSkuHob.bin");
  // readFile gives an empty vector for a missing file. Without this check, a reference that was
  // not written would equal an output that was not written either.
  ASSERT_FALSE(wantCurrent.empty());
  for (const char *options :
       {"--migrate 0x100000 --migrate-after SkuConfigStore",
        "--migrate 0x100000 --migrate-direction down --migrate-after HarrowfieldBoardSettings",
        "--migrate 0x200000 --migrate-after HarrowfieldChipsetHooks",
        "--migrate 0x100000 --migrate-direction down --migrate-after SkuSelector",
        "--migrate 0x100000 --migrate-after SkuConfigStore --platform-info after", "--platform-info after",
        // The selector started before the move and dispatches after it.
        "--migrate 0x100000 --migrate-after SkuSelector --platform-info after"}) {
    // A fresh directory for each row, so that files left by the row before cannot pass for this
    // row's output.
    TempDir dir;
    Outcome r = peisim(std::string("--board Harrowfield ") + options + " --hob-dir " + dir.path().string());
    ASSERT_EQ(r.exit, 0) << options << "\n" << r.err;
    EXPECT_EQ(readFile(dir.path() / "DefaultSkuHob.bin"), wantDefault) << options;
    EXPECT_EQ(readFile(dir.path() / "CurrentSkuHob.bin"), wantCurrent) << options;
  }
}

TEST(PeisimMatrix, AllBoardsAsColumnsAndDiffOnlyWhatDiffers) {
  Json all = jsonOf("--all");
  ASSERT_EQ(all["boards"].size(), testing_support::bootableBoards().size());
  // Without this flag the loop would pass even if the row were missing or had another label.
  bool sawToken10 = false;
  for (const Json &row : all["rows"]) {
    if (row["row"] == "PCD 10 u32") {
      sawToken10 = true;
      EXPECT_EQ(row["values"]["Harrowfield"], "0x1");
      EXPECT_EQ(row["values"]["Brackmoor"], "0x3");
    }
  }
  EXPECT_TRUE(sawToken10);

  Json diff = jsonOf("diff Harrowfield Quillhaven", 1);  // as diff(1): 1 when they differ
  std::set<std::string> rows;
  for (const Json &row : diff["rows"]) {
    rows.insert(row["row"]);
    // A diff lists only rows whose values differ, so a row with equal values is an error, whatever
    // its label.
    EXPECT_NE(row["values"]["Harrowfield"], row["values"]["Quillhaven"]) << row["row"];
  }
  for (const char *r : {"PCD 1 BoardName string", "PCD 2 ModelString string", "PCD 6 BoardSku u16", "PCD 7 u16",
                        "PCD 10 u32", "PCD 46 PlatformId string", "PCD 75 OemTableId u64"}) {
    EXPECT_TRUE(rows.count(r)) << r;
  }
  // The opposite check: a token that has the same value on both boards must be left out of the
  // diff.
  EXPECT_FALSE(rows.count("PCD 74 OemId u64"));
  // The second board is given by its id rather than by name. With nothing to tell the two apart
  // the status is 0 and the text says so.
  Outcome same = peisim("diff SilverbrookendK 0x35");
  EXPECT_EQ(same.exit, 0);
  EXPECT_NE(same.out.find("no differences"), std::string::npos);
}

// Every bad input ends with its documented status and a message naming it; nothing aborts.
// "{t}" in the arguments and messages stands for a fresh directory that the row's setup fills.
struct ErrorCase {
  // Also becomes the end of the test's name, where googletest accepts only letters, digits and
  // underscores.
  const char *name;
  std::string args;
  // In the table, 2 goes with a command line that is refused, 1 with a file or a boot that fails,
  // and 0 with the two odd names that must still decode.
  int exit;
  std::string message;                                    // a piece of standard error, or of standard output for JSON
  std::function<void(const fs::path &)> setup = nullptr;  // lays down what the arguments name
  std::string report = "";                                // a piece of the report that must still be printed
  bool json = false;                                      // standard output must parse as JSON and hold the message
};
// googletest finds this overload through the argument's type and prints the case's name in its
// messages in place of the bytes of the struct.
void PrintTo(const ErrorCase &c, std::ostream *out) {
  *out << c.name;
}

// Replaces each "{t}" with dir. The search goes on behind the inserted text, so a directory that
// itself contained "{t}" would not be expanded again. With dir "/tmp/x", "{t}/a {t}" is first
// changed at 0, then searched from 6 on, and the second match is found at 9.
std::string replaced(std::string text, const std::string &dir) {
  for (size_t at = text.find("{t}"); at != std::string::npos; at = text.find("{t}", at + dir.size())) {
    text.replace(at, 3, dir);
  }
  return text;
}

// Binary mode writes the text unchanged: "hi\n" makes a file of exactly three bytes, which is why
// the NotAVolume case expects offset 0x3.
void writeText(const fs::path &p, const std::string &text) {
  std::ofstream(p, std::ios::binary) << text;
}

// A published HOB whose SKU name holds bytes that are not UTF-8.
void oddlyNamedHob(const fs::path &to) {
  // Starts from a HOB that a real boot wrote, so that all but the name is well formed. The
  // directory goes away on return and only the changed copy at to remains.
  TempDir hobs;
  ASSERT_EQ(peisim("--hob-dir " + hobs.path().string()).exit, 0);
  auto bytes = readFile(hobs.path() / "CurrentSkuHob.bin");
  // Five bytes with the terminating NUL, which sizeof counts and the copy below includes, so the
  // name ends after the Z even if the old one was longer.
  const char name[] = "Q\xFF\xFEZ";
  // The image starts behind the 24 bytes of HOB header and GUID, and the name lies 0x30 into the
  // image, so it is byte 72 of the file.
  std::memcpy(&bytes[24 + 0x30], name, sizeof name);
  std::ofstream(to, std::ios::binary)
      .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The built volume with one byte flipped, or cut to size bytes.
void damagedVolume(const fs::path &to, size_t flip, size_t size = SIZE_MAX) {
  // The flip comes before the cut, so flip has to be an offset within the complete volume, even if
  // that byte is then cut away.
  std::vector<uint8_t> bytes = readFile(PEI_VOLUME_PATH);
  bytes[flip] ^= 0x01;
  // Taking the smaller size means the volume can shrink but not grow. The default of SIZE_MAX
  // therefore keeps its full length, where a plain resize to that value would throw.
  bytes.resize(std::min(size, bytes.size()));
  std::ofstream(to, std::ios::binary)
      .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class PeisimErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(PeisimErrors, ExitWithTheDocumentedStatusAndAClearMessage) {
  const ErrorCase &c = GetParam();
  TempDir dir;
  // The files must be in place before peisim starts. The same directory replaces "{t}" in the
  // arguments and in the expected message, so a path in the message is checked in full.
  if (c.setup) {
    c.setup(dir.path());
  }
  Outcome r = peisim(replaced(c.args, dir.path().string()));
  EXPECT_EQ(r.exit, c.exit) << r.err;
  // Errors go to standard error, but the JSON cases are runs that succeed and have their expected
  // text in the report itself.
  const std::string &where = c.json ? r.out : r.err;
  EXPECT_NE(where.find(replaced(c.message, dir.path().string())), std::string::npos) << where;
  if (c.json) {
    EXPECT_TRUE(Json::accept(r.out));
  }
  EXPECT_NE(r.out.find(c.report), std::string::npos) << r.out;
}

const std::string kLongName(300, 'm');

// The messages are literal pieces of the output. In the two cases with odd names the raw strings
// hold a doubled backslash, because the report writes a bad byte as \xFF and JSON escapes that
// backslash once more.
INSTANTIATE_TEST_SUITE_P(
    Cases, PeisimErrors,
    ::testing::Values(
        ErrorCase{"UnknownName", "--board Nowhere", 2, "unknown board 'Nowhere' (known: Brackmoor (0x00)"},
        ErrorCase{"UnknownId", "--board 0x12", 2, "unknown board '0x12'"},
        ErrorCase{"ByteTooLarge", "--sata-byte 300", 2, "--sata-byte needs a byte value"},
        ErrorCase{"BadDirection", "--migrate 0x100000 --migrate-direction sideways", 2,
                  "--migrate-direction needs one of up, down, not 'sideways'\nRun with --help for more information."},
        ErrorCase{"BadDistance", "--migrate lots", 2, "--migrate needs a positive byte distance"},
        ErrorCase{"MigrateAfterUnknown", "--migrate 0x100000 --migrate-after Nothing", 2,
                  "--migrate-after names Nothing"},
        ErrorCase{"DecodeMissingFile", "decode /nonexistent/file.bin", 1, "/nonexistent/file.bin: cannot open file"},
        // A directory where a file belongs.
        ErrorCase{"DecodeDirectory", "decode {t}", 1, "{t}: is a directory, not a file"},
        ErrorCase{"VolumeDirectory", "--fv {t}", 1, "cannot read firmware volume {t}: not a regular file"},
        // Bytes that are not UTF-8 reach the JSON as \xHH.
        ErrorCase{"SkuNameNotUtf8", "decode {t}/odd.bin --json", 0, R"("name": "Q\\xFF\\xFEZ")",
                  [](const fs::path &t) { oddlyNamedHob(t / "odd.bin"); }, "", true},
        ErrorCase{"FileNameNotUtf8", "decode {t}/hob-\xE9.bin --json", 0, R"(hob-\\xE9.bin")",
                  [](const fs::path &t) { oddlyNamedHob(t / "hob-\xE9.bin"); }, "", true},
        // A damaged volume is refused with the offset and what is wrong; nothing is dispatched.
        ErrorCase{"VolumeChecksum", "--fv {t}/bad.fv", 1,
                  "firmware volume {t}/bad.fv refused at offset 0x32: volume header checksum does not sum to 0; "
                  "nothing was dispatched",
                  [](const fs::path &t) { damagedVolume(t / "bad.fv", 0x32); }},
        ErrorCase{"VolumeCutShort", "--fv {t}/cut.fv", 1,
                  "firmware volume {t}/cut.fv refused at offset 0x5800: volume is cut short",
                  [](const fs::path &t) { damagedVolume(t / "cut.fv", 0x100, 0x5800); }},
        ErrorCase{"NotAVolume", "--fv {t}/text.fv", 1,
                  "firmware volume {t}/text.fv refused at offset 0x3: shorter than a volume header",
                  [](const fs::path &t) { writeText(t / "text.fv", "hi\n"); }},
        // Modules load from the volume; their ELF files are only read by size.
        ErrorCase{"ModuleDirForABoot", "--module-dir {t}", 2,
                  "--module-dir does not apply to a boot (it applies to size; a boot loads its modules from the "
                  "volume)"},
        // A device is refused before it is opened; files too large for a HOB without being read whole.
        ErrorCase{"DecodeEndlessFile", "decode /dev/zero", 1, "/dev/zero: not a regular file"},
        ErrorCase{"DecodeHugeFile", "decode {t}/huge.bin", 1, "{t}/huge.bin: larger than the largest HOB",
                  [](const fs::path &t) {
                    // The file has to exist before it can be resized. It is then stretched to 4
                    // GiB without writing any data; the constant is 64 bits wide because the shift
                    // by 32 would not fit a 32-bit int.
                    std::ofstream(t / "huge.bin").close();
                    fs::resize_file(t / "huge.bin", uint64_t{1} << 32);
                  }},
        // What the option parser refuses, in plain words, and the hint.
        ErrorCase{"UnknownOption", "--bogus", 2, "unknown option --bogus\nRun with --help for more information."},
        ErrorCase{"BadValue", "--platform-info sideways", 2,
                  "--platform-info needs one of before, after, not 'sideways'\nRun"},
        ErrorCase{"MissingValue", "--board", 2, "--board needs a value\nRun with --help"},
        ErrorCase{"DiffNeedsTwo", "diff Harrowfield", 2,
                  "diff needs two boards, not 1 (diff A B, for example diff Stonegarden Quillhaven)\nRun with --help"},
        ErrorCase{"DecodeWithoutFile", "decode", 2,
                  "decode needs the HOB files to decode (decode FILE...)\nRun with --help"},
        ErrorCase{"BadTimeout", "--timeout soon", 2, "--timeout needs 0 (no limit) or 0.000001 to 1000000 seconds"},
        // Options that only place a migration need one.
        ErrorCase{"MigrateAfterWithoutMigrate", "--migrate-after SkuConfigStore", 2,
                  "--migrate-after places a memory migration: it needs --migrate"},
        // An entry point that never returns ends the boot; the report is still printed.
        // A module that writes to its own image, which is read-only while it runs, ends the boot.
        ErrorCase{"ModuleWritesItsImage", "--fv " PEI_TEST_VOLUME_DIR "/WithImageWriteProbe.fv", 1,
                  ", in the image area (images are read-only while they run) (in ImageWriteProbe); the boot was ended",
                  nullptr, "ImageWriteProbe                0x"},
        ErrorCase{"ModuleNeverReturns", "--fv " PEI_TEST_VOLUME_DIR "/Hang.fv --timeout 0.3", 1,
                  "module HangProbe: entry point did not return within 0.3 s (stuck in HangProbe); the boot was ended",
                  nullptr, "SkuConfigStore                 0x50000000-"}),
    [](const auto &info) { return std::string(info.param.name); });

class PeisimModules : public ::testing::Test {
 protected:
  // googletest builds a new fixture for each test, so each gets an empty directory that is removed
  // when the test ends.
  TempDir dir_;
};

// The offset, in the volume, of the image section's data of the file named module.
uint32_t imageOffset(const std::vector<uint8_t> &volume, const std::string &module) {
  // Walks the files of the volume until one has the wanted name and an image section, and returns
  // where that section's data starts, past the section header. If none matches, the test is marked
  // as failed and 0 is returned, so the caller still runs on.
  FirmwareVolumeReader reader;
  EXPECT_EQ(reader.Open(volume.data(), static_cast<uint32_t>(volume.size())), EFI_SUCCESS);
  FvFileView file{};
  for (bool more = reader.FirstFile(&file); more; more = reader.NextFile(&file)) {
    char name[64];
    reader.UiName(file, name, sizeof name);
    FvSectionView section{};
    if (module == name && reader.ImageSection(file, &section)) {
      return section.Offset + section.HeaderSize;
    }
  }
  ADD_FAILURE() << module << " not in the volume";
  return 0;
}

// A sound volume whose image the loader refuses: that module is named with the offset and the
// reason, and the others are dispatched.
TEST_F(PeisimModules, AnImageTheLoaderRefusesIsNamedWithItsOffset) {
  std::vector<uint8_t> volume = readFile(PEI_VOLUME_PATH);
  const uint32_t at = imageOffset(volume, "SkuSelector");
  // The machine field follows the two signature bytes and is stored low byte first. IA-32 is
  // 0x014C, so the byte changed is 0x4C; inverted it is 0xB3 and the field reads 0x01B3. The
  // volume stays valid and only the loader objects.
  volume[at + 2] ^= 0xFF;  // the TE header's machine (the file has no data checksum)
  const fs::path fv = dir_.path() / "volume.fv";
  std::ofstream(fv, std::ios::binary)
      .write(reinterpret_cast<const char *>(volume.data()), static_cast<std::streamsize>(volume.size()));
  Outcome r = peisim("--fv " + fv.string() + " --json");
  EXPECT_EQ(r.exit, 1);
  // The offset counts from the start of the volume and points at the field itself, hence at + 2,
  // printed in hex with a 0x prefix.
  const std::string error =
      fmt::format("module SkuSelector: image refused at offset {:#x}: machine is not IA-32 (0x014C)", at + 2);
  EXPECT_NE(r.err.find(error), std::string::npos) << r.err;
  Json j = Json::parse(r.out);
  for (const Json &m : j["modules"]) {
    // Refusing one image makes the status 1 but does not stop the boot: the other modules must
    // still be dispatched, and the JSON report must still be complete enough to parse.
    EXPECT_EQ(m["dispatched"], m["name"] != "SkuSelector") << m["name"];
  }
}

TEST_F(PeisimModules, AFailingEntryPointIsNamedWithItsStatus) {
  // Harrowfield's settings with a DEPEX of TRUE, before the store.
  Outcome r = peisim("--fv " PEI_TEST_VOLUME_DIR "/ProviderBeforeStore.fv");
  EXPECT_NE(r.exit, 0);
  EXPECT_NE(r.err.find("module HarrowfieldBoardSettings failed: EFI_NOT_FOUND"), std::string::npos) << r.err;
}

TEST_F(PeisimModules, AFailingNotificationIsReportedLikeAFailingEntryPoint) {
  // With the platform information after the selector, the selection runs in its notification; without
  // the default settings there is no default hook, and the notification returns EFI_NOT_FOUND.
  Outcome r = peisim("--fv " PEI_TEST_VOLUME_DIR "/NoDefaultSettings.fv --platform-info after --json");
  EXPECT_EQ(r.exit, 1);
  Json j = Json::parse(r.out);
  // Nor does End-of-PEI publish the default SKU's HOB, which the bare-metal image reports the same way.
  EXPECT_EQ(j["errors"], Json::array({"notification of SkuSelector on PlatformInfoPpi failed: "
                                      "EFI_NOT_FOUND",
                                      "End-of-PEI published no DefaultSkuHob"}));
  // The entry points themselves all succeeded, the selector's included, since it failed later in
  // its notification. The failure is therefore visible in the errors and the exit status, not in
  // the modules' status.
  for (const Json &m : j["modules"]) {
    EXPECT_EQ(m["status"], "EFI_SUCCESS") << m["name"];
  }
  // No --board is given, so the board named in front of the message is the one peisim takes by
  // default.
  EXPECT_NE(r.err.find("Harrowfield: notification of SkuSelector on PlatformInfoPpi failed"), std::string::npos)
      << r.err;
}

TEST_F(PeisimModules, EndOfPeiIsNotRunWhenTheStoreNeverRan) {
  // The selector waits for SkuConfigStorePpi, which nothing in this volume installs, so its
  // dependency is not met and it stays undispatched.
  const std::string fv = PEI_TEST_VOLUME_DIR "/SelectorOnly.fv";
  Outcome text = peisim("--fv " + fv);
  EXPECT_NE(text.out.find("  End-of-PEI: not run\n  none\n"), std::string::npos) << text.out;
  EXPECT_NE(text.err.find("module SkuSelector not dispatched: DEPEX SkuConfigStorePpi"), std::string::npos) << text.err;
  Outcome json = peisim("--fv " + fv + " --json");
  // Null says that End-of-PEI was not run at all, which a status, even a failing one, could not
  // express.
  EXPECT_TRUE(Json::parse(json.out)["endOfPei"].is_null());
  EXPECT_EQ(Json::parse(json.out)["modules"][0]["depex"], "SkuConfigStorePpi");
}

TEST_F(PeisimModules, AMalformedHobFileIsNamedWithWhatAndWhere) {
  TempDir hobs;
  ASSERT_EQ(peisim("--hob-dir " + hobs.path().string()).exit, 0);
  auto bytes = readFile(hobs.path() / "CurrentSkuHob.bin");
  // Byte 24 is the first one behind the HOB header and GUID, so the signature now reads "XSKH".
  // The message must give 24 as well, an offset in the file and not in the image.
  bytes[24] = 'X';  // the image signature
  fs::path bad = hobs.path() / "bad.bin";
  std::ofstream(bad, std::ios::binary)
      .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  Outcome r = peisim("decode " + bad.string());
  EXPECT_NE(r.exit, 0);
  EXPECT_NE(r.err.find(bad.string() + ": malformed SKU HOB: image signature is not \"MSKH\" (at byte offset 24)"),
            std::string::npos)
      << r.err;
}

TEST(PeisimBoards, ListBoardsShowsTheBoardListInOrder) {
  Json listed = jsonOf("--list-boards");
  const std::vector<BoardListEntry> boards = testing_support::bootableBoards();
  ASSERT_EQ(listed["boards"].size(), boards.size());
  for (size_t i = 0; i < boards.size(); ++i) {
    const Json &l = listed["boards"][i];
    EXPECT_EQ(l["name"], boards[i].Name);
    EXPECT_EQ(l["id"], boards[i].SkuId);
    EXPECT_EQ(l["model"], boards[i].Model);
    std::vector<std::string> families;
    // The families are reported in this fixed order, so the expected names are collected in the
    // same order.
    for (auto [family, name] :
         {std::pair{HasSettings, "settings"}, std::pair{HasChipset, "chipset"}, std::pair{HasLink, "link"}}) {
      // Families is a set of bits: an entry with only the settings and link bits gives
      // ["settings", "link"].
      if ((boards[i].Families & family) != 0) {
        families.push_back(name);
      }
    }
    EXPECT_EQ(l["families"], families) << boards[i].Name;
  }
  Outcome text = peisim("--list-boards");
  EXPECT_EQ(text.exit, 0);
  EXPECT_NE(text.out.find("Harrowfield        0x30       R4730HF        settings, chipset, link"), std::string::npos)
      << text.out;
}

TEST(PeisimHelp, ListsEveryOption) {
  Outcome r = peisim("--help");
  EXPECT_EQ(r.exit, 0);
  // Each word is looked up on its own so that a failure names the one the help text lacks.
  for (const char *option :
       {"--board", "--platform-info", "--migrate", "--migrate-direction", "--migrate-after", "--early-byte",
        "--sata-byte", "--sata2-byte", "--select-a", "--select-b", "--trace", "--hob-dir", "--json", "--all",
        "--list-boards", "--module-dir", "--fv", "diff", "decode"}) {
    EXPECT_NE(r.out.find(option), std::string::npos) << option;
  }
  for (const char *option : {"check", "--trace-filter", "--block", "--boards", "--rows"}) {
    EXPECT_NE(r.out.find(option), std::string::npos) << option;
  }
}

}  // namespace

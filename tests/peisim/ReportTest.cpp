// What the reports say beyond the boot itself: how they were made, names, blocks field by field,
// who made each access, and a diff and matrix that hold every value whole.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "PcdTokens.h"
#include "tests/boards/Expectations.h"
#include "tests/boards/chipset/ExpectedTables.h"
#include "tests/boards/link/ExpectedTables.h"
#include "tests/boards/settings/ExpectedTables.h"
#include "tests/peisim/PeisimRun.h"
#include "tests/support/BoardList.h"
#include "tools/peisim/reports/Blocks.h"
#include "tools/peisim/reports/JsonWriter.h"

namespace {

namespace fs = std::filesystem;
using peisim_run::Json;
using peisim_run::jsonOf;
using peisim_run::Outcome;
using peisim_run::peisim;
using peisim_run::TempDir;

// Zero comes out as "0", since %#x puts 0x only before nonzero values; 0x8000 comes out as
// "0x8000". The longest result is ten characters, so the 16-byte buffer holds any input.
std::string hex32(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%#x", v);
  return b;
}

// A HOB block whose only difference is its own module's name, at the same offset in each board's
// own module, is no difference: diff leaves it out; the matrix still shows both values.
TEST(PeisimDiff, LeavesOutHobRowsThatDifferOnlyInEachBoardsOwnModule) {
  // Keying the rows by name lets the checks below ask for presence with count(). Two rows of one
  // name would collapse into the later one.
  auto rowsOf = [](const Json &j) {
    std::map<std::string, Json> rows;
    for (const Json &r : j["rows"]) {
      rows[r["row"]] = r["values"];
    }
    return rows;
  };
  auto diff = rowsOf(jsonOf("diff Silverbrookend SilverbrookendS --rows CurrentSkuHob", 1));
  // The first count is zero because the hook's text differs only by module name. The SKU row must
  // stay, which shows that the filter drops that one kind of difference and not the whole HOB.
  EXPECT_EQ(diff.count("CurrentSkuHob PcdHookBlock"), 0u);
  EXPECT_EQ(diff.count("CurrentSkuHob SKU"), 1u);
  ASSERT_EQ(diff.count("CurrentSkuHob StrapTableBlock"), 1u);  // its entries carry each board's SKU byte
  auto all = rowsOf(jsonOf("--all --boards Silverbrookend,SilverbrookendS --rows 'CurrentSkuHob PcdHookBlock'"));
  // This has to be an ASSERT: the operator[] below would insert a null for a missing row, and
  // get<std::string>() on it would throw instead of failing with a message.
  ASSERT_EQ(all.count("CurrentSkuHob PcdHookBlock"), 1u);
  const Json &hook = all["CurrentSkuHob PcdHookBlock"];
  // The text up to "+0x" pins the full module name. "Hook SilverbrookendBoardSettings" cannot
  // match the other board's value, where an S follows Silverbrookend. The offset's digits are left
  // open.
  EXPECT_NE(hook["Silverbrookend"].get<std::string>().find("Hook SilverbrookendBoardSettings+0x"), std::string::npos);
  EXPECT_NE(hook["SilverbrookendS"].get<std::string>().find("Hook SilverbrookendSBoardSettings+0x"), std::string::npos);
}

TEST(PeisimDiff, ShowsTheSidebandEntriesThatDifferByAddressWithBothValues) {
  Json diff = jsonOf("diff Stonegarden Quillhaven", 1);
  std::map<std::string, Json> rows;
  for (const Json &row : diff["rows"]) {
    rows[row["row"]] = row["values"];
  }
  // The value each board writes back: what the model read (0) under the entry's mask, then its bits.
  auto written = [](const expected::Chipset &c) {
    // Later entries overwrite earlier ones, so an address listed twice keeps its last value, and
    // one in both tables keeps that of the secondary table. An orValue of 0x8000 gives "0x0 ->
    // 0x8000".
    std::map<uint32_t, std::string> out;
    for (const auto *table : {&c.primary, &c.secondary}) {
      for (const expected::Entry &e : *table) {
        out[e.address] = "0x0 -> " + hex32(e.orValue);
      }
    }
    return out;
  };
  // The results of chipsetOf are dereferenced at once, so both boards named here must have chipset
  // tables.
  auto sg = written(*expected::chipsetOf("Stonegarden")), qh = written(*expected::chipsetOf("Quillhaven"));
  // The union of both boards' addresses is walked, so an entry that only one board has is visited
  // too. Walking one board's map alone would miss those of the other.
  std::set<uint32_t> addresses;
  for (const auto *m : {&sg, &qh}) {
    for (const auto &[address, value] : *m) {
      addresses.insert(address);
    }
  }
  size_t differing = 0;
  for (uint32_t address : addresses) {
    char name[64];
    std::snprintf(name, sizeof name, "LateHook sideband 0x%08x", address);
    // A board without the address counts as "-", which is also what its cell must hold in the
    // diff. The count() test comes before operator[] so that the lookup does not add an empty
    // entry to the map.
    std::string a = sg.count(address) ? sg[address] : "-", b = qh.count(address) ? qh[address] : "-";
    if (a == b) {
      // Equal values must leave no row at all. Checking this direction too catches a diff that
      // lists everything.
      EXPECT_FALSE(rows.count(name)) << name;
      continue;
    }
    ++differing;
    ASSERT_TRUE(rows.count(name)) << name;
    EXPECT_EQ(rows[name], (Json{{"Stonegarden", a}, {"Quillhaven", b}})) << name;
  }
  // Without a lower bound the loop could pass on two boards whose tables are nearly the same and
  // prove little.
  EXPECT_GT(differing, 30u);
  Outcome text = peisim("diff Stonegarden Quillhaven");
  EXPECT_EQ(text.exit, 1);
  // The " +" parts absorb the column padding, and the newlines at both ends make the match cover a
  // whole line. The values follow the order of the command line: Stonegarden's 0x8000, then
  // Quillhaven's 0x809800.
  EXPECT_TRUE(
      std::regex_search(text.out, std::regex("\nLateHook sideband 0xea002488 +0x0 -> 0x8000 +0x0 -> 0x809800\n")))
      << text.out;
}

// Every value of the JSON matrix stands whole in the text: in its row when it fits the column, else
// under its row's number after the table (whitespace and the "; " between a block's lines aside).
TEST(PeisimMatrixText, NoValueIsCut) {
  // Both sides of a comparison go through this, so that line breaks and indentation cannot matter:
  // "a; b" and "  a\n  b\n" both become "ab".
  auto squeezed = [](std::string s) {
    s.erase(std::remove_if(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\n' || c == ';'; }), s.end());
    return s;
  };
  for (const char *args : {"--all", "diff Stonegarden Quillhaven", "diff Brackmoor Dunmarrow"}) {
    Outcome json = peisim(std::string(args) + " --json");
    Outcome text = peisim(args);
    // accept() only tests the syntax, so broken output fails here with the arguments named, before
    // parse() would throw on it.
    ASSERT_TRUE(Json::accept(json.out)) << args;
    Json m = Json::parse(json.out);
    std::map<std::string, std::string> detail;  // row name -> the text of its entry after the table
    std::istringstream lines(text.out);
    std::string current;
    for (std::string line; std::getline(lines, line);) {
      std::string name;
      // A heading such as "[3] name" opens an entry, and the lines indented by two spaces after it
      // are collected under that name. Any other line, a blank one included, closes the entry, so
      // that indented text elsewhere in the report is not credited to a row.
      if (RE2::FullMatch(line, R"(\[\d+\] (.*))", &name)) {
        current = name;
      } else if (!current.empty() && line.starts_with("  ")) {
        detail[current] += line + "\n";
      } else {
        current.clear();
      }
    }
    size_t cells = 0;
    for (const Json &row : m["rows"]) {
      const std::string name = row["row"];
      // The row's line in each run of board columns.
      std::string tableLine;
      // The two spaces after the name keep a row from matching a longer name that starts the same
      // way. The boards can be spread over several tables, so each line found is appended and the
      // search goes on one character later. With the newline before a row at 100 and the next at
      // 150, substr takes the 49 characters from 101.
      for (size_t line = text.out.find("\n" + name + "  "); line != std::string::npos;
           line = text.out.find("\n" + name + "  ", line + 1)) {
        tableLine += text.out.substr(line + 1, text.out.find('\n', line + 1) - line - 1) + "  ";
      }
      ASSERT_FALSE(tableLine.empty()) << args << ": row " << name;
      for (const auto &[board, value] : row["values"].items()) {
        const std::string v = value;
        ++cells;
        // A value of up to 20 bytes has to stand in the table itself, with two spaces on either
        // side, so "0x1" is not found inside "0x10". A value of 21 bytes or more has to have an
        // entry after the table.
        if (v.size() <= 20) {
          EXPECT_NE((tableLine + "  ").find("  " + v + "  "), std::string::npos)
              << args << ": " << name << " " << board;
        } else {
          ASSERT_TRUE(detail.count(name)) << args << ": " << name;
          EXPECT_NE(squeezed(detail[name]).find(squeezed(v)), std::string::npos)
              << args << ": " << name << " " << board;
        }
      }
    }
    EXPECT_GT(cells, 0u) << args;
  }
}

TEST(PeisimMatrixText, BoardsAndRowsChooseWhatIsShown) {
  // Both choices ignore case: "brackmoor" comes back as "Brackmoor", and '^gpio port' finds the
  // rows that begin with "GPIO port". The boards keep the order in which they were asked for.
  Json m = jsonOf("--all --boards Quillhaven,brackmoor --rows '^gpio port'");
  EXPECT_EQ(m["boards"], Json::array({"Quillhaven", "Brackmoor"}));
  ASSERT_EQ(m["rows"].size(), expected::kGpioPorts.size());
  for (size_t i = 0; i < m["rows"].size(); ++i) {
    char row[32];
    // The width of 6 counts the 0x, so port 0x52c is written 0x052c, as the row names have it.
    std::snprintf(row, sizeof row, "GPIO port %#06x", expected::kGpioPorts[i]);
    EXPECT_EQ(m["rows"][i]["row"], row);
    // Ten characters are 0x and eight hex digits: a register value is shown at full width, leading
    // zeros included.
    EXPECT_EQ(m["rows"][i]["values"]["Quillhaven"].get<std::string>().size(), 10u);
  }
  // Rows that agree leave nothing to show: a diff of them exits 0.
  Outcome same = peisim("diff Stonegarden Quillhaven --rows '^GPIO port 0x052c$'");
  EXPECT_EQ(same.exit, 0) << same.err;
  EXPECT_NE(same.out.find("no differences"), std::string::npos);
  // A lone parenthesis is not a valid regular expression. That and an unknown board name both exit
  // with 2, which keeps them apart from the 1 of a diff that found differences.
  EXPECT_EQ(peisim("--all --rows '('").exit, 2);
  EXPECT_EQ(peisim("--all --boards Quillhaven,Nowhere").exit, 2);
}

TEST(PeisimNames, TokensCarryTheNamesOfTheDeclarationAndSkusTheirBoard) {
  Json j = jsonOf("--board Quillhaven");
  for (const Json &t : j["pcd"]) {
    // The result is used without a null test, so each token in the report must be one that
    // FindPcdToken knows. A known token without a name has to appear as JSON null, not as an empty
    // string.
    const PcdTokenInfo *info = FindPcdToken(t["token"]);
    EXPECT_EQ(t["name"], info->Name != nullptr ? Json(info->Name) : Json(nullptr)) << t["token"];
  }
  for (const Json &s : j["pcdSets"]) {
    const PcdTokenInfo *info = FindPcdToken(s["token"]);
    EXPECT_EQ(s["name"], info->Name != nullptr ? Json(info->Name) : Json(nullptr));
  }
  EXPECT_EQ(j["selectedSku"]["board"], "Quillhaven");
  std::string quillhavenGuid;  // made up from the time-stamp counter, so taken from the report
  for (const Json &s : j["store"]["skus"]) {
    // The owner stays empty when no board has this SKU's id, and the report must then show an
    // empty board as well. If several entries shared an id, the last one in BoardList would win.
    std::string owner;
    for (const BoardListEntry &b : BoardList) {
      owner = b.SkuId == s["id"] ? b.Name : owner;
    }
    EXPECT_EQ(s["board"], owner) << s["id"];
    quillhavenGuid = owner == "Quillhaven" ? s["guid"].get<std::string>() : quillhavenGuid;
  }
  // rfind with position 0 can only match at the start, so this tests the prefix alone and leaves
  // the rest of the GUID open.
  EXPECT_EQ(quillhavenGuid.rfind("d765d283-8692-", 0), 0u) << quillhavenGuid;  // the store's made-up form
  EXPECT_EQ(j["hobs"][0]["board"], "Default");
  EXPECT_EQ(j["hobs"][1]["board"], "Quillhaven");
  Outcome text = peisim("--board Quillhaven");
  // The GUID taken from the JSON run is looked for in this separate text run, so the two boots
  // have to make up the same one. The piece for token 7 has blanks where the name would be, which
  // is how a nameless token is printed.
  for (const std::string &piece : std::vector<std::string>{
           "   46 PlatformId      string \"PLATFQHN\"", "   73 SataDescription string", "    7                 u16",
           "Selected: SKU 0x00000034 \"\"  " + quillhavenGuid + "  Quillhaven\n", "a5a5-a5a5a5a5a5a5  Default\n"}) {
    EXPECT_NE(text.out.find(piece), std::string::npos) << piece;
  }
}

class EveryBoardBlocks : public testing_support::WithExpectations<> {};

// The blocks the consumer receives, field by field, against the board tables.
TEST_P(EveryBoardBlocks, FieldByFieldAgreeWithTheBoardTables) {
  const BoardListEntry &b = GetParam();
  const expected::Settings *settings = expected::settingsOf(b.Name);
  const expected::Link *link = expected::linkOf(b.Name);
  // The pointer serves only as this check: the link section of the report is read without further
  // tests below, so a board without a link module should stop here with a clear message.
  ASSERT_NE(link, nullptr) << b.Name << " has no link module, which this test reads";
  Json j = jsonOf("--board " + std::string(b.Name));
  const Json &blocks = j["blocks"];
  const std::string name = b.Name;
  // Only the module of a code address is compared; its offset is not checked in this test.
  auto module = [&](const Json &code) { return code["module"].get<std::string>(); };

  const Json &gpio = blocks["GpioInitBlock"];
  EXPECT_EQ(gpio["skuId"], b.SkuId);
  EXPECT_EQ(gpio["board"], name);
  EXPECT_EQ(gpio["fields"]["signature"], "PGPO");
  EXPECT_EQ(gpio["fields"]["terminated"], true);
  ASSERT_EQ(gpio["fields"]["entries"].size(), expected::kGpioPorts.size());
  for (size_t i = 0; i < expected::kGpioPorts.size(); ++i) {
    EXPECT_EQ(gpio["fields"]["entries"][i], (Json{{"port", expected::kGpioPorts[i]}, {"value", settings->gpio[i]}}));
  }
  // The block must be null exactly when the board table has no clock data, so a block too many
  // fails just like a missing one.
  EXPECT_EQ(blocks["ClockGenBlock"].is_null(), settings->clock.empty());
  if (!settings->clock.empty()) {
    // This is a copy because the two header fields are erased from it. What is left must equal the
    // report's own clock section, so a field present on one side only fails.
    Json clock = blocks["ClockGenBlock"]["fields"];
    EXPECT_EQ(clock["signature"], "PCLK");
    clock.erase("signature");
    clock.erase("version");
    EXPECT_EQ(clock, j["clock"]);
  }
  EXPECT_EQ(module(blocks["PcdHookBlock"]["fields"]["hook"]), name + "BoardSettings");

  ASSERT_FALSE(settings->straps.empty()) << "every board has a strap table";
  const Json &straps = blocks["StrapTableBlock"]["fields"];
  EXPECT_EQ(module(straps["table"]), name + "BoardSettings");
  EXPECT_EQ(straps["terminated"], true);
  ASSERT_EQ(straps["entries"].size(), settings->straps.size());
  for (size_t i = 0; i < settings->straps.size(); ++i) {
    const expected::StrapField &f = settings->straps[i];
    // An entry holds only the low byte of the SKU id, hence the mask: an id of 0x134 would be
    // stored as 0x34.
    EXPECT_EQ(straps["entries"][i], (Json{{"skuId", b.SkuId & 0xFF},
                                          {"word", f.index},
                                          {"bitOffset", f.offset},
                                          {"bitWidth", f.width},
                                          {"value", f.value}}));
  }
  EXPECT_EQ(straps["words"], j["straps"]["words"]);

  if ((b.Families & HasChipset) != 0) {
    const Json &hooks = blocks["ChipsetHookBlock"]["fields"];
    EXPECT_EQ(module(hooks["earlyHook"]), name + "ChipsetHooks");
    EXPECT_EQ(module(hooks["lateHook"]), name + "ChipsetHooks");
  } else {
    // A board outside the chipset family must report the block as null, not leave hooks from
    // elsewhere in it.
    EXPECT_TRUE(blocks["ChipsetHookBlock"].is_null());
  }
  const Json &ops = blocks["LinkConfigBlock"]["fields"];
  for (const char *op : {"overrideLinkSettings", "getLinkTables", "getShortLinkTable"}) {
    EXPECT_EQ(module(ops[op]), name + "LinkTables") << op;
  }
  EXPECT_EQ(ops["optionalHook"].is_null(), j["link"]["optionalHook"].is_null());

  // Link records with named fields say what the record bytes say.
  for (const char *table : {"linkWide", "short"}) {
    const Json &t = j["link"][table];
    ASSERT_EQ(t["decoded"].size(), t["records"].size()) << table;
    for (size_t i = 0; i < t["records"].size(); ++i) {
      // A record is a string of hex digits, two to a byte, so character 6 is the start of byte 3.
      // The socket is byte 0 and the port byte 3 in both tables. The lane value is bytes 4 to 7 in
      // a short record and bytes 12 to 15 in a linkWide one, where bytes 4 to 11 are fixed4 and
      // byte 16 is laneByte. A linkWide record therefore needs at least 34 digits.
      const std::string r = t["records"][i];
      const Json &d = t["decoded"][i];
      EXPECT_EQ(d["socket"], std::stoul(r.substr(0, 2), nullptr, 16));
      EXPECT_EQ(d["port"], std::stoul(r.substr(6, 2), nullptr, 16));
      EXPECT_EQ(d["laneValue"], std::string(table) == "short" ? r.substr(8, 8) : r.substr(24, 8));
      if (std::string(table) == "linkWide") {
        EXPECT_EQ(d["fixed4"], r.substr(8, 16));
        EXPECT_EQ(d["laneByte"], std::stoul(r.substr(32, 2), nullptr, 16));
      }
    }
  }
  // The current-SKU HOB carries the same blocks with the same fields.
  for (const Json &e : j["hobs"][1]["entries"]) {
    // Entry 1 is the current SKU's HOB; entry 0 is the default one. The walk starts from the HOB's
    // entries, so it checks those that are there and does not require every block to be present.
    EXPECT_EQ(e["fields"], blocks[e["block"].get<std::string>()]["fields"]) << e["block"];
  }
}

INSTANTIATE_TEST_SUITE_P(Boards, EveryBoardBlocks, ::testing::ValuesIn(testing_support::bootableBoards()),
                         testing_support::boardName);

TEST(PeisimBlocks, DecodeShowsEveryBlockOfWrittenHobsFieldByField) {
  TempDir dir;
  // The order matters: this boot writes the HOB files, and decode then reads one of them back. The
  // JSON of the same boot supplies the code addresses expected in the decoded text.
  Json boot = jsonOf("--board Harrowfield --hob-dir " + dir.path().string());
  Outcome text = peisim("decode " + (dir.path() / "CurrentSkuHob.bin").string());
  ASSERT_EQ(text.exit, 0) << text.err;
  const Json &blocks = boot["blocks"];
  // Builds an address as the text prints it, so module X with offset 672 gives "X+0x2a0". The
  // offset is read as uint32_t to suit the %x conversion.
  auto code = [](const Json &c) {
    char offset[16];
    std::snprintf(offset, sizeof offset, "%#x", c["offset"].get<uint32_t>());
    return c["module"].get<std::string>() + "+" + offset;
  };
  // The pieces include the indentation, and some also the line ends, so they check the layout
  // along with the values. The last one asks only for the OptionalHook label, whatever follows it.
  for (const std::string &piece :
       {std::string(
            "GpioInitBlock    offset  248, 168 bytes\n        Signature PGPO  Version 1  11 registers, then the "
            "end marker\n        0x0500=0x"),
        "Hook " + code(blocks["PcdHookBlock"]["fields"]["hook"]),
        "Table " + code(blocks["StrapTableBlock"]["fields"]["table"]) + ": ", std::string("        word  9 [1:0]"),
        "        EarlyHook " + code(blocks["ChipsetHookBlock"]["fields"]["earlyHook"]) + "\n",
        "        LateHook " + code(blocks["ChipsetHookBlock"]["fields"]["lateHook"]) + "\n",
        "        GetLinkTables " + code(blocks["LinkConfigBlock"]["fields"]["getLinkTables"]) + "\n",
        std::string("        OptionalHook ")}) {
    EXPECT_NE(text.out.find(piece), std::string::npos) << piece << "\n" << text.out;
  }
  // An ellipsis would mean that a field had been shortened.
  EXPECT_EQ(text.out.find("..."), std::string::npos);
}

TEST(PeisimBlocks, BlockOptionPrintsOnlyThatBlock) {
  Json full = jsonOf("--board Brackmoor");
  Json one = jsonOf("--board Brackmoor --block clockgenblock");
  // The single block must be the same object as in the full report, with its name added. The name
  // is matched without regard to case, while the run's options repeat it as it was typed.
  Json want = full["blocks"]["ClockGenBlock"];
  want["block"] = "ClockGenBlock";
  EXPECT_EQ(one["block"], want);
  EXPECT_EQ(one["run"]["options"]["block"], "clockgenblock");
  // A block that exists but that this board lacks gives null. Only a name that belongs to no block
  // is a usage error, as the last case shows.
  EXPECT_TRUE(jsonOf("--board Brackmoor --block ChipsetHookBlock")["block"].is_null());
  Outcome text = peisim("--board Brackmoor --block StrapTableBlock");
  EXPECT_NE(text.out.find("  StrapTableBlock   #6 of SKU 0x00000000 (Brackmoor), 12 bytes\n    Signature PSTP"),
            std::string::npos)
      << text.out;
  EXPECT_EQ(text.out.find("GpioInitBlock"), std::string::npos);
  Outcome bad = peisim("--block Nothing");
  EXPECT_EQ(bad.exit, 2);
  EXPECT_NE(bad.err.find("--block names no block: 'Nothing'"), std::string::npos);
}

// Takes its argument by value, so the trace entry of the caller stays whole. With the two origin
// fields gone, the entry can be compared directly with those in a hook's own access list, which do
// not carry them.
Json withoutOrigin(Json a) {
  a.erase("module");
  a.erase("hook");
  return a;
}

// Each access carries its number in its step (as diff's "LateHook access #N" counts), a run of
// polls its length in words, a configuration access the function and register it names.
TEST(PeisimTrace, AccessesAreNumberedCountedInWordsAndConfigurationAddressesDecoded) {
  const std::string args = "--board Harrowfield --trace --hardware q35";
  const Json late = jsonOf(args)["chipset"]["lateHook"]["accesses"];
  // The checks below reach access #19, and the lists count from 0 while the report counts from 1,
  // so index 12 is #13.
  ASSERT_GE(late.size(), 19u);
  ASSERT_EQ(late[12]["count"], 6000000);  // access #13, the first wait that gives up
  Outcome text = peisim(args);
  // In 0x800fa090 the bits above the 12-bit register 0x090 are 0xfa, which is device 0x1f and
  // function 2. In 0x8000f8b8, written to port 0xcf8, bit 31 enables the access, 0xf8 is device
  // 0x1f and function 0, and 0xb8 is the register.
  for (const char *line : {
           "  HarrowfieldChipsetHooks LateHook   #13   mmio read  0xfed1e338 w8 0x01  \u00d7 6,000,000 polls\n",
           "  HarrowfieldChipsetHooks LateHook   #1    mmio read  0x800fa090 w16 0x0080  00:1f.2 reg 0x90\n",
           "  HarrowfieldChipsetHooks LateHook   #19   io   write 0x00000cf8 w32 0x8000f8b8  00:1f.0 reg 0xb8\n",
       }) {
    EXPECT_NE(text.out.find(line), std::string::npos) << line;
  }
  // With the symbol files beside peisim, a hook's address names its function.
  EXPECT_NE(text.out.find("\n    LateHook HarrowfieldChipsetHooks:LateHookFull+0x0\n"), std::string::npos);
}

// Function names come from the symbol files; without them an address stays module and offset.
TEST(PeisimTrace, CodeAddressesNameTheirFunctionWhereTheSymbolFileIsThere) {
  // The offset comes from a real boot, so the test does not depend on where the build places the
  // function. Adding 2 moves the address past the function's start, and the result has to keep
  // that distance as +0x2.
  const Json late = jsonOf("--board Harrowfield")["blocks"]["ChipsetHookBlock"]["fields"]["lateHook"];
  const std::string text =
      fmt::format("LateHook {}+{:#x}, then", late["module"].get<std::string>(), late["offset"].get<uint32_t>() + 2);
  // The image addresses need not be those of the boot, because the text gives its offset relative
  // to the module.
  const std::vector<peisim::BootResult::Image> images = {{"HarrowfieldChipsetHooks", 0x50000000, 0x50010000}};
  EXPECT_EQ(peisim::CodeMap(images, PEI_MODULE_DIR).withFunctionNames(text),
            "LateHook HarrowfieldChipsetHooks:LateHookFull+0x2, then");
  EXPECT_EQ(peisim::CodeMap(images, "/nonexistent").withFunctionNames(text), text);
  EXPECT_EQ(peisim::CodeMap({}, PEI_MODULE_DIR).withFunctionNames(text), text);  // no such module loaded
}

TEST(PeisimTrace, EveryAccessSaysWhichModuleAndHookMadeIt) {
  Json j = jsonOf("--board Stonegarden --trace");
  const Json &trace = j["trace"];
  // These start as arrays and not as null, so that a hook without accesses still compares equal to
  // an empty list.
  Json early = Json::array(), late = Json::array(), consumer = Json::array();
  for (const Json &a : trace) {
    ASSERT_TRUE(a["module"].is_string()) << a;
    if (a["hook"] == "EarlyHook") {
      EXPECT_EQ(a["module"], "StonegardenChipsetHooks");
      early.push_back(withoutOrigin(a));
    } else if (a["hook"] == "LateHook") {
      EXPECT_EQ(a["module"], "StonegardenChipsetHooks");
      late.push_back(withoutOrigin(a));
    } else {
      EXPECT_TRUE(a["hook"].is_null()) << a;
      EXPECT_EQ(a["module"], "consumer");
      // The consumer's writes are reduced to port and value, the form of the report's gpio list,
      // so the two can be compared as wholes, order included.
      consumer.push_back({{"port", a["address"]}, {"value", a["value"]}});
    }
  }
  // The hooks' own accesses, in order, and the GPIO list the consumer programmed: nothing else.
  EXPECT_EQ(early, j["chipset"]["earlyHook"]["accesses"]);
  EXPECT_EQ(late, j["chipset"]["lateHook"]["accesses"]);
  EXPECT_EQ(consumer, j["gpio"]);
  Outcome text = peisim("--board Stonegarden --trace");
  // Numbering starts again for each origin: the early hook and the consumer both have a #1 in the
  // same trace.
  EXPECT_NE(text.out.find("\n  StonegardenChipsetHooks EarlyHook  #1    io   read  0x00000538 w32 0x807e3005\n"),
            std::string::npos);
  EXPECT_NE(text.out.find("\n  consumer                           #1    io   write 0x00000500 w32 0xbf2ff9ff\n"),
            std::string::npos);
}

// Pairs a filter as typed on the command line with a predicate that says the same in code. The
// test applies the predicate to the full trace to get what the filter should leave.
struct FilterCase {
  const char *name;
  std::string filters;
  std::function<bool(const Json &)> keeps;
};
// GoogleTest finds this by its name and argument types and uses it to show the parameter. Without
// it, a failure would print the struct's raw bytes.
void PrintTo(const FilterCase &c, std::ostream *out) {
  *out << c.name;
}

class PeisimTraceFilter : public ::testing::TestWithParam<FilterCase> {};

TEST_P(PeisimTraceFilter, ShowsExactlyTheAccessesThatMatch) {
  // Being static, the unfiltered trace is made once per test process and shared by the cases in
  // it. No case may depend on changing it.
  static const Json all = jsonOf("--board Quillhaven --trace")["trace"];
  Json want = Json::array();
  for (const Json &a : all) {
    if (GetParam().keeps(a)) {
      want.push_back(a);
    }
  }
  // A filter that matches nothing would agree with an empty trace and prove nothing, so each case
  // must keep at least one access.
  ASSERT_FALSE(want.empty());
  Json j = jsonOf("--board Quillhaven " + GetParam().filters);
  EXPECT_EQ(j["trace"], want);
  Outcome text = peisim("--board Quillhaven " + GetParam().filters);
  EXPECT_NE(text.out.find("Hardware accesses (" + std::to_string(want.size()) + " of " + std::to_string(all.size())),
            std::string::npos);
}

// Both bounds are inclusive, so a single address is a range with equal ends. The kind is tested
// first, which leaves cpu accesses out of an address filter before any address is compared.
bool inside(const Json &a, uint32_t first, uint32_t last) {
  return a["kind"] != "cpu" && a["address"] >= first && a["address"] <= last;
}

// Values joined by a comma widen a filter, while separate --trace-filter options must all hold.
// The module key takes a hook's name as well as a module's, in any case. An address may be
// decimal: 1336 is 0x538. The TwoKinds predicate relies on cpu, io and mmio being the only kinds.
INSTANTIATE_TEST_SUITE_P(
    Filters, PeisimTraceFilter,
    ::testing::Values(
        FilterCase{"Kind", "--trace-filter kind=io", [](const Json &a) { return a["kind"] == "io"; }},
        FilterCase{"TwoKinds", "--trace-filter kind=cpu,io", [](const Json &a) { return a["kind"] != "mmio"; }},
        FilterCase{"AddressRange", "--trace-filter address=0xfed1e330-0xfed1e333",
                   [](const Json &a) { return inside(a, 0xFED1E330, 0xFED1E333); }},
        FilterCase{"OneAddress", "--trace-filter address=1336", [](const Json &a) { return inside(a, 1336, 1336); }},
        FilterCase{"Hook", "--trace-filter module=latehook", [](const Json &a) { return a["hook"] == "LateHook"; }},
        FilterCase{"Consumer", "--trace-filter module=consumer",
                   [](const Json &a) { return a["module"] == "consumer"; }},
        FilterCase{"KindAndModule", "--trace-filter kind=io --trace-filter module=QuillhavenChipsetHooks",
                   [](const Json &a) { return a["kind"] == "io" && a["module"] == "QuillhavenChipsetHooks"; }}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(PeisimTraceFilterErrors, AFilterOfAnotherFormIsAUsageError) {
  // In turn: an unknown kind, a range whose end lies below its start, an address that is no
  // number, an unknown key and an empty value. The message must repeat the filter, so that the
  // user sees which one was refused.
  for (const char *filter : {"kind=disk", "address=0x10-0x1", "address=lots", "colour=red", "module="}) {
    Outcome r = peisim(std::string("--trace-filter ") + filter);
    EXPECT_EQ(r.exit, 2) << filter;
    EXPECT_NE(r.err.find(std::string("--trace-filter ") + filter + ": "), std::string::npos) << r.err;
  }
}

// The header states the options, and its Options line makes the same report again.
TEST(PeisimRun, TheReportStatesHowItWasMadeAndItsOptionsMakeItAgain) {
  const std::string args =
      "--board Dunmarrow --sata-byte 2 --migrate 0x100000 --migrate-direction down --migrate-after SkuConfigStore "
      "--seal-old-heap --trace-filter kind=io";
  Json j = jsonOf(args);
  // The whole object is compared, so a new option in the report fails here until it is added. A
  // downward migration becomes a negative distance, and a trace filter alone switches the trace
  // on. Options not given appear with their defaults.
  EXPECT_EQ(j["run"], (Json{{"command", "boot"},
                            {"board", "Dunmarrow"},
                            {"target", "host"},
                            {"hardware", "default"},
                            {"moduleDir", PEI_MODULE_DIR},
                            {"volume", nullptr},
                            {"options",
                             {{"platformInfo", "before"},
                              {"migrate", {{"distance", -0x100000}, {"after", "SkuConfigStore"}}},
                              {"sealOldHeap", true},
                              {"earlyByte", 0},
                              {"sataByte", 2},
                              {"sata2Byte", 1},
                              {"selectA", 0},
                              {"selectB", 0},
                              {"timeout", 10.0},
                              {"trace", true},
                              {"traceFilter", {"kind=io"}},
                              {"hobDir", nullptr},
                              {"block", nullptr},
                              {"boards", nullptr},
                              {"rows", nullptr},
                              {"ovmfAfterMemory", false},
                              {"ovmfShell", false}}}}));
  Outcome text = peisim(args);
  // The Options line has its own fixed order and names the target and hardware even though the
  // arguments above left them out. Other options left at their defaults are not listed.
  const std::string options =
      "--board Dunmarrow --target host --hardware default --migrate 0x100000 --migrate-direction down "
      "--migrate-after SkuConfigStore --seal-old-heap --sata-byte 2 --trace-filter kind=io";
  EXPECT_EQ(text.out.substr(0, text.out.find("Selected:")),
            "peisim: Dunmarrow (board type 0x07, model DunmarrowCRB)\nRun: target host, hardware default, modules " +
                std::string(PEI_MODULE_DIR) + ", built-in volume\nOptions: " + options + "\n");
  // Equality covers the complete report, run section and trace included, so two boots with the
  // same options must give the same values throughout.
  Json again = jsonOf(options);
  EXPECT_EQ(again, j);
}

}  // namespace

// The reports' JSON writer lays a document out exactly as the JSON library prints it, and a
// fragment it embeds exactly as the same value written in place.
TEST(PeisimJsonWriter, LaysOutEveryDocumentAsTheLibraryPrintsIt) {
  // The texts cover empty containers at several depths, integers beyond the 32-bit signed range
  // and up to the largest 64-bit unsigned value, fractions, control characters and characters
  // outside ASCII, in keys as well as in values.
  for (const char *text : {
           R"({})",
           R"([])",
           R"({"a": {}, "b": [], "c": [{}], "d": [[]]})",
           R"({"n": null, "t": true, "f": false, "i": -2147483649, "u": 18446744073709551615, "z": 0})",
           R"({"x": 1.5, "y": -0.001})",
           R"(["quote \" backslash \\ slash /", "\b\f\n\r\t \u0001 \u001f \u007f", "é ✓ 𝄞"])",
           R"({"key with \"quote\"": {"\n": [1, [2, [3, {"deep": [4]}]]]}})",
       }) {
    const peisim::Json j = peisim::Json::parse(text);
    EXPECT_EQ(peisim::jsonText(j), j.dump(2) + "\n") << text;

    peisim::JsonWriter inner;
    inner.value(j);
    // fragment() is called on an rvalue, so inner is given up here and must not be used again.
    std::string fragment = std::move(inner).fragment();
    peisim::JsonWriter embedded;
    embedded.beginObject();
    embedded.key("outer").beginArray();
    // The fragment was written at depth 0 but lands two levels down, inside the outer object and
    // its array. Its inner lines must therefore come out four spaces further in to equal the
    // library's dump.
    embedded.embed(fragment);
    // The first end() closes the array and the second the object; both have to come before
    // printed() takes the finished text.
    embedded.end();
    embedded.end();
    peisim::Json outer = peisim::Json::object();
    outer["outer"] = peisim::Json::array();
    outer["outer"].push_back(j);
    EXPECT_EQ(std::move(embedded).printed(), outer.dump(2) + "\n") << text;
  }
}

// peisim's command line: options outside their command, numbers as written, messages that name
// the right word, and --version.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "tests/peisim/PeisimRun.h"

namespace {

using peisim_run::Outcome;
using peisim_run::peisim;

// One row of the refusal tables: a command line, the exit status it must give and the words its
// message must hold. Both words have to be filled in, because an entry left out would be a null
// pointer and the test hands each one to find. A row with one thing to say repeats part of it, as
// "--sata-byte needs a value" and "--sata-byte" do.
struct Refused {
  // The whole command line in one string, quotes included, so '' in a row stands for an empty
  // argument.
  const char *args;
  int exit;
  // A command line with a third word to check takes a second row: decode is listed once for "HOB
  // files" and once for "FILE".
  const char *words[2];  // each must appear in the message
};

// GoogleTest finds this by the type of its argument, so it must stay in the namespace of Refused.
// With it a failing case is shown by its command line; without it the struct would be printed as
// raw bytes.
void PrintTo(const Refused &c, std::ostream *os) {
  *os << c.args;
}

// The three tables below instantiate this one fixture. Their cases are named by position from
// zero, so Case0 of PlainWordsAndSuggestions is the --boad row, and a row put in the middle of a
// table renames those after it.
class PeisimRefuses : public ::testing::TestWithParam<Refused> {};

// Runs one row and checks status, message and output with EXPECT, so one failing run reports
// everything that is off. For "size --all" the exit must be 2 and stderr must hold both "--all"
// and "size".
TEST_P(PeisimRefuses, WithTheStatusAndAMessageNamingWhatIsWrong) {
  const Refused &c = GetParam();
  Outcome r = peisim(c.args);
  EXPECT_EQ(r.exit, c.exit) << r.err;
  for (const char *word : c.words) {
    EXPECT_NE(r.err.find(word), std::string::npos) << "'" << word << "' not in: " << r.err;
  }
  EXPECT_NE(r.err.find("Run with --help for more information."), std::string::npos) << r.err;
  // A refusal goes to stderr alone, so whoever pipes the report into a file or a parser gets no
  // part of one.
  EXPECT_EQ(r.out, "");
}

// An option given to a command it does not shape.
INSTANTIATE_TEST_SUITE_P(
    OutsideTheirCommand, PeisimRefuses,
    ::testing::Values(Refused{"--metal-report", 2, {"--metal-report", "host"}},
                      Refused{"--metal-report --target qemu --json", 2, {"--metal-report", "--json"}},
                      Refused{"--all --rows gpio --trace", 2, {"--trace", "--all"}},
                      Refused{"--all --block GpioInitBlock", 2, {"--block", "--all"}},
                      Refused{"--all --trace-filter kind=io", 2, {"--trace-filter", "--all"}},
                      Refused{"--all --board Quillhaven", 2, {"--board", "--all"}},
                      Refused{"--all --hob-dir /tmp/x", 2, {"--hob-dir", "--all"}},
                      Refused{"size --all", 2, {"--all", "size"}}, Refused{"size --trace", 2, {"--trace", "size"}},
                      Refused{"size --board Quillhaven", 2, {"--board", "size"}},
                      Refused{"--rows gpio", 2, {"--rows", "a boot"}},
                      Refused{"--boards Quillhaven", 2, {"--boards", "a boot"}},
                      Refused{"diff Harrowfield Quillhaven --boards Quillhaven", 2, {"--boards", "diff"}},
                      Refused{"check --rows gpio", 2, {"--rows", "check"}},
                      Refused{"decode x.bin --rows gpio", 2, {"--rows", "decode"}},
                      Refused{"--list-boards --board Quillhaven", 2, {"--board", "--list-boards"}},
                      Refused{"--list-boards --all", 2, {"--all", "--list-boards"}},
                      Refused{"diff Harrowfield Quillhaven --all", 2, {"--all", "diff"}},
                      Refused{"--wide", 2, {"--wide", "a boot"}}, Refused{"size --wide", 2, {"--wide", "size"}},
                      Refused{"--target ovmf --migrate 0x100000", 2, {"--migrate", "ovmf target"}},
                      Refused{"--target ovmf --platform-info after", 2, {"--platform-info", "ovmf target"}},
                      Refused{"--target ovmf --hardware q35", 2, {"--hardware", "ovmf target"}},
                      Refused{"diff Brackmoor@qemu Brackmoor@ovmf --hardware q35", 2, {"--hardware", "only on host"}},
                      // The host's hardware model shapes no boot on an emulated machine alone.
                      Refused{"--target qemu --hardware q35", 2, {"--hardware", "qemu target"}},
                      // Traced against another machine than the emulated one, every hook access would differ.
                      Refused{"diff Harrowfield@host Harrowfield@qemu --trace --hardware default",
                              2,
                              {"--trace with --hardware default", "give --hardware q35"}},
                      Refused{"--target ovmf --fv x.fv", 2, {"--fv", "ovmf target"}},
                      Refused{"--ovmf-after-memory", 2, {"--ovmf-after-memory", "host target"}},
                      Refused{"diff Harrowfield@host Harrowfield@ovmf --migrate 0x100000", 2, {"--migrate", "ovmf"}}),
    [](const auto &info) { return "Case" + std::to_string(info.index); });

// Numbers are decimal or 0x-hex; empty values, out-of-range values and misnamed words are refused.
INSTANTIATE_TEST_SUITE_P(
    NumbersAndMessages, PeisimRefuses,
    ::testing::Values(Refused{"--early-byte 09 --rows x", 2, {"--rows", "a boot"}},
                      // Board types fit a byte: no board can be 256.
                      Refused{"--board 0256", 2, {"unknown board '0256'", "known"}},
                      Refused{"--trace-filter address=0x", 2, {"--trace-filter", "address"}},
                      Refused{"--timeout 1e-400", 2, {"--timeout", "0.000001"}},
                      Refused{"--timeout 1e9", 2, {"--timeout", "1000000"}},
                      Refused{"--migrate ''", 2, {"--migrate", "empty"}},
                      Refused{"--block ''", 2, {"--block", "empty"}}, Refused{"--fv ''", 2, {"--fv", "empty"}},
                      Refused{"size --module-dir ''", 2, {"--module-dir", "empty"}},
                      Refused{"--hob-dir ''", 2, {"--hob-dir", "empty"}},
                      Refused{"--all --boards ''", 2, {"--boards", "empty"}},
                      Refused{"diff Harrowfield@foo Quillhaven", 2, {"'Harrowfield@foo'", "host, qemu and ovmf"}},
                      Refused{"--migrate 0x40001", 2, {"--migrate", "aligned"}},
                      Refused{"--migrate 0x1000", 2, {"--migrate", "256 KiB"}},
                      Refused{"diff Harrowfield", 2, {"diff", "two boards"}},
                      Refused{"decode", 2, {"decode", "HOB files"}}, Refused{"decode", 2, {"decode", "FILE"}},
                      Refused{"--trace-filter module=NoSuch", 2, {"module=NoSuch", "no module"}},
                      Refused{"--trace-filter module=LateHook,Nope", 2, {"module=LateHook,Nope", ": Nope"}}),
    [](const auto &info) { return "Case" + std::to_string(info.index); });

// The parser's refusals in plain words, and a suggestion where a word is one slip from a known one.
INSTANTIATE_TEST_SUITE_P(
    PlainWordsAndSuggestions, PeisimRefuses,
    ::testing::Values(Refused{"--boad Harrowfield", 2, {"unknown option --boad", "did you mean --board?"}},
                      Refused{"--board Harowfield", 2, {"unknown board 'Harowfield'", "did you mean Harrowfield?"}},
                      Refused{"dif Harrowfield Quillhaven", 2, {"unexpected word 'dif'", "did you mean diff?"}},
                      Refused{"--board Harrowfield --board Quillhaven", 2, {"--board takes one value", "once"}},
                      Refused{"--target qemux", 2, {"--target needs one of host, qemu, ovmf", "'qemux'"}},
                      Refused{"--sata-byte", 2, {"--sata-byte needs a value", "--sata-byte"}},
                      Refused{"help nosuch", 2, {"no command 'nosuch'", "diff"}},
                      Refused{"help dif", 2, {"no command 'dif'", "did you mean diff?"}}),
    [](const auto &info) { return "Case" + std::to_string(info.index); });

// A command's help lists the options that shape it, and only those.
TEST(PeisimHelp, ACommandsHelpListsItsOwnOptions) {
  // The three spellings must give the same help, so each goes through every check below.
  for (const char *args : {"help diff", "diff --help", "diff -h"}) {
    Outcome r = peisim(args);
    EXPECT_EQ(r.exit, 0) << args << r.err;
    // rfind with position 0 can match only at the start, so this asks whether the output begins
    // with the text, without searching the rest.
    EXPECT_EQ(r.out.rfind("Boot two boards and show only the rows in which they differ\nUsage: peisim diff A B", 0), 0u)
        << args << r.out;
    // The line break and two spaces tie the match to the start of an option's own line; a mention
    // of --rows inside another option's description doesn't count.
    EXPECT_NE(r.out.find("\n  --rows PATTERN "), std::string::npos) << args;
    EXPECT_NE(r.out.find("\n  --target host|qemu|ovmf "), std::string::npos) << args;
    EXPECT_EQ(r.out.find("--hob-dir"), std::string::npos) << args;  // a boot's, not diff's
    // The space ends the word, so a longer option such as --boards wouldn't trip this check.
    EXPECT_EQ(r.out.find("--board "), std::string::npos) << args;
  }
  Outcome size = peisim("help size");
  EXPECT_NE(size.out.find("\n  --budget "), std::string::npos) << size.out;
  Outcome all = peisim("help");
  EXPECT_EQ(all.exit, 0);
  EXPECT_NE(all.out.find("\n  --board ID|NAME "), std::string::npos) << all.out;
  for (const Outcome &o : {all, peisim("--help"), size}) {
    EXPECT_EQ(o.out.find("TEXT"), std::string::npos) << o.out;  // every value named by its kind
  }
}

// The README's option table and --help name the same options, and agree on where they reach.
TEST(PeisimHelp, TheReadmeAndTheHelpNameTheSameOptions) {
  // If the README can't be opened the loop reads no line and the set stays empty, which shows up
  // as a mismatch in the comparison of the two sets.
  std::ifstream readme(std::string(PEI_SOURCE_DIR) + "/README.md");
  std::set<std::string> documented;
  const std::regex flag("--[a-z0-9-]+");
  for (std::string line; std::getline(readme, line);) {
    const bool tableRow = line.starts_with("| `--");
    const bool commandLine = line.starts_with("peisim --");  // the commands that are options
    // Only the part that introduces an option is searched, so options mentioned in a description
    // don't count. In a table row the search for the bar starts at 2, past the opening one, and
    // finds the end of the first cell. In "peisim --all --rows x" position 9 is the "a" of --all,
    // so the next space cuts the line to "peisim --all". Any other line gives an empty string and
    // adds nothing.
    const std::string where = tableRow      ? line.substr(0, line.find('|', 2))
                              : commandLine ? line.substr(0, line.find(' ', 9))
                                            : "";
    // One cell may name several options and each is taken. An option found both in the table and
    // as a command is kept once, since the set drops duplicates.
    for (std::sregex_iterator i(where.begin(), where.end(), flag), end; i != end; ++i) {
      documented.insert(i->str());
    }
  }
  Outcome help = peisim("--help");
  std::set<std::string> offered;
  std::istringstream in(help.out);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    // Exactly two spaces must stand before the dashes, so description lines indented further are
    // passed over. Group 2 is the long name without the optional "-h,". --help is dropped on this
    // side only, so a README table row for it would make the sets differ.
    if (std::regex_search(line, m, std::regex("^  (-h,)?(--[a-z0-9-]+)")) && m[2] != "--help") {
      offered.insert(m[2]);
    }
  }
  // Equality works both ways: an undocumented option fails here, and so does a documented one that
  // the help no longer offers.
  EXPECT_EQ(documented, offered);
  EXPECT_NE(help.out.find("--metal-report"), std::string::npos);
  EXPECT_NE(help.out.find("With --target qemu or ovmf"), std::string::npos);
}

// The defaults --help names are the values a run without the option records, and an option at its
// default adds no word to the Options line.
TEST(PeisimHelp, TheHelpsDefaultsAreTheRunsDefaults) {
  // Kept in a named string because the match results below point into it.
  const std::string help = peisim("--help").out;
  const peisim_run::Json run = peisim_run::jsonOf("--json")["run"];
  // Pairs each flag with the key under which the JSON report records it. An option with a numeric
  // default is checked only if it is added here.
  for (auto [flag, key] : {std::pair{"--early-byte", "earlyByte"}, std::pair{"--sata-byte", "sataByte"},
                           std::pair{"--sata2-byte", "sata2Byte"}, std::pair{"--select-a", "selectA"},
                           std::pair{"--select-b", "selectB"}, std::pair{"--timeout", "timeout"}}) {
    std::smatch m;
    // The pattern stays on the flag's own line and captures decimal digits only. A default written
    // as 0x10 would be captured as 0, so the help has to state these in decimal.
    const std::regex named("\\n  " + std::string(flag) + " [^\\n]*\\(default ([0-9]+)");
    // ASSERT rather than EXPECT: without a match m[1] is empty and stoi would throw.
    ASSERT_TRUE(std::regex_search(help, m, named)) << flag << "\n" << help;
    EXPECT_EQ(run["options"][key], std::stoi(m[1])) << flag;
    const std::string given = peisim(std::string(flag) + " " + m[1].str()).out;
    // The flag may appear nowhere in the report, not just on the Options line. The failure message
    // prints only the part before "Selected".
    EXPECT_EQ(given.find(flag), std::string::npos) << given.substr(0, given.find("Selected"));
  }
}

// Read as octal, 010 would be 8, and 09 and 048 would not be numbers at all. Decimal 048 is 48, or
// 0x30, the board type of Harrowfield.
TEST(PeisimNumbers, ALeadingZeroIsDecimal) {
  Outcome ten = peisim("--early-byte 010 --json");
  ASSERT_EQ(ten.exit, 0) << ten.err;
  EXPECT_EQ(peisim_run::Json::parse(ten.out)["run"]["options"]["earlyByte"], 10);
  Outcome nine = peisim("--board 048 --early-byte 09 --json");
  ASSERT_EQ(nine.exit, 0) << nine.err;
  EXPECT_EQ(peisim_run::Json::parse(nine.out)["board"]["name"], "Harrowfield");
  EXPECT_EQ(peisim_run::Json::parse(nine.out)["run"]["options"]["earlyByte"], 9);
}

TEST(PeisimNumbers, ANegativeBudgetIsRefused) {
  peisim_run::TempDir dir;
  // The unnamed stream is destroyed at the end of the statement, which writes and closes the file
  // before peisim reads it.
  std::ofstream(dir.path() / "budget.txt") << "budget -5\n";
  Outcome r = peisim("size --budget " + (dir.path() / "budget.txt").string());
  // A bad budget file ends with status 2, like a bad command line, and the message gives the line
  // within that file.
  EXPECT_EQ(r.exit, 2) << r.err;
  EXPECT_NE(r.err.find("line 1: expected a name and a byte count"), std::string::npos) << r.err;
}

// Without the layout boot no code address can be named: decode fails, saying why.
TEST(PeisimDecode, ExitsOneWhenItsLayoutBootFailed) {
  peisim_run::TempDir dir;
  // An ordinary boot writes the HOB files first, so decode gets a real CurrentSkuHob.bin and the
  // broken volume is the only thing wrong.
  ASSERT_EQ(peisim("--hob-dir " + dir.path().string()).exit, 0);
  std::ofstream(dir.path() / "broken.fv") << "not a volume";
  Outcome r =
      peisim("decode " + (dir.path() / "CurrentSkuHob.bin").string() + " --fv " + (dir.path() / "broken.fv").string());
  // The status is 1 and not 2 because the command line itself is well formed; it is the boot that
  // fails. Neither command names a board, so the message names the default, Harrowfield.
  EXPECT_EQ(r.exit, 1);
  EXPECT_NE(r.err.find("the layout boot of Harrowfield failed"), std::string::npos) << r.err;
}

TEST(PeisimVersion, NamesTheVersionAndTheCommit) {
  Outcome r = peisim("--version");
  EXPECT_EQ(r.exit, 0);
  EXPECT_EQ(r.out.rfind("peisim 1.0.0 (commit ", 0), 0u) << r.out;
  EXPECT_EQ(r.out.back(), '\n');
  // The sample has a commit of 12 digits, which sets the least length; a longer commit text passes
  // as well.
  EXPECT_GE(r.out.size(), std::string("peisim 1.0.0 (commit 0123456789ab)\n").size()) << r.out;
}

}  // namespace

// How the text reports are laid out: the matrix in runs of board columns that fit 120 columns (one
// table with --wide), long values by label, rows matched by their name as written, the heap move.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "tests/peisim/PeisimRun.h"

namespace {

using peisim_run::Outcome;
using peisim_run::peisim;

std::vector<std::string> linesOf(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

// The table lines that begin with the row name.
std::vector<std::string> rowLines(const std::string &text, const std::string &row) {
  std::vector<std::string> found;
  for (const std::string &line : linesOf(text)) {
    if (line.starts_with(row + "  ")) {
      found.push_back(line);
    }
  }
  return found;
}

// The shipped boards, named, so that a board added to the list moves none of these layouts.
const std::string kShipped =
    " --boards Brackmoor,Dunmarrow,Harrowfield,Stonegarden,SilverbrookendS,Quillhaven,SilverbrookendK,Silverbrookend";

TEST(MatrixLayout, LongValuesThatDifferGetOneLabelPerValue) {
  Outcome r = peisim("--all --rows SataDescription" + kShipped);
  ASSERT_EQ(r.exit, 0) << r.err;
  std::string cells;
  for (const std::string &line : rowLines(r.out, "PCD 73 SataDescription string")) {
    cells += line.substr(line.find("string") + 6);
  }
  // SilverbrookendK (the seventh board) alone holds the other value.
  std::vector<std::string> labels;
  std::regex label(R"(\[1[ab]\])");
  for (auto it = std::sregex_iterator(cells.begin(), cells.end(), label); it != std::sregex_iterator(); ++it) {
    labels.push_back(it->str());
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"[1a]", "[1a]", "[1a]", "[1a]", "[1a]", "[1a]", "[1b]", "[1a]"}));
  EXPECT_NE(r.out.find("  [1b] SilverbrookendK:\n    \"2 ports of 6Gb/s SATA\"\n"), std::string::npos) << r.out;
}

TEST(MatrixLayout, FitsOneHundredTwentyColumnsInRunsOfBoardsAndWideKeepsOneTable) {
  const std::string rows = " --rows '^(board type|PCD 1 )'";
  Outcome narrow = peisim("--all" + kShipped + rows);
  Outcome wide = peisim("--all --wide" + kShipped + rows);
  ASSERT_EQ(narrow.exit, 0) << narrow.err;
  ASSERT_EQ(wide.exit, 0) << wide.err;
  EXPECT_EQ(
      rowLines(narrow.out, "board type"),
      (std::vector<std::string>{
          "board type              0x00         0x07         0x30           0x32           0x33              0x34",
          "board type              0x35              0x36"}));
  EXPECT_EQ(rowLines(wide.out, "board type"),
            (std::vector<std::string>{"board type              0x00         0x07         0x30           0x32           "
                                      "0x33              0x34          0x35              0x36"}));
  EXPECT_NE(wide.out.find("Options: --all --target host --hardware default" + kShipped + rows + " --wide\n"),
            std::string::npos)
      << wide.out;
}

TEST(MatrixLayout, RowsMatchTheNameAsWritten) {
  Outcome r = peisim("--all --rows '^PCD 1 '");
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(rowLines(r.out, "PCD 1 BoardName string").size(), 2u) << r.out;  // in both runs of boards
  EXPECT_EQ(r.out.find("PCD 10"), std::string::npos);
}

TEST(CheckLayout, AMessageWrapsUnderItselfUnlessWide) {
  const std::string fv = peisim_run::testVolume("CheckScratch");
  Outcome narrow = peisim("check Stonegarden --fv " + fv);
  Outcome wide = peisim("check Stonegarden --wide --fv " + fv);
  ASSERT_EQ(narrow.exit, 1) << narrow.err;
  size_t longest = 0, widest = 0;
  for (const std::string &line : linesOf(narrow.out)) {
    // The run header names the paths it was given, one line of words that remakes the run, so its
    // length is the paths' and not the layout's.
    if (line.rfind("Run: ", 0) != 0 && line.rfind("Options: ", 0) != 0) {
      longest = std::max(longest, line.size());
    }
  }
  for (const std::string &line : linesOf(wide.out)) {
    widest = std::max(widest, line.size());
  }
  EXPECT_LE(longest, 120u);
  EXPECT_GT(widest, 120u);
  EXPECT_GT(linesOf(narrow.out).size(), linesOf(wide.out).size());
}

TEST(MigrationReport, NamesTheMoveInTextAndJson) {
  Outcome text =
      peisim("--board Quillhaven --migrate 0x100000 --migrate-direction down --migrate-after SkuConfigStore");
  ASSERT_EQ(text.exit, 0) << text.err;
  EXPECT_NE(text.out.find("\nHeap moved after SkuConfigStore: 0x60000000 -> 0x5ff00000\n"), std::string::npos)
      << text.out;
  peisim_run::Json j = peisim_run::jsonOf("--board Quillhaven --migrate 0x100000");
  EXPECT_EQ(j["migration"], (peisim_run::Json{{"from", 0x60000000}, {"to", 0x60100000}, {"after", "SkuSelector"}}));
  EXPECT_TRUE(peisim_run::jsonOf("--board Quillhaven")["migration"].is_null());
  EXPECT_EQ(peisim("--board Quillhaven").out.find("Heap moved"), std::string::npos);
}

}  // namespace

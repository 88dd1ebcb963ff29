// The peisim commands the README shows, run as written: each fits 120 columns, and the words of
// its Options line make the same report again.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "tests/peisim/PeisimRun.h"

namespace {

using peisim_run::Outcome;
using peisim_run::peisim;

constexpr size_t kTextWidth = 120;

// The README without its porting walk-through, whose examples name a board still to be added.
std::string readme() {
  std::ifstream in(std::string(PEI_SOURCE_DIR) + "/README.md");
  std::stringstream text;
  text << in.rdbuf();
  std::string all = text.str();
  size_t porting = all.find("\n## Porting a board");
  size_t next = porting == std::string::npos ? porting : all.find("\n## ", porting + 1);
  return porting == std::string::npos ? all : all.substr(0, porting) + all.substr(std::min(next, all.size()));
}

// A placeholder (FILE, A B, [options], ID|NAME): not run here.
bool runnable(const std::string &args) {
  static const std::regex placeholder(R"((^| )([A-Z]+(\.\.\.)?)( |$)|[\[|])");
  return !std::regex_search(args, placeholder);
}

// A boot under the QEMU UEFI firmware where its package is not installed: skipped, as the ovmf tests are.
bool withoutFirmware(const Outcome &r) {
  return r.exit == 2 && r.err.find("install the package ovmf-ia32") != std::string::npos;
}

// The report with the bytes an emulated boot takes from the real time-stamp counter (the last eight
// of a generated SKU GUID) masked: two boots on QEMU differ there and nowhere else.
std::string withoutCounterBytes(const std::string &report) {
  static const std::regex guid(R"(([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4})-[0-9a-f]{4}-[0-9a-f]{12})");
  return std::regex_replace(report, guid, "$1-(counter)");
}

// peisim's arguments in every example: `peisim ...` and `build/peisim ...` (a code span may break
// across lines), `build/peisim ...` lines of code blocks, and `make run ARGS="..."`.
std::vector<std::string> readmeExamples() {
  std::string text = readme();
  // `make run` as it is, the help, and the synopsis' commands that need no operand.
  std::vector<std::string> found = {"", "--help", "--all", "check", "--list-boards", "size"};
  auto add = [&](std::string args) {
    args = std::regex_replace(args, std::regex(R"(\s+)"), " ");
    args = std::regex_replace(args, std::regex(R"(^ | $)"), "");
    if (runnable(args) && std::find(found.begin(), found.end(), args) == found.end()) {
      found.push_back(args);
    }
  };
  const std::pair<std::regex, int> forms[] = {
      {std::regex(R"(`(?:build/)?peisim\s([^`]*)`)"), 1},
      {std::regex(R"((?:^|\n)build/peisim ([^#\n]*))"), 1},
      {std::regex(R"(make run ARGS="([^"]*)\")"), 1},
  };
  for (const auto &[form, group] : forms) {
    for (auto it = std::sregex_iterator(text.begin(), text.end(), form); it != std::sregex_iterator(); ++it) {
      add((*it)[group]);
    }
  }
  return found;
}

std::string nameOf(const testing::TestParamInfo<std::string> &info) {
  std::string name = std::to_string(info.index) + "_";
  for (char c : info.param.empty() ? std::string("default") : info.param) {
    name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  }
  return name;
}

// A clone at a path of 120 characters or more: peisim linked into a deep directory of the build tree
// beside links to what it boots, started by that path from the directory above (where a user of
// such a clone stands). The lines of a report must fit there as anywhere.
class DeepClone {
 public:
  DeepClone() {
    namespace fs = std::filesystem;
    const fs::path build = fs::path(PEISIM_PATH).parent_path();
    std::string name = "deep-clone-" + std::to_string(getpid()) + "-";
    name += std::string(
        std::max<size_t>(120 - std::min<size_t>(120, (build / name / "build/peisim").string().size()), 1), 'x');
    root_ = build / name;
    fs::create_directories(root_ / "build");
    std::error_code linked;
    fs::create_hard_link(PEISIM_PATH, root_ / "build" / "peisim", linked);
    if (linked) {
      fs::copy_file(PEISIM_PATH, root_ / "build" / "peisim");
    }
    for (const char *dir : {"fv", "modules", "metal", "tests", "ovmf", "uefi"}) {
      fs::create_directory_symlink(build / dir, root_ / "build" / dir);
    }
  }
  ~DeepClone() { std::filesystem::remove_all(root_); }  // the links, not what they name
  const std::filesystem::path &root() const { return root_; }
  Outcome run(const std::string &args) const {
    return peisim(args, "cd '" + root_.string() + "' && '" + (root_ / "build/peisim").string() + "'");
  }

 private:
  std::filesystem::path root_;
};

class ReadmeExample : public testing::TestWithParam<std::string> {};

// A few examples must be among them, so a README that moved its examples away cannot pass emptily.
TEST(ReadmeExamples, IncludeTheMainCommands) {
  std::vector<std::string> examples = readmeExamples();
  for (const char *expected : {"--all", "check", "--all --json", "diff Stonegarden Quillhaven --json", "size",
                               "--board Dunmarrow --trace", "--list-boards"}) {
    EXPECT_NE(std::find(examples.begin(), examples.end(), expected), examples.end()) << expected;
  }
}

TEST_P(ReadmeExample, FitsOneHundredTwentyColumns) {
  if (GetParam().find("--json") != std::string::npos || GetParam().find("--metal-report") != std::string::npos) {
    GTEST_SKIP() << "JSON and the serial report are for programs; their lines hold whole values";
  }
  const DeepClone clone;
  ASSERT_GE((clone.root() / "build/peisim").string().size(), 120u);
  Outcome r = clone.run(GetParam());
  if (withoutFirmware(r)) {
    GTEST_SKIP() << r.err;
  }
  ASSERT_LE(r.exit, 1) << r.err;
  std::istringstream lines(r.out);
  size_t number = 0;
  for (std::string line; std::getline(lines, line);) {
    ++number;
    // The run header's lines name the paths the run was given (the Options line must stay one line
    // of words that remakes the run): their length is the paths', not the layout's.
    if (line.rfind("Run: ", 0) == 0 || line.rfind("Options: ", 0) == 0) {
      continue;
    }
    EXPECT_LE(line.size(), kTextWidth) << "line " << number << ": " << line;
  }
}

// The Options line (text) or run.options (JSON) stands for the whole command line: its words alone
// make the report again, byte for byte (on QEMU but for the time-stamp counter's bytes); every
// option of the example is among them, and the hardware they name is the one the Run line names.
TEST_P(ReadmeExample, OptionsLineRemakesTheReport) {
  const std::string &args = GetParam();
  const bool json = args.find("--json") != std::string::npos;
  std::string textArgs = std::regex_replace(args, std::regex(" ?--json"), "");
  const DeepClone clone;  // where the examples' build/ paths lead
  Outcome text = clone.run(textArgs);
  if (withoutFirmware(text)) {
    GTEST_SKIP() << text.err;
  }
  std::smatch options;
  if (!std::regex_search(text.out, options, std::regex("\nOptions:( [^\n]*)\n"))) {
    static const std::set<std::string> without = {
        "--help", "help diff", "diff --help", "size", "--list-boards", "--list-boards --json", "size --json",
        "--target ovmf --metal-report"};
    EXPECT_TRUE(without.count(args)) << "no Options line in the report of: peisim " << textArgs;
    return;
  }
  const std::string words = std::string(options[1]) + " ";
  static const std::regex optionWord(R"(--[a-z-]+)");
  for (auto it = std::sregex_iterator(textArgs.begin(), textArgs.end(), optionWord); it != std::sregex_iterator();
       ++it) {
    EXPECT_NE(words.find(" " + it->str() + " "), std::string::npos) << it->str() << " not in: Options:" << words;
  }
  std::smatch run, hardware;
  const std::string runLine =
      std::regex_search(text.out, run, std::regex("\nRun: ([^\n]*)\n")) ? run[1].str() : std::string();
  if (std::regex_search(words, hardware, std::regex(" --hardware ([a-z0-9]+) "))) {
    const std::string h = hardware[1];
    EXPECT_TRUE(runLine.starts_with("target host, hardware " + h + ",") ||
                runLine.find("host (hardware " + h + ")") != std::string::npos)
        << "Options: --hardware " << h << ", Run: " << runLine;
  }
  Outcome first = json ? clone.run(args) : text;
  Outcome again = clone.run(std::string(options[1]) + (json ? " --json" : ""));
  EXPECT_EQ(again.exit, first.exit) << again.err;
  EXPECT_EQ(withoutCounterBytes(again.out), withoutCounterBytes(first.out)) << "peisim" << options[1];
}

INSTANTIATE_TEST_SUITE_P(Readme, ReadmeExample, testing::ValuesIn(readmeExamples()), nameOf);

}  // namespace

// The README's samples of peisim's output held to what peisim prints: a code block right after a
// line "<!-- sample: peisim ARGS -->" is run as peisim ARGS (a path beginning build/ names the
// build tree's), and every line of the block must be a line of the output, in the order given
// (a sample may leave lines out). Store entry ids ("#43") move with every board added and are
// compared by their form.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "tests/peisim/PeisimRun.h"

namespace {

struct Sample {
  std::string args;
  std::vector<std::string> lines;
  size_t line = 0;  // of the marker in the README
};

void PrintTo(const Sample &s, std::ostream *out) {
  *out << "README line " << s.line << ": peisim " << s.args;
}

std::vector<Sample> readmeSamples() {
  std::ifstream in(std::string(PEI_SOURCE_DIR) + "/README.md");
  std::vector<Sample> samples;
  static const std::regex marker(R"(^<!-- sample: peisim (.*) -->$)");
  std::string line;
  for (size_t number = 1; std::getline(in, line); ++number) {
    std::smatch m;
    if (!std::regex_match(line, m, marker)) {
      continue;
    }
    Sample s{m[1], {}, number};
    if (std::getline(in, line) && line.rfind("```", 0) == 0) {
      ++number;
      while (std::getline(in, line) && line.rfind("```", 0) != 0) {
        ++number;
        s.lines.push_back(line);
      }
      ++number;
    }
    samples.push_back(std::move(s));
  }
  return samples;
}

std::string withBuildTree(const std::string &args) {
  const std::string build = std::filesystem::path(PEISIM_PATH).parent_path().string() + "/";
  return std::regex_replace(args, std::regex(R"((^| )build/)"), "$1" + build);
}

std::string withoutEntryIds(const std::string &line) {
  return std::regex_replace(line, std::regex(R"(#[0-9]+)"), "#N");
}

class ReadmeSample : public testing::TestWithParam<Sample> {};

TEST_P(ReadmeSample, IsWhatPeisimPrints) {
  const Sample &s = GetParam();
  ASSERT_FALSE(s.lines.empty()) << "no code block right after the marker";
  const peisim_run::Outcome r = peisim_run::peisim(withBuildTree(s.args));
  ASSERT_LE(r.exit, 1) << r.err;
  std::istringstream out(r.out);
  std::string printed;
  size_t next = 0;
  for (std::string line; next < s.lines.size() && std::getline(out, line);) {
    next += withoutEntryIds(line) == withoutEntryIds(s.lines[next]) ? 1 : 0;
  }
  EXPECT_EQ(next, s.lines.size()) << "not printed (in this order): " << s.lines[std::min(next, s.lines.size() - 1)]
                                  << "\n\npeisim " << s.args << " printed:\n"
                                  << r.out;
}

TEST(ReadmeSamples, AreThere) {
  EXPECT_GE(readmeSamples().size(), 2u);
}

// Named by their order and command, not by a README line (which moves with every edit above it).
std::string nameOf(const testing::TestParamInfo<Sample> &info) {
  std::string name = std::to_string(info.index) + "_";
  for (char c : info.param.args) {
    name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Readme, ReadmeSample, testing::ValuesIn(readmeSamples()), nameOf);

}  // namespace

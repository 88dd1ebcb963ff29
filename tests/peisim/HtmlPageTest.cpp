// The HTML pages of --html, loaded by headless Chromium as a user's browser loads them: the DOM
// after the page's script ran must hold a bar for every file of the volume, a column for every
// board, a mark on every cell that differs and every row that could not be compared, and the
// console must have no error. A screenshot of each page stays in build/tests/html for the README.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <regex>

#include "tests/peisim/PeisimRun.h"
#include "tools/peisim/volume/VolumeReport.h"

namespace {

using peisim_run::Json;
using peisim_run::fs::path;

// Chromium from the PATH or $PEI_CHROMIUM; as root it runs only without its sandbox.
std::string chromium() {
  const char *given = std::getenv("PEI_CHROMIUM");
  return given != nullptr ? given : "chromium";
}

struct Browser {
  int exit;
  std::string dom, console;
};

Browser load(const path &page, const std::string &extra) {
  peisim_run::TempDir profile;
  const path console = profile.path() / "console.txt";
  std::string command = chromium() + " --headless=new --disable-gpu --no-first-run --disable-background-networking " +
                        "--disable-component-update --disable-sync --enable-logging=stderr --v=0 --user-data-dir=" +
                        profile.path().string() + (geteuid() == 0 ? " --no-sandbox " : " ") + extra + " file://" +
                        page.string() + " 2>" + console.string();
  FILE *pipe = popen(command.c_str(), "r");
  std::string dom;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    dom.append(buffer, n);
  }
  const int status = pclose(pipe);
  std::ifstream in(console);
  std::stringstream text;
  text << in.rdbuf();
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, dom, text.str()};
}

// What the page's own script or the console said that is an error.
std::vector<std::string> consoleErrors(const std::string &log) {
  std::vector<std::string> errors;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (line.find("CONSOLE") != std::string::npos || line.find("Uncaught") != std::string::npos) {
      errors.push_back(line);
    }
  }
  return errors;
}

size_t count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) {
    ++n;
  }
  return n;
}

// The cells of a row the page marks: those that differ from a value most cells share, or every
// cell when no value is shared by more cells than any other. Each board's own module compares
// as one name (a code address at the same offset of each board's own module is the same).
size_t differingCells(const Json &values) {
  std::map<std::string, size_t> seen;
  for (const auto &[board, value] : values.items()) {
    if (value.get<std::string>() != "?") {
      const std::regex own("(^|[^A-Za-z0-9_])" + board + "(BoardSettings|ChipsetHooks|LinkTables)\\+");
      ++seen[std::regex_replace(value.get<std::string>(), own, "$1own module+")];
    }
  }
  if (seen.size() < 2) {
    return 0;
  }
  size_t most = 0, holders = 0, cells = 0;
  for (const auto &[value, n] : seen) {
    holders = n > most ? 1 : n == most ? holders + 1 : holders;
    most = std::max(most, n);
    cells += n;
  }
  return holders == 1 && most > 1 ? cells - most : cells;
}

class HtmlPage : public ::testing::Test {
 protected:
  static path outputDir() {
    path dir = path(PEI_HTML_OUTPUT_DIR);
    peisim_run::fs::create_directories(dir);
    return dir;
  }

  // Writes the page, loads it, saves its screenshot; the DOM after the script ran.
  std::string rendered(const std::string &name, const std::string &args) {
    const path page = outputDir() / (name + ".html");
    peisim_run::Outcome made = peisim_run::peisim(args + " --html " + page.string() + " >/dev/null");
    EXPECT_LE(made.exit, 1) << made.err;
    Browser b = load(page, "--dump-dom");
    EXPECT_EQ(b.exit, 0) << b.console;
    EXPECT_EQ(consoleErrors(b.console), std::vector<std::string>{}) << name;
    Browser shot = load(page, "--window-size=1600,1200 --screenshot=" + (outputDir() / (name + ".png")).string());
    EXPECT_EQ(shot.exit, 0) << shot.console;
    EXPECT_TRUE(peisim_run::fs::exists(outputDir() / (name + ".png")));
    // The script ran to its end: it counts the sections into the body.
    EXPECT_EQ(count(b.dom, "<body data-ready=\""), 1u) << name;
    return b.dom;
  }

  static void expectVolumeBars(const std::string &dom) {
    std::ifstream in(PEI_VOLUME_PATH, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const peisim::DecodedVolume v = peisim::decodeVolume(bytes);
    ASSERT_TRUE(v.ok);
    EXPECT_EQ(count(dom, "class=\"fv-file\""), v.files.size());
    for (const peisim::DecodedFile &f : v.files) {
      EXPECT_EQ(count(dom, "class=\"fv-file\" data-file=\"" + f.uiName + "\""), 1u) << f.uiName;
    }
    EXPECT_EQ(count(dom, "class=\"k-free\""), 1u);
  }

  static void expectMatrix(const std::string &dom, const Json &report) {
    for (const Json &board : report["boards"]) {
      EXPECT_EQ(count(dom, "data-board=\"" + board.get<std::string>() + "\""), count(dom, "<details class=\"group\""))
          << board;  // a column of every group's table
    }
    size_t differing = 0;
    for (const Json &row : report["rows"]) {
      differing += differingCells(row["values"]);
    }
    EXPECT_EQ(count(dom, "class=\"differs\""), differing);
  }
};

TEST_F(HtmlPage, ABootShowsTheVolumeTheDispatchTheMemoryAndTheSideband) {
  const std::string dom = rendered("boot", "--board Harrowfield");
  expectVolumeBars(dom);
  const Json report = peisim_run::jsonOf("--board Harrowfield");
  EXPECT_EQ(count(dom, "<tr class=\"dispatch\""), report["modules"].size());
  EXPECT_EQ(count(dom, "<tr class=\"range image\""), report["modules"].size());
  EXPECT_EQ(count(dom, "class=\"sideband-entry\""), report["chipset"]["lateHook"]["sidebandSteps"].size());
  EXPECT_EQ(count(dom, "<tr class=\"end-of-pei\"><td></td><td>End-of-PEI</td><td>EFI_SUCCESS</td>"), 1u);
}

TEST_F(HtmlPage, EveryBoardHasItsColumnAndEveryDifferingCellItsMark) {
  const std::string dom = rendered("all", "--all");
  expectVolumeBars(dom);
  const Json report = peisim_run::jsonOf("--all");
  ASSERT_EQ(report["boards"].size(), peisim_run::jsonOf("--list-boards")["boards"].size());
  expectMatrix(dom, report);
}

TEST_F(HtmlPage, ACrossTargetDiffShowsTheTargetsAndWhatCouldNotBeCompared) {
  const std::string args = "diff Harrowfield@host Harrowfield@qemu --hardware q35";
  const std::string dom = rendered("diff", args);
  const Json report = peisim_run::jsonOf(args, 0);
  EXPECT_EQ(count(dom, "<li class=\"target\">"), 2u);
  EXPECT_EQ(count(dom, " not-comparable\">"), report["notComparable"].size());
  EXPECT_EQ(count(dom, "class=\"differs\""), 0u);  // the two targets agree on every row they both know
}

}  // namespace

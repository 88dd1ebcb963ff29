// Running peisim as a process, the way a user runs it, and reading what it printed.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "boards/BoardList.h"

namespace peisim_run {

namespace fs = std::filesystem;
using Json = nlohmann::json;

struct Outcome {
  int exit;
  std::string out, err;
};

// Runs peisim with the arguments (each already a single shell word); program is the shell's words
// that start it (another peisim, or one started from another directory).
inline Outcome peisim(const std::string &args, const std::string &program = PEISIM_PATH) {
  fs::path err = fs::temp_directory_path() / ("peisim-err-" + std::to_string(getpid()));
  std::string command = program + " " + args + " 2>" + err.string();
  FILE *pipe = popen(command.c_str(), "r");
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
    out.append(buffer, n);
  }
  int status = pclose(pipe);
  std::ifstream e(err);
  std::stringstream errText;
  errText << e.rdbuf();
  fs::remove(err);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out, errText.str()};
}

// The JSON report of a run that must end with the given status.
inline Json jsonOf(const std::string &args, int exit = 0) {
  Outcome r = peisim(args + " --json");
  EXPECT_EQ(r.exit, exit) << args << "\n" << r.err;
  return Json::parse(r.out);
}

class TempDir {
 public:
  TempDir()
      : path_(fs::temp_directory_path() /
              ("peisim-test-" + std::to_string(getpid()) + "-" + std::to_string(counter_++))) {
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path &path() const { return path_; }

 private:
  static inline int counter_ = 0;
  fs::path path_;
};

// A test volume of tests/CMakeLists.txt (add_test_volume): build/tests/fv/<name>.fv.
inline std::string testVolume(const std::string &name) {
  return std::string(PEI_TEST_VOLUME_DIR) + "/" + name + ".fv";
}

}  // namespace peisim_run

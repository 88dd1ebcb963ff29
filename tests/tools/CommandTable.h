// Tables of command lines run the way a user runs them, through the shell: each row a command in a
// scratch folder of its own, the status it must end with, a word what it printed must hold (and one
// it must not), and what must hold of the files afterwards.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace command_table {

namespace fs = std::filesystem;

struct Row {
  const char *name;
  // Shell words; {t} is the row's scratch folder, the placeholders of expand() name the programs
  // and the build's files.
  std::string command;
  int exit;
  std::string word;  // in what it printed (standard error, then standard output); empty: anything
  std::function<void(const fs::path &)> setup = nullptr;
  std::function<void(const fs::path &)> after = nullptr;  // checks of the files once it ended
  std::vector<std::pair<std::string, std::string>> environment = {};
  std::string absent = "";     // what it printed must not hold this
  std::string also = "";       // a second word it must hold
  bool needsFirmware = false;  // the QEMU UEFI firmware's files and the image the build made
};

// gtest prints a parameter byte by byte otherwise.
inline void PrintTo(const Row &row, std::ostream *out) {
  *out << row.name;
}

inline std::string replaced(std::string text, const std::string &from, const std::string &to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The placeholders every table may use; {t} is the row's folder.
inline std::string expand(std::string text, const fs::path &t) {
  const std::pair<const char *, std::string> names[] = {
      {"{peisim}", PEISIM_PATH},
      {"{fvbuild}", FVBUILD_PATH},
      {"{ovmf-image}", OVMF_IMAGE_TOOL},
      {"{modules}", PEI_MODULE_DIR},
      {"{test-modules}", PEI_TEST_MODULE_DIR},
      {"{volume}", PEI_VOLUME_PATH},
      {"{volumes}", PEI_TEST_VOLUME_DIR},
      {"{bridge}", PEI_BRIDGE_PATH},
      {"{firmware}", OVMF_FIRMWARE_PATH},
      {"{ovmf}", OVMF_IMAGE_PATH},
      {"{t}", t.string()},
  };
  for (const auto &[from, to] : names) {
    text = replaced(text, from, to);
  }
  return text;
}

inline std::string fileText(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Outcome {
  int exit;  // -1 when killed by a signal (an abort shows so)
  std::string out, err;
};

// Runs the command with sh in folder t, standard output and error caught outside it (so that a
// row can look at what the folder holds); a run that does not end within two minutes is killed.
inline Outcome run(const std::string &command, const std::vector<std::pair<std::string, std::string>> &environment,
                   const fs::path &t) {
  const fs::path out = t.parent_path() / "stdout", err = t.parent_path() / "stderr",
                 script = t.parent_path() / "row.sh";
  std::ofstream s(script);
  s << "cd '" << t.string() << "' || exit 99\n";
  for (const auto &[name, value] : environment) {
    s << "export " << name << "='" << expand(value, t) << "'\n";
  }
  s << "exec >'" << out.string() << "' 2>'" << err.string() << "'\n" << expand(command, t) << "\n";
  s.close();
  const int status = std::system(("timeout -s KILL 120 sh " + script.string()).c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, fileText(out), fileText(err)};
}

// A scratch folder for one row: {t} is its work/ folder, the captured output lies beside it.
class Scratch {
 public:
  Scratch()
      : root_(fs::temp_directory_path() /
              ("command-table-" + std::to_string(getpid()) + "-" + std::to_string(counter_++))) {
    fs::remove_all(root_);
    fs::create_directories(root_ / "work");
  }
  ~Scratch() {
    std::error_code ec;
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root_, ec);
  }
  fs::path work() const { return root_ / "work"; }

 private:
  static inline int counter_ = 0;
  fs::path root_;
};

inline bool firmwareThere() {
  return fs::is_regular_file(OVMF_FIRMWARE_PATH) && fs::is_regular_file(OVMF_IMAGE_PATH);
}

// One row: set up, run, and hold it to its status, words and files.
inline void check(const Row &row) {
  if (row.needsFirmware && !firmwareThere()) {
    GTEST_SKIP() << OVMF_FIRMWARE_PATH << " or " << OVMF_IMAGE_PATH << " missing: install the package ovmf-ia32";
  }
  Scratch scratch;
  const fs::path t = scratch.work();
  if (row.setup) {
    row.setup(t);
  }
  if (::testing::Test::HasFatalFailure() || ::testing::Test::IsSkipped()) {
    return;
  }
  const Outcome r = run(row.command, row.environment, t);
  const std::string printed = r.err + r.out;
  EXPECT_EQ(r.exit, row.exit) << expand(row.command, t) << "\nstandard error:\n" << r.err;
  EXPECT_NE(printed.find(expand(row.word, t)), std::string::npos) << "no '" << expand(row.word, t) << "' in:\n"
                                                                  << printed.substr(0, 4000);
  if (!row.also.empty()) {
    EXPECT_NE(printed.find(expand(row.also, t)), std::string::npos) << "no '" << expand(row.also, t) << "' in:\n"
                                                                    << printed.substr(0, 4000);
  }
  if (!row.absent.empty()) {
    EXPECT_EQ(printed.find(expand(row.absent, t)), std::string::npos) << "'" << expand(row.absent, t) << "' in:\n"
                                                                      << printed.substr(0, 4000);
  }
  if (row.after) {
    row.after(t);
  }
}

}  // namespace command_table

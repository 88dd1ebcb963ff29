// What the tests need from the Debian packages the set-up installs (scripts/setup.sh): QEMU, the
// QEMU UEFI firmware, UEFIExtract. A test that finds one missing fails, naming the package; only a
// package the user names in PEI_SKIP_MISSING (PEI_SKIP_MISSING="ovmf-ia32 qemu-system-x86") makes
// the tests that need it skip instead, so that no target passes by not running.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace testing_support {

inline constexpr const char *kQemuPackage = "qemu-system-x86";

// Whether PEI_SKIP_MISSING (words separated by spaces or commas) names the package.
inline bool skipWithout(const std::string &package) {
  const char *list = std::getenv("PEI_SKIP_MISSING");
  std::string words = list != nullptr ? list : "";
  for (char &c : words) {
    c = c == ',' ? ' ' : c;
  }
  std::istringstream in(words);
  for (std::string word; in >> word;) {
    if (word == package) {
      return true;
    }
  }
  return false;
}

// What a missing package says in a test's output.
inline std::string missingText(const std::string &problem, const std::string &package) {
  return package.empty() ? problem
                         : problem + " (PEI_SKIP_MISSING=" + package + " skips the tests that need the package " +
                               package + " instead)";
}

// Something the tests of a program need: the package it comes from (none for what the build makes)
// and why it is not there.
struct Need {
  std::string package;
  std::function<std::optional<std::string>()> problem;
};

// main() of a test program whose every test needs these: with one of them missing no test runs,
// and the program fails naming the package, or reports itself skipped (as GoogleTest marks a
// skipped test, which CTest reads) when PEI_SKIP_MISSING names it. Listing the tests needs nothing.
inline int runTestsNeeding(int argc, char **argv, const std::vector<Need> &needs) {
  ::testing::InitGoogleTest(&argc, argv);
  for (const Need &n : GTEST_FLAG_GET(list_tests) ? std::vector<Need>{} : needs) {
    if (const std::optional<std::string> why = n.problem()) {
      if (!n.package.empty() && skipWithout(n.package)) {
        std::printf("[  SKIPPED ] %s: PEI_SKIP_MISSING names %s\n", why->c_str(), n.package.c_str());
        return 0;
      }
      std::printf("[  FAILED  ] %s\n", missingText(*why, n.package).c_str());
      return 1;
    }
  }
  return RUN_ALL_TESTS();
}

}  // namespace testing_support

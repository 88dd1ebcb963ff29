// The board list against the tests and the build: every board of the list has expectations, and
// the build made exactly the board modules the list names (CMake and C++ read the list apart).
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "tests/boards/chipset/ExpectedTables.h"
#include "tests/boards/link/ExpectedTables.h"
#include "tests/boards/settings/ExpectedTables.h"
#include "tests/support/BoardList.h"

namespace {

struct FamilyExpectations {
  BoardFamily family;
  const char *file;
  bool (*has)(const std::string &board);
  std::set<std::string> (*names)();
};

template <typename Map>
std::set<std::string> namesOf(const Map &m) {
  std::set<std::string> out;
  for (const auto &[name, expectation] : m) {
    out.insert(name);
  }
  return out;
}

const FamilyExpectations kFamilies[] = {
    {HasSettings, "tests/boards/settings/ExpectedTables.h",
     [](const std::string &b) { return expected::settingsOf(b) != nullptr; },
     [] { return namesOf(expected::settingsExpectations()); }},
    {HasChipset, "tests/boards/chipset/ExpectedTables.h",
     [](const std::string &b) { return expected::chipsetOf(b) != nullptr; },
     [] { return namesOf(expected::chipsetExpectations()); }},
    {HasLink, "tests/boards/link/ExpectedTables.h", [](const std::string &b) { return expected::linkOf(b) != nullptr; },
     [] { return namesOf(expected::linkExpectations()); }},
};

TEST(BoardList, EveryBoardHasExpectationsForEachOfItsModulesAndNoOthers) {
  for (const FamilyExpectations &f : kFamilies) {
    std::set<std::string> listed;
    for (const BoardListEntry &b : BoardList) {
      const char *module = BoardModule(b, f.family);
      if (module != nullptr) {
        listed.insert(b.Name);
        EXPECT_TRUE(f.has(b.Name)) << b.Name << " is in boards/BoardList.def with " << module << ", but " << f.file
                                   << " has no expectations for it";
      }
    }
    for (const std::string &name : f.names()) {
      EXPECT_TRUE(listed.count(name)) << f.file << " has expectations for " << name
                                      << ", which has no such module in boards/BoardList.def";
    }
  }
}

TEST(BoardList, TheBuildMadeExactlyTheBoardModulesTheListNames) {
  std::set<std::string> listed, built;
  for (BoardFamily family : FirmwareVolumeFamilies) {
    for (const BoardListEntry &b : BoardList) {
      if (const char *module = BoardModule(b, family)) {
        listed.insert(module);
      }
    }
  }
  std::stringstream names(PEI_MODULE_NAMES);
  std::string name;
  while (std::getline(names, name, ',')) {
    for (const char *suffix : {"BoardSettings", "ChipsetHooks", "LinkTables"}) {
      if (name.size() > std::strlen(suffix) && name.ends_with(suffix)) {
        built.insert(name);
      }
    }
  }
  EXPECT_EQ(built, listed);
  EXPECT_EQ(FirmwareVolumeCount(), listed.size() + 2);  // and the store and the selector
}

}  // namespace

// The board list against the tests and the build: every board of the list has expectations, the
// build made exactly the board modules the list names (CMake and C++ read the list apart), and the
// volume it wrote holds them in the list's order.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "FirmwareVolumeReader.h"
#include "tests/boards/chipset/ExpectedTables.h"
#include "tests/boards/link/ExpectedTables.h"
#include "tests/boards/settings/ExpectedTables.h"
#include "tests/support/BoardList.h"

namespace {

// One module family and its expectations. Looking up one board and listing all names are separate
// functions because the test compares in both directions.
struct FamilyExpectations {
  BoardFamily family;
  const char *file;
  bool (*has)(const std::string &board);
  std::set<std::string> (*names)();
};

// Keeps only the keys, so maps with different expectation types can be compared as sets of names.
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
      // Null means the board has no module of this family, and it then needs no expectations here.
      const char *module = BoardModule(b, f.family);
      if (module != nullptr) {
        listed.insert(b.Name);
        EXPECT_TRUE(f.has(b.Name)) << b.Name << " is in boards/BoardList.def with " << module << ", but " << f.file
                                   << " has no expectations for it";
      }
    }
    // The other direction: expectations left behind for a board that has been renamed or has lost
    // its module are reported here.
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
}

// The files of the built volume, by UI name in volume order, are the list's modules in its order.
TEST(BoardList, TheBuiltVolumeHoldsTheListsModulesInTheListsOrder) {
  std::ifstream in(PEI_VOLUME_PATH, std::ios::binary);
  const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  FirmwareVolumeReader volume;
  ASSERT_EQ(volume.Open(bytes.data(), static_cast<uint32_t>(bytes.size())), EFI_SUCCESS) << PEI_VOLUME_PATH;
  std::vector<std::string> files, listed;
  FvFileView f{};
  for (bool more = volume.FirstFile(&f); more; more = volume.NextFile(&f)) {
    char name[64] = {};
    volume.UiName(f, name, sizeof name);
    files.push_back(name);
  }
  for (uint32_t position = 0; FirmwareVolumeModule(position) != nullptr; ++position) {
    listed.push_back(FirmwareVolumeModule(position));
  }
  EXPECT_EQ(files, listed);
  EXPECT_EQ(listed.size(), FirmwareVolumeCount());
}

}  // namespace

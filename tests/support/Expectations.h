// Whether the tests have expectations for every module family of a board. A board without them is
// skipped by every suite that runs over the board list, with the same message, until they are added.
#pragma once

#include <string>

#include "tests/boards/chipset/ExpectedTables.h"
#include "tests/boards/link/ExpectedTables.h"
#include "tests/boards/settings/ExpectedTables.h"
#include "tests/support/BoardList.h"

namespace testing_support {

inline bool hasExpectations(const BoardListEntry &b) {
  return expected::settingsOf(b.Name) != nullptr &&
         ((b.Families & HasChipset) == 0 || expected::chipsetOf(b.Name) != nullptr) &&
         ((b.Families & HasLink) == 0 || expected::linkOf(b.Name) != nullptr);
}

inline std::string noExpectations(const BoardListEntry &b) {
  return std::string(b.Name) + " has no expectations";
}

}  // namespace testing_support

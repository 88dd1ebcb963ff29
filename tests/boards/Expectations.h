// Whether the tests have expectations for every module family of a board. A board without them is
// skipped by every suite that runs over the board list, with the same message, until they are added
// (and BoardList.EveryBoardHasExpectationsForEachOfItsModulesAndNoOthers fails meanwhile).
#pragma once

#include <gtest/gtest.h>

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

// A suite over boards of the list, built on the fixture Base, that skips a board without
// expectations before the test begins.
template <typename Base = ::testing::Test>
class WithExpectations : public Base, public ::testing::WithParamInterface<BoardListEntry> {
 protected:
  void SetUp() override {
    Base::SetUp();
    if (!hasExpectations(this->GetParam())) {
      GTEST_SKIP() << noExpectations(this->GetParam());
    }
  }
};

}  // namespace testing_support

// The boards of boards/BoardList.def as the tests use them: by name, by family, printed by name.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "boards/BoardList.h"

// gtest prints a parameter through this: the board's name, not its bytes.
inline void PrintTo(const BoardListEntry &board, std::ostream *out) {
  *out << board.Name;
}

namespace testing_support {

inline const BoardListEntry &boardNamed(const std::string &name) {
  for (const BoardListEntry &b : BoardList) {
    if (name == b.Name) {
      return b;
    }
  }
  throw std::runtime_error("no board " + name + " in boards/BoardList.def");
}

// The boards with a module of the family, in list order (the default SKU's line included).
inline std::vector<BoardListEntry> boardsWith(BoardFamily family) {
  std::vector<BoardListEntry> out;
  for (const BoardListEntry &b : BoardList) {
    if ((b.Families & family) != 0) {
      out.push_back(b);
    }
  }
  return out;
}

// The boards peisim boots: every line but the default SKU's.
inline std::vector<BoardListEntry> bootableBoards() {
  std::vector<BoardListEntry> out;
  for (const BoardListEntry &b : BoardList) {
    if (!IsDefaultSku(b)) {
      out.push_back(b);
    }
  }
  return out;
}

// Test names: EveryBoard/Suite.Test/Harrowfield.
inline std::string boardName(const ::testing::TestParamInfo<BoardListEntry> &info) {
  return info.param.Name;
}

}  // namespace testing_support

// Booting the store, the board-settings providers and the selector on one platform.
#pragma once

#include <string>
#include <vector>

#include "tests/boards/settings/ExpectedTables.h"
#include "tests/support/BoardList.h"
#include "tests/support/Bytes.h"
#include "tests/support/Store.h"

namespace testing_support {

class BoardTest : public StoreTest {
 protected:
  // Every settings module of the board list, in list order.
  void registerAllBoards() {
    for (const BoardListEntry &b : boardsWith(HasSettings)) {
      ASSERT_EQ(run(b.SettingsModule), EFI_SUCCESS) << b.SettingsModule;
    }
  }
  // The platform information for the board type, then the selector; returns the entry's status.
  EFI_STATUS selectBoard(uint8_t boardType) {
    EXPECT_EQ(platform().producePlatformInfo(boardType), EFI_SUCCESS);
    return run("SkuSelector");
  }
  static uint32_t word(const Bytes &b, size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, &b[at], 4);
    return v;
  }
};

}  // namespace testing_support

// The board a module is built for: every board module is compiled with PEI_THIS_BOARD set to its
// board's name in boards/BoardList.def, and takes its SKU id from there.
#pragma once

#include "boards/BoardList.h"
#include "boards/DataCheck.h"

#ifndef PEI_THIS_BOARD
#error "board modules are built with PEI_THIS_BOARD=<a name from boards/BoardList.def>"
#endif

inline constexpr BoardId ThisBoardId = BoardId::PEI_THIS_BOARD;
inline constexpr uint32_t ThisSkuId = BoardOf(ThisBoardId).SkuId;

DATA_FAULT(ModuleFamilyIsNotInTheBoardList);

// Stops the build unless the board list gives this board the module family being built.
template <BoardId Board>
consteval bool BoardHasFamily(BoardFamily Family) {
  if ((BoardOf(Board).Families & Family) == 0) {
    StopAt<ModuleFamilyIsNotInTheBoardList, Board, DataTable::BoardList, DataField::Families>(
        static_cast<uint32_t>(Board));
  }
  return true;
}

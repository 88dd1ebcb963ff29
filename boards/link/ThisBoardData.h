// The data of one link-table module: its board's data file (PEI_BOARD_DATA), built and checked for
// the board the module is built for (PEI_THIS_BOARD). Each source of the module includes it, so the
// code reads ThisLinkBoard as constants: no table of pointers to it in the image.
#pragma once

#include "boards/ThisBoard.h"
#include "boards/link/LinkBuilder.h"
#include PEI_BOARD_DATA

namespace this_board {
using namespace link;

static_assert(BoardHasFamily<ThisBoardId>(HasLink));
static_assert(ShortTableIsWellFormed<ThisBoardId>());
inline constexpr const LinkData &Data = link::PEI_THIS_BOARD;

inline constexpr auto A0B0 = BuildLinkWideTable<ThisBoardId, DataTable::LinkWideSelectA0B0, Data>();
inline constexpr auto A0B1 = BuildLinkWideTable<ThisBoardId, DataTable::LinkWideSelectA0B1, Data>();
inline constexpr auto A1B0 = BuildLinkWideTable<ThisBoardId, DataTable::LinkWideSelectA1B0, Data>();
inline constexpr auto A1B1 = BuildLinkWideTable<ThisBoardId, DataTable::LinkWideSelectA1B1, Data>();
inline constexpr auto PerLane = BuildPerLaneTable<ThisBoardId, Data>();

// A table of the board's, or null where its shape has none.
template <typename Table>
constexpr const auto *Present(const Table &Built, const LinkList &Links) {
  return Links.Count != 0 ? Built.Records : nullptr;
}

}  // namespace this_board

inline constexpr LinkBoard ThisLinkBoard = {
    ThisSkuId,
    this_board::Data.SettingsByte,
    this_board::Data.Shape,
    {this_board::Present(this_board::A0B0, this_board::Data.SelectA0B0),
     this_board::Present(this_board::A0B1, this_board::Data.SelectA0B1),
     this_board::Present(this_board::A1B0, this_board::Data.SelectA1B0),
     this_board::Present(this_board::A1B1, this_board::Data.SelectA1B1)},
    static_cast<uint32_t>(this_board::Data.SelectA0B0.Count * sizeof(LinkWideRecord)),
    this_board::Present(this_board::PerLane, this_board::Data.PerLane),
    static_cast<uint32_t>(this_board::Data.PerLane.Count * sizeof(PerLaneRecord))};
inline constexpr LinkConfigBlock ThisLinkConfigBlock = link::BuildLinkConfigBlock<this_board::Data>();

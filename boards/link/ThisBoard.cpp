// The data of one link-table module: its board's data file (PEI_BOARD_DATA), built and checked for
// the board the module is built for (PEI_THIS_BOARD).
#include "boards/ThisBoard.h"
#include "boards/link/LinkBuilder.h"
#include PEI_BOARD_DATA

namespace {
using namespace link;

static_assert(BoardHasFamily<ThisBoardId>(HasLink));
static_assert(ShortTableIsWellFormed<ThisBoardId>());
constexpr const LinkData &Data = link::PEI_THIS_BOARD;

constexpr auto A0B0 = BuildLinkWideTable<ThisBoardId, DataTable::LinkWideSelectA0B0, Data>();
constexpr auto A0B1 = BuildLinkWideTable<ThisBoardId, DataTable::LinkWideSelectA0B1, Data>();
constexpr auto A1B0 = BuildLinkWideTable<ThisBoardId, DataTable::LinkWideSelectA1B0, Data>();
constexpr auto A1B1 = BuildLinkWideTable<ThisBoardId, DataTable::LinkWideSelectA1B1, Data>();
constexpr auto PerLane = BuildPerLaneTable<ThisBoardId, Data>();

// A table of the board's, or null where its shape has none.
template <typename Table>
constexpr const auto *Present(const Table &Built, const LinkList &Links) {
  return Links.Count != 0 ? Built.Records : nullptr;
}

}  // namespace

constinit const LinkBoard ThisLinkBoard = {ThisSkuId,
                                           Data.SettingsByte,
                                           Data.Shape,
                                           {Present(A0B0, Data.SelectA0B0), Present(A0B1, Data.SelectA0B1),
                                            Present(A1B0, Data.SelectA1B0), Present(A1B1, Data.SelectA1B1)},
                                           static_cast<uint32_t>(Data.SelectA0B0.Count * sizeof(LinkWideRecord)),
                                           Present(PerLane, Data.PerLane),
                                           static_cast<uint32_t>(Data.PerLane.Count * sizeof(PerLaneRecord))};
constinit const LinkConfigBlock ThisLinkConfigBlock = BuildLinkConfigBlock<Data>();

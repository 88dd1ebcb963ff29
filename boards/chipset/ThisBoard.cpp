// The data of one chipset-hook module: its board's data file (PEI_BOARD_DATA), built and checked
// for the board the module is built for (PEI_THIS_BOARD).
#include "boards/ThisBoard.h"
#include "boards/chipset/ChipsetBuilder.h"
#include PEI_BOARD_DATA

namespace {
using namespace chipset;

static_assert(BoardHasFamily<ThisBoardId>(HasChipset));
constexpr const ChipsetData &Data = chipset::PEI_THIS_BOARD;

constexpr auto Primary = BuildSidebandTable<ThisBoardId, DataTable::PrimarySidebandTable, Data>();
constexpr auto Secondary = BuildSidebandTable<ThisBoardId, DataTable::SecondarySidebandTable, Data>();

}  // namespace

constinit const ChipsetBoard ThisChipsetBoard = {ThisSkuId,
                                                 {Primary.Entries, Data.Primary.Entries.Count},
                                                 Data.Secondary.Entries.Count != 0
                                                     ? SidebandTableRef{Secondary.Entries, Data.Secondary.Entries.Count}
                                                     : SidebandTableRef{nullptr, 0}};
constinit const ChipsetHookBlock ThisChipsetHookBlock = BuildChipsetHookBlock<Data>();

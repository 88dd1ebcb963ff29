// The data of one board-settings module: its board's data file (PEI_BOARD_DATA), built and checked
// for the board the module is built for (PEI_THIS_BOARD).
#include "boards/ThisBoard.h"
#include "boards/settings/SettingsBuilder.h"
#include PEI_BOARD_DATA

namespace {
using namespace settings;

static_assert(BoardHasFamily<ThisBoardId>(HasSettings));
constexpr const SettingsData &Data = settings::PEI_THIS_BOARD;

// In this order the strap table, whose address the StrapTableBlock carries, comes first in the
// module's constant data, after the strings.
constexpr auto Settings = BuildSettingsStep<ThisBoardId, Data>();
constexpr GpioInitBlock Gpio = BuildGpioBlock<ThisBoardId>(Data.Gpio);
constexpr auto Straps = BuildStrapTable<ThisBoardId, Data>();
constexpr auto Identity = BuildIdentityStep<ThisBoardId, Data>();
constexpr auto PlatformId = BuildPlatformIdStep<ThisBoardId, Data>();
constexpr StrapTableBlock StrapBlock = {StrapTableBlockSignature, BlockVersion, Straps.Entries};

}  // namespace

constinit const BoardSettings ThisBoard = {ThisSkuId,
                                           &Gpio,
                                           CheckedClockGen<ThisBoardId>(Data.Clock),
                                           Data.Straps.Count != 0 ? &StrapBlock : nullptr,
                                           {Identity.Items, Data.Identity.Count},
                                           {Settings.Items, Data.Settings.Count},
                                           {PlatformId.Items, Data.PlatformId.Count}};

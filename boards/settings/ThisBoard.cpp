// The data of one board-settings module: its board's data file (PEI_BOARD_DATA), built and checked
// for the board the module is built for (PEI_THIS_BOARD).
#include "boards/ThisBoard.h"
#include "boards/settings/SettingsBuilder.h"
#include PEI_BOARD_DATA

namespace {
using namespace settings;

static_assert(BoardHasFamily<ThisBoardId>(HasSettings));
constexpr const SettingsData &Data = settings::PEI_THIS_BOARD;

// Each step checked set by set, then carried in its encoded form only.
constexpr auto CheckedSettings = BuildSettingsStep<ThisBoardId, Data>();
constexpr auto CheckedIdentity = BuildIdentityStep<ThisBoardId, Data>();
constexpr auto CheckedPlatformId = BuildPlatformIdStep<ThisBoardId, Data>();
constexpr auto Settings =
    EncodeStep<EncodedStepSize(CheckedSettings, Data.Settings.Count)>(CheckedSettings, Data.Settings.Count);
constexpr auto Identity =
    EncodeStep<EncodedStepSize(CheckedIdentity, Data.Identity.Count)>(CheckedIdentity, Data.Identity.Count);
constexpr auto PlatformId =
    EncodeStep<EncodedStepSize(CheckedPlatformId, Data.PlatformId.Count)>(CheckedPlatformId, Data.PlatformId.Count);

constexpr GpioInitBlock Gpio = BuildGpioBlock<ThisBoardId>(Data.Gpio);
constexpr auto Straps = BuildStrapTable<ThisBoardId, Data>();
constexpr StrapTableBlock StrapBlock = {StrapTableBlockSignature, BlockVersion, Straps.Entries};

}  // namespace

constinit const BoardSettings ThisBoard = {ThisSkuId,
                                           &Gpio,
                                           CheckedClockGen<ThisBoardId>(Data.Clock),
                                           Data.Straps.Count != 0 ? &StrapBlock : nullptr,
                                           {Identity.Bytes, Data.Identity.Count},
                                           {Settings.Bytes, Data.Settings.Count},
                                           {PlatformId.Bytes, Data.PlatformId.Count}};

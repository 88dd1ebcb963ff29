// The data of one board-settings module: its board's data file (PEI_BOARD_DATA), built and checked
// for the board the module is built for (PEI_THIS_BOARD). Each source of the module includes it, so
// the code reads ThisBoard as constants: no table of pointers to it in the image.
#pragma once

#include "boards/ThisBoard.h"
#include "boards/settings/SettingsBuilder.h"
#include PEI_BOARD_DATA

namespace this_board {
using namespace settings;

static_assert(BoardHasFamily<ThisBoardId>(HasSettings));
inline constexpr const SettingsData &Data = settings::PEI_THIS_BOARD;

// Each step checked set by set, then carried in its encoded form only.
inline constexpr auto CheckedSettings = BuildSettingsStep<ThisBoardId, Data>();
inline constexpr auto CheckedIdentity = BuildIdentityStep<ThisBoardId, Data>();
inline constexpr auto CheckedPlatformId = BuildPlatformIdStep<ThisBoardId, Data>();
inline constexpr auto Settings =
    EncodeStep<EncodedStepSize(CheckedSettings, Data.Settings.Count)>(CheckedSettings, Data.Settings.Count);
inline constexpr auto Identity =
    EncodeStep<EncodedStepSize(CheckedIdentity, Data.Identity.Count)>(CheckedIdentity, Data.Identity.Count);
inline constexpr auto PlatformId =
    EncodeStep<EncodedStepSize(CheckedPlatformId, Data.PlatformId.Count)>(CheckedPlatformId, Data.PlatformId.Count);

inline constexpr GpioInitBlock Gpio = BuildGpioBlock<ThisBoardId>(Data.Gpio);
inline constexpr auto Straps = BuildStrapTable<ThisBoardId, Data>();
inline constexpr StrapTableBlock StrapBlock = {StrapTableBlockSignature, BlockVersion, Straps.Entries};

}  // namespace this_board

inline constexpr BoardSettings ThisBoard = {ThisSkuId,
                                            &this_board::Gpio,
                                            settings::CheckedClockGen<ThisBoardId>(this_board::Data.Clock),
                                            this_board::Data.Straps.Count != 0 ? &this_board::StrapBlock : nullptr,
                                            {this_board::Identity.Bytes, this_board::Data.Identity.Count},
                                            {this_board::Settings.Bytes, this_board::Data.Settings.Count},
                                            {this_board::PlatformId.Bytes, this_board::Data.PlatformId.Count}};

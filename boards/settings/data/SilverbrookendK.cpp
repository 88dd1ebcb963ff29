// Silverbrookend ("R4730SBK"), SKU 0x35.
#include "boards/settings/data/SharedData.h"

namespace {
using namespace board;

constexpr uint32_t Sku = 0x35;

static_assert(GpioListIsWellFormed(SilverbrookendGpio));
constexpr auto Straps = MakeStrapTable(Sku, NineStrapRows, StrapValuesDunmarrowSilverbrookend);
static_assert(StrapTableIsWellFormed(Straps, Sku));

constexpr PcdSetting Identity[] = {Pcd16(6, Sku),
                                   Pcd16(7, 7),
                                   Pcd32(8, 2),
                                   Pcd32(9, 2),
                                   Pcd32(10, 2),
                                   PcdBool(11, true),
                                   PcdString(73, "2 ports of 6Gb/s SATA"),
                                   Pcd16(47, 0xC0),
                                   Pcd8(48, 0),
                                   PcdString(1, "Silverbrookend"),
                                   PcdString(2, "R4730SBK")};
constexpr PcdSetting PlatformId[] = {PcdString(46, "PLATFSBN"), PcdId(74, PackIdentifier("KAVOR ")),
                                     PcdId(75, PackIdentifier("R4730SBK"))};
static_assert(StepsAreWellFormed(Identity, 11, PlatformId, 3));
constexpr StrapTableBlock StrapBlock = {StrapTableBlockSignature, BlockVersion, Straps.Entries};
}  // namespace

constinit const BoardSettings ThisBoard = {Sku,
                                           &SilverbrookendGpio,
                                           nullptr,
                                           &StrapBlock,
                                           BOARD_STEP(Identity),
                                           {SilverbrookendSettings.Items, SilverbrookendSettings.Count},
                                           BOARD_STEP(PlatformId)};

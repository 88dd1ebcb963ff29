// Stonegarden ("R4730SG"), SKU 0x32.
#include "boards/settings/data/SharedData.h"

namespace {
using namespace board;

// Builds one board's constant settings record from GPIO values, straps and three PCD steps, with
// static_asserts that stop the build when a checked table is malformed. ThisBoard ties the parts
// together by address and count, in the order identity, settings, platform identifiers.
constexpr uint32_t Sku = 0x32;

constexpr GpioInitBlock Gpio = MakeGpioBlock({0xBF2FF9FF, 0x00BD0800, 0xE8A2F1FF, 0x23FFF037, 0x807E3005, 0x03D7CC36,
                                              0x00000337, 0x000005C0, 0x000002F7, 0x00002011, 0x00000000});
static_assert(GpioListIsWellFormed(Gpio));

constexpr auto Straps = MakeStrapTable(Sku, NineStrapRows, StrapValuesQuillhavenHarrowfieldStonegarden);
static_assert(StrapTableIsWellFormed(Straps, Sku));

constexpr PcdSetting Identity[] = {Pcd16(6, 0x32),
                                   Pcd16(7, 0x30),
                                   Pcd32(8, 2),
                                   Pcd32(9, 2),
                                   Pcd32(10, 3),
                                   PcdBool(11, true),
                                   Pcd16(47, 0xC0),
                                   Pcd8(48, 0),
                                   PcdString(1, "Stonegarden"),
                                   PcdString(2, "R4730SG ")};
// There are 34 values, one for each token from 12 to 45. The fourteen zeros in the middle must
// stay, because they keep the last six values in line with tokens 40 to 45: the 8 after them
// belongs to token 40.
constexpr SettingsStepTable Settings =
    MakeSettingsStep({{0, 0, 1, 8, 8, 2, 2, 8, 8, 6, 5, 8, 8, 5,  // 12..25
                       0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 26..39 (left alone)
                       8, 5, 0, 1, 5, 0}},                        // 40..45
                     true);
constexpr PcdSetting PlatformId[] = {PcdString(46, "PLATFSGN"), PcdId(74, PackIdentifier("KAVOR ")),
                                     PcdId(75, PackIdentifier("R4730SG"))};
// 10 and 3 are the row counts of Identity and PlatformId and must follow any change to them.
static_assert(StepsAreWellFormed(Identity, 10, PlatformId, 3));
constexpr StrapTableBlock StrapBlock = {StrapTableBlockSignature, BlockVersion, Straps.Entries};
}  // namespace

constinit const BoardSettings ThisBoard = {
    Sku, &Gpio, nullptr, &StrapBlock, BOARD_STEP(Identity), {Settings.Items, Settings.Count}, BOARD_STEP(PlatformId)};

// Harrowfield ("R4730HF"), SKU 0x30.
#include "boards/settings/data/SharedData.h"

namespace {
using namespace board;

// Builds Harrowfield's complete BoardSettings as constants and tests its own tables with
// static_assert. The strap rows, strap values and settings step come from shared data, so a change
// to those is not local to this board. Sku marks the strap entries and ThisBoard.
constexpr uint32_t Sku = 0x30;

constexpr GpioInitBlock Gpio = MakeGpioBlock({0x1F3FF9F7, 0x151D0800, 0xE8E2F7FF, 0x61FEF037, 0x407C3009, 0x8F83CFF6,
                                              0xFFFFF3B7, 0x00000500, 0xFFFFF2FF, 0x00002011, 0x00000000});
static_assert(GpioListIsWellFormed(Gpio));

// The table length is deduced from both arrays, so rows and values must be equally many.
constexpr auto Straps = MakeStrapTable(Sku, NineStrapRows, StrapValuesQuillhavenHarrowfieldStonegarden);
static_assert(StrapTableIsWellFormed(Straps, Sku));

// Token 6 repeats Sku by hand, so the two must be changed together.
constexpr PcdSetting Identity[] = {
    Pcd16(6, 0x30),          Pcd16(7, 0x30),     Pcd32(8, 2),     Pcd32(9, 2), Pcd32(10, 1),
    PcdBool(11, true),       PcdBool(76, false), Pcd16(47, 0xC0), Pcd8(48, 0), PcdString(1, "Harrowfield"),
    PcdString(2, "R4730HF ")};
// The space in "KAVOR " is part of the identifier and packs as 0x20 in the sixth byte.
constexpr PcdSetting PlatformId[] = {PcdString(46, "PLATFHFN"), PcdId(74, PackIdentifier("KAVOR ")),
                                     PcdId(75, PackIdentifier("R4730HF"))};
static_assert(StepsAreWellFormed(Identity, 11, PlatformId, 3));
constexpr StrapTableBlock StrapBlock = {StrapTableBlockSignature, BlockVersion, Straps.Entries};
}  // namespace

// The null clock pointer makes RegisterBoardSettings skip that block.
constinit const BoardSettings ThisBoard = {Sku,
                                           &Gpio,
                                           nullptr,
                                           &StrapBlock,
                                           BOARD_STEP(Identity),
                                           {QuillhavenHarrowfieldSettings.Items, QuillhavenHarrowfieldSettings.Count},
                                           BOARD_STEP(PlatformId)};

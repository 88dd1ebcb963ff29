// Quillhaven ("R4730QH"), SKU 0x34.
#include "boards/settings/data/SharedData.h"

namespace {
using namespace board;

// Builds one board's constant settings record from a GPIO block, a strap table and three PCD
// steps, which ThisBoard gathers by address and count. The GPIO block, the straps and the steps
// defined here are checked in static_asserts, so a malformed one stops the build. The middle step
// is QuillhavenHarrowfieldSettings, not a table of its own.
constexpr uint32_t Sku = 0x34;

constexpr GpioInitBlock Gpio = MakeGpioBlock({0x1F3FF9F7, 0x151D0805, 0xE8E2F7FF, 0x21FEF037, 0x007C3009, 0xCF83CFF6,
                                              0xFFFFF337, 0x00000500, 0xFFFFF2FF, 0x00002011, 0x00000000});
static_assert(GpioListIsWellFormed(Gpio));

constexpr auto Straps = MakeStrapTable(Sku, NineStrapRows, StrapValuesQuillhavenHarrowfieldStonegarden);
static_assert(StrapTableIsWellFormed(Straps, Sku));

// Token 6 repeats Sku as a literal, so the two must be changed together.
constexpr PcdSetting Identity[] = {
    Pcd16(6, 0x34),          Pcd16(7, 0x34),     Pcd32(8, 2),     Pcd32(9, 2), Pcd32(10, 2),
    PcdBool(11, true),       PcdBool(76, false), Pcd16(47, 0xC0), Pcd8(48, 0), PcdString(1, "Quillhaven"),
    PcdString(2, "R4730QH ")};
constexpr PcdSetting PlatformId[] = {PcdString(46, "PLATFQHN"), PcdId(74, PackIdentifier("KAVOR ")),
                                     PcdId(75, PackIdentifier("R4730QH"))};
// 11 and 3 are the row counts of Identity and PlatformId; adding or dropping a row means changing
// them too.
static_assert(StepsAreWellFormed(Identity, 11, PlatformId, 3));
constexpr StrapTableBlock StrapBlock = {StrapTableBlockSignature, BlockVersion, Straps.Entries};
}  // namespace

constinit const BoardSettings ThisBoard = {Sku,
                                           &Gpio,
                                           nullptr,
                                           &StrapBlock,
                                           BOARD_STEP(Identity),
                                           {QuillhavenHarrowfieldSettings.Items, QuillhavenHarrowfieldSettings.Count},
                                           BOARD_STEP(PlatformId)};

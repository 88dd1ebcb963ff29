// Brackmoor, SKU 0x00.
#include "boards/settings/data/SharedData.h"

namespace {
using namespace board;

// Builds Brackmoor's complete BoardSettings as constants, using the helpers of BoardData.h. Each
// table is made first and then tested by a static_assert, so a malformed one stops the build.
// ThisBoard at the end only points at these tables, which live as long as the module.
constexpr uint32_t Sku = 0x00;

// Values pair with GpioPorts by position, the first with 0x500 and the last with 0x518. A missing
// value would be filled with zero, so all eleven are written out.
constexpr GpioInitBlock Gpio = MakeGpioBlock({0xFF3DF93D, 0x14190800, 0xE9E6F7FF, 0x2382F03F, 0x00003009, 0xCFFFCFF6,
                                              0xFFFFF707, 0x00000400, 0xFFFFF3EF, 0x00000000, 0x00000000});
static_assert(GpioListIsWellFormed(Gpio));

// Row numbers count from 1 in StrapRows; rows 5 and 6 are left out. The word 9 fields combine to 2
// | 8 | 0x40 | 0x40000 | 0x100000 = 0x14004A.
constexpr auto Straps = MakeStrapTable<8>(Sku, {1, 2, 3, 4, 7, 8, 9, 10}, {2, 2, 0, 1, 1, 1, 0, 0x80046000});
static_assert(StrapTableIsWellFormed(Straps, Sku));

constexpr PcdSetting Identity[] = {Pcd16(6, 0),
                                   Pcd16(7, 0),
                                   Pcd32(8, 2),
                                   Pcd16(47, 0xC0),
                                   Pcd8(48, 0),
                                   PcdString(1, "Brackmoor"),
                                   PcdString(2, "BrackmoorCRB")};
// The final false keeps tokens 26 to 39, so all 34 sets are made.
constexpr SettingsStepTable Settings =
    MakeSettingsStep({{0,    0,     1,    0,    8, 2,     3,     3,     8, 4, 5,    6,    8, 5,     // 12..25
                       0x48, 0x142, 0x20, 0x90, 0, 0x149, 0x136, 0x148, 0, 0, 0x81, 0x59, 0, 0x56,  // 26..39
                       0,    5,     0,    1,    5, 0}},                                             // 40..45
                     false);
constexpr PcdSetting PlatformId[] = {PcdString(46, "PLATFVXA"), PcdId(74, PackIdentifier("KAVORR")),
                                     PcdId(75, PackIdentifier("KAVORPLT"))};
// The 7 is the length of Identity and must change with it, since only that many sets are compared.
static_assert(StepsAreWellFormed(Identity, 7, PlatformId, 3));
constexpr StrapTableBlock StrapBlock = {StrapTableBlockSignature, BlockVersion, Straps.Entries};
}  // namespace

// Settings passes its own Count because its array has 34 slots however many are filled; BOARD_STEP
// would count the slots.
constinit const BoardSettings ThisBoard = {Sku,
                                           &Gpio,
                                           &SharedClockGenBlock,
                                           &StrapBlock,
                                           BOARD_STEP(Identity),
                                           {Settings.Items, Settings.Count},
                                           BOARD_STEP(PlatformId)};

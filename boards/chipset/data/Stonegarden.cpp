// Stonegarden, SKU 0x32: rewrite EarlyHook, short LateHook.
#include "boards/chipset/ChipsetBoard.h"
#include "boards/chipset/data/SidebandTables.h"

// The Short form walks a 24-entry primary table.
static_assert(SIDEBAND_TABLE(chipset::StonegardenPrimaryTable).Count == 24);

constinit const ChipsetBoard ThisChipsetBoard = {0x32, SIDEBAND_TABLE(chipset::StonegardenPrimaryTable), {nullptr, 0}};
constinit const ChipsetHookBlock ThisChipsetHookBlock = {ChipsetHookBlockSignature, 1, &EarlyHookRewrite,
                                                         &LateHookShort};

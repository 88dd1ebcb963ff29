// SilverbrookendS, SKU 0x33: empty EarlyHook, short LateHook.
#include "boards/chipset/ChipsetBoard.h"
#include "boards/chipset/data/SidebandTables.h"

// The Short form walks a 40-entry primary table.
static_assert(SIDEBAND_TABLE(chipset::SilverbrookendPrimaryTable).Count == 40);

constinit const ChipsetBoard ThisChipsetBoard = {
    0x33, SIDEBAND_TABLE(chipset::SilverbrookendPrimaryTable), {nullptr, 0}};
constinit const ChipsetHookBlock ThisChipsetHookBlock = {ChipsetHookBlockSignature, 1, &EarlyHookEmpty, &LateHookShort};

// Harrowfield, SKU 0x30: rewrite EarlyHook, full LateHook.
#include "boards/chipset/ChipsetBoard.h"
#include "boards/chipset/data/SidebandTables.h"

// The Full form walks a 60-entry primary table.
static_assert(SIDEBAND_TABLE(chipset::HarrowfieldPrimaryTable).Count == 60);
static_assert(SIDEBAND_TABLE(chipset::HarrowfieldSecondaryTable).Count == 2);

constinit const ChipsetBoard ThisChipsetBoard = {0x30, SIDEBAND_TABLE(chipset::HarrowfieldPrimaryTable),
                                                 SIDEBAND_TABLE(chipset::HarrowfieldSecondaryTable)};
constinit const ChipsetHookBlock ThisChipsetHookBlock = {ChipsetHookBlockSignature, 1, &EarlyHookRewrite,
                                                         &LateHookFull};

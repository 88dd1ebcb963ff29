// Silverbrookend ("R4730SB "), SKU 0x36.
#include "boards/settings/data/SharedData.h"

SILVERBROOKEND_BOARD_SETTINGS(0x36, "R4730SB ", PcdBool(76, false));

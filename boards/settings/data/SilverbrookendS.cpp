// Silverbrookend ("R4730SBS"), SKU 0x33.
#include "boards/settings/data/SharedData.h"

SILVERBROOKEND_BOARD_SETTINGS(0x33, "R4730SBS", PcdBool(76, false));

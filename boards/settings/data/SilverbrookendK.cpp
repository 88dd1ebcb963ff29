// Silverbrookend ("R4730SBK"), SKU 0x35.
#include "boards/settings/data/SharedData.h"

SILVERBROOKEND_BOARD_SETTINGS(0x35, "R4730SBK", PcdString(73, "2 ports of 6Gb/s SATA"));

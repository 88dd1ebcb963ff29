// Silverbrookend, SKU 0x35: two selectors, no optional hook.
#include "boards/link/LinkBoard.h"
#include "boards/link/data/SilverbrookendTables.h"

SILVERBROOKEND_LINK_BOARD(0x35);

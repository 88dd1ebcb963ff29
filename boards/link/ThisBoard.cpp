// The build's check of one link-table module's data (boards/link/ThisBoardData.h), in a file of its
// own: what a board port's mistakes stop at, with the message that names them.
#include "boards/link/ThisBoardData.h"

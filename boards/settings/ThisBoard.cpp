// The build's check of one board-settings module's data (boards/settings/ThisBoardData.h), in a file
// of its own: what a board port's mistakes stop at, with the message that names them.
#include "boards/settings/ThisBoardData.h"

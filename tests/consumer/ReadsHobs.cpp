// The C consumer, compiled as C++20.
#include "ReadsHobs.c"

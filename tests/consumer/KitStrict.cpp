// The kit under the stricter warnings, as C++20.
#include "KitStrict.c"

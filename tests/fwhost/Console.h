// The serial console of the firmware-side host library's host build: what its report lines would
// print goes to a string the tests read.
#pragma once

#include <string>

namespace fwhost_test {

// Everything written since the last call, which it clears.
std::string takeConsole();

}  // namespace fwhost_test

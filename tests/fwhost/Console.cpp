/*
 * Collects serial output in one file-local string, which SerialWrite appends to and takeConsole
 * hands over and empties.
 */
#include "tests/fwhost/Console.h"

#include <cstdint>
#include <utility>

namespace {

std::string written;

}  // namespace

namespace fwhost {

void SerialWrite(const char *Text, uint32_t Length) {
  written.append(Text, Length);
}

}  // namespace fwhost

namespace fwhost_test {

std::string takeConsole() {
  return std::exchange(written, {});
}

}  // namespace fwhost_test

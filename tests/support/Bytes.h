// Byte-vector comparisons that say where two blocks first differ, and PCD sets printed readably.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "host/PcdDatabase.h"

namespace testing_support {

// EXPECT_PRED_FORMAT2(testing_support::SameBytes, got, want): on a mismatch, the first differing
// offset with both bytes there, and both sizes.
inline ::testing::AssertionResult SameBytes(const char *gotText, const char *wantText, const std::vector<uint8_t> &got,
                                            const std::vector<uint8_t> &want) {
  if (got == want) {
    return ::testing::AssertionSuccess();
  }
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) {
    ++at;
  }
  auto byteAt = [](const std::vector<uint8_t> &b, size_t i) {
    if (i >= b.size()) {
      return std::string("(end)");
    }
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", b[i]);
    return std::string(text);
  };
  return ::testing::AssertionFailure() << gotText << " and " << wantText << " first differ at byte " << at << ": "
                                       << byteAt(got, at) << " against " << byteAt(want, at) << " (sizes " << got.size()
                                       << " and " << want.size() << ")";
}

}  // namespace testing_support

namespace host {

// A set as "<type> set of token 1, 10 bytes 48 61 ..., status 0x0".
inline void PrintTo(const PcdSet &s, std::ostream *out) {
  *out << pcdTypeName(s.op) << " set of token " << s.token << ", " << s.size << " bytes";
  char byte[4];
  for (uint8_t b : s.bytes) {
    std::snprintf(byte, sizeof byte, " %02x", b);
    *out << byte;
  }
  *out << ", status 0x" << std::hex << s.status << std::dec;
}

}  // namespace host

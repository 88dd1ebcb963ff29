// Reading the sideband interface's work back from accesses alone.
#include "host/SidebandSteps.h"

#include <gtest/gtest.h>

namespace {

using host::Access;
using host::SidebandStep;
using Result = SidebandStep::Result;

// Feeds hand-built access lists to sidebandSteps and compares the operations it derives from them.
// An operation shows up as an address write, a start write and a run of status polls, whose last
// value and length decide the result.
constexpr uint32_t kBase = 0xFED1C000;
// The number of busy polls after which a wait gives up.
constexpr uint32_t kLimit = 100000;

// Repeated equal reads are one Access with a count.
Access polls(uint32_t value, uint32_t count) {
  Access a = host::MmioRead(kBase + 0x2338, 1, value);
  a.count = count;
  return a;
}
Access start(uint8_t opcode) {
  // One 16-bit write sets two registers: opcode 6 gives 0x0601, so 01 goes to 0x2338 and 06 to
  // 0x2339.
  return host::MmioWrite(kBase + 0x2338, 2, static_cast<uint32_t>(opcode) << 8 | 1);
}
Access address(uint32_t value) {
  return host::MmioWrite(kBase + 0x2330, 4, value);
}

struct Case {
  const char *name;
  std::vector<Access> accesses;
  std::vector<SidebandStep> steps;
};

// gtest prints a parameter byte by byte otherwise, padding and unused string bytes included.
void PrintTo(const Case &c, std::ostream *out) {
  *out << c.name;
}

class SidebandSteps : public ::testing::TestWithParam<Case> {};

TEST_P(SidebandSteps, DecodeAsTheFirmwareSawThem) {
  EXPECT_EQ(host::sidebandSteps(GetParam().accesses, kBase, kLimit), GetParam().steps);
}

INSTANTIATE_TEST_SUITE_P(
    Traces, SidebandSteps,
    ::testing::Values(
        Case{"ReadThenWriteComplete",
             {polls(0, 1), address(0x0700208C), start(6), polls(1, 3), polls(0, 1), start(7), polls(0, 1)},
             {{true, 0x0700208C, 6, Result::Completed}, {true, 0x0700208C, 7, Result::Completed}}},
        Case{"CompletionStatusMeansFailed",
             {address(0xEA000890), start(6), polls(0x03, 2), polls(0x02, 1)},
             {{true, 0xEA000890, 6, Result::Failed}}},
        Case{"AStartedOperationThatStaysBusyGivesUp",
             {address(0x07002088), start(6), polls(1, kLimit)},
             {{true, 0x07002088, 6, Result::GaveUp}}},
        Case{"OneRunOfPollsSpansSeveralWaits",
             {address(1), start(6), polls(1, 3 * kLimit + 7)},
             {{true, 1, 6, Result::GaveUp}, {}, {}}},
        Case{"ACompletedReadTakesTheDataReadNextAWriteTheDataItStartedWith",
             {address(0x0700208C), start(6), polls(0, 1), host::MmioRead(kBase + 0x2334, 4, 0x1234),
              host::MmioWrite(kBase + 0x2334, 4, 0x731234), start(7), polls(0, 1),
              host::MmioRead(kBase + 0x2334, 4, 0x99)},
             {{true, 0x0700208C, 6, Result::Completed, 0x1234}, {true, 0x0700208C, 7, Result::Completed, 0x731234}}},
        Case{"AReadThatFailedHasNoValue",
             {address(1), start(6), polls(0x02, 1), host::MmioRead(kBase + 0x2334, 4, 0x55)},
             {{true, 1, 6, Result::Failed, 0}}},
        Case{"OtherAccessesAreNotSideband",
             {host::MmioRead(kBase + 0x2334, 4, 5), host::IoWrite(0xCF8, 4, 0x80000000), polls(0, 1)},
             {}}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace

// The sideband operations as exact access sequences against the chipset model.
#include <gtest/gtest.h>

#include "boards/chipset/Sideband.h"
#include "tests/probe/SidebandProbePpi.h"
#include "tests/support/Harness.h"

namespace {

using namespace host;

// Calls the sideband read and read-modify-write through a probe module and compares every hardware
// access they make, in order, with an expected list. The lists are put together from small pieces:
// busy polls, the start of a read and the start of a write, joined with operator+. The model can
// be told to stay busy or to fail an address, which covers the waiting, error and timeout paths.
// Any added, dropped or reordered access in the sideband code breaks these tests.
constexpr uint32_t kBase = 0xFED1C000;
constexpr uint32_t kAddress = 0xEA002488;
constexpr uint32_t kStatus = kBase + 0x2338;

std::vector<Access> busyPolls(uint32_t count) {
  // Polls read a single byte of the status register, in which bit 0 means busy.
  return std::vector<Access>(count, MmioRead(kStatus, 1, 0x01));
}

// The read half from an idle interface up to and including the start of the operation.
std::vector<Access> readStart(uint16_t statusBefore = 0) {
  // The opcode sits in the upper status byte, 6 for a read. The low byte is carried over and bit 0
  // then starts the operation, which is why it is written last, after address, opcode and routing.
  // With statusBefore 0x0602 the writes are 0x0602 and 0x0603.
  return {MmioRead(kStatus, 1, statusBefore & 0xFF),
          MmioWrite(kBase + 0x2330, 4, kAddress),
          MmioRead(kStatus, 2, statusBefore),
          MmioWrite(kStatus, 2, (statusBefore & 0xFF) | 0x0600),
          MmioWrite(kBase + 0x233A, 2, 0xF000),
          MmioRead(kStatus, 2, (statusBefore & 0xFF) | 0x0600),
          MmioWrite(kStatus, 2, (statusBefore & 0xFF) | 0x0601)};
}
// Continues from the status the read half left, 0x0600, so there is neither an idle poll nor an
// address write. The opcode changes to 7 and the data must be in place before the start bit is
// set.
std::vector<Access> writeStart(uint32_t value) {
  return {MmioRead(kStatus, 2, 0x0600),         MmioWrite(kStatus, 2, 0x0700), MmioWrite(kBase + 0x2334, 4, value),
          MmioWrite(kBase + 0x233A, 2, 0xF000), MmioRead(kStatus, 2, 0x0700),  MmioWrite(kStatus, 2, 0x0701)};
}
// Takes the left side by value and appends to that copy, so chained pieces keep their order and
// the originals are untouched.
std::vector<Access> operator+(std::vector<Access> a, const std::vector<Access> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class Sideband : public testing_support::PlatformTest {
 protected:
  // The register value and the empty trace are set up after the probe has run, so tests see only
  // their own accesses. A failed ASSERT here makes GoogleTest skip the test body, so probe_ is
  // never used while null.
  void SetUp() override {
    ASSERT_EQ(run("SidebandProbe"), EFI_SUCCESS);
    probe_ = locate<SidebandProbePpi>(SidebandProbePpiGuid);
    ASSERT_NE(probe_, nullptr);
    platform().chipset().setSideband(kAddress, 0x12345678);
    hardware().clearTrace();
  }
  Chipset &chipset() { return platform().chipset(); }
  const SidebandProbePpi *probe_ = nullptr;
};

TEST_F(Sideband, ReadIssuesAddressOpcodeRoutingStartThenReadsTheData) {
  uint32_t value = 0;
  ASSERT_EQ(probe_->Read(kBase, kAddress, &value), EFI_SUCCESS);
  EXPECT_EQ(value, 0x12345678u);
  EXPECT_EQ(hardware().trace(),
            (readStart() + std::vector<Access>{MmioRead(kStatus, 1, 0x00), MmioRead(kBase + 0x2334, 4, 0x12345678)}));
}

TEST_F(Sideband, ReadWaitsForABusyInterfaceBeforeWritingAnything) {
  // Two polls report busy and a third, the first access in readStart(), sees the interface idle;
  // no write may come before that one.
  chipset().setBusyNow(2);
  uint32_t value = 0;
  ASSERT_EQ(probe_->Read(kBase, kAddress, &value), EFI_SUCCESS);
  EXPECT_EQ(hardware().trace(),
            (busyPolls(2) + readStart() +
             std::vector<Access>{MmioRead(kStatus, 1, 0x00), MmioRead(kBase + 0x2334, 4, 0x12345678)}));
}

TEST_F(Sideband, AFailedReadReportsADeviceErrorAndDoesNotReadTheData) {
  chipset().failSidebandRead(kAddress);
  uint32_t value = 0xDEAD;
  EXPECT_EQ(probe_->Read(kBase, kAddress, &value), EFI_DEVICE_ERROR);
  // The caller's variable must keep its earlier content when the read fails.
  EXPECT_EQ(value, 0xDEADu);
  EXPECT_EQ(hardware().trace(), (readStart() + std::vector<Access>{MmioRead(kStatus, 1, 0x02)}));
  // Nothing is written either when the read half of a read-modify-write fails.
  hardware().clearTrace();
  EXPECT_EQ(probe_->ReadModifyWrite(kBase, kAddress, 0xFFFF00FF, 0x8000), EFI_DEVICE_ERROR);
  // The second attempt starts with the failure bit, 0x02, still in the status. That bit does not
  // count as busy, so the operation starts without further polling.
  EXPECT_EQ(hardware().trace(), (readStart(0x0602) + std::vector<Access>{MmioRead(kStatus, 1, 0x02)}));
  EXPECT_EQ(chipset().sideband(kAddress), 0x12345678u);
}

TEST_F(Sideband, ReadModifyWriteWritesTheNewValueReusingTheAddress) {
  chipset().setBusyPolls(1);
  ASSERT_EQ(probe_->ReadModifyWrite(kBase, kAddress, 0xFFFF00FF, 0x00008000), EFI_SUCCESS);
  // 0x12345678 & 0xFFFF00FF is 0x12340078, and OR 0x8000 gives 0x12348078.
  EXPECT_EQ(chipset().sideband(kAddress), 0x12348078u);
  EXPECT_EQ(hardware().trace(),
            (readStart() + busyPolls(1) +
             std::vector<Access>{MmioRead(kStatus, 1, 0x00), MmioRead(kBase + 0x2334, 4, 0x12345678)} +
             writeStart(0x12348078) + busyPolls(1) + std::vector<Access>{MmioRead(kStatus, 1, 0x00)}));
}

TEST_F(Sideband, AFailedWriteIsADeviceError) {
  chipset().failSidebandWrite(kAddress);
  // A mask of 0 drops the old value entirely, so exactly 0x41 is written, though the read half
  // still takes place.
  EXPECT_EQ(probe_->ReadModifyWrite(kBase, kAddress, 0, 0x41), EFI_DEVICE_ERROR);
  EXPECT_EQ(hardware().trace(),
            (readStart() + std::vector<Access>{MmioRead(kStatus, 1, 0x00), MmioRead(kBase + 0x2334, 4, 0x12345678)} +
             writeStart(0x41) + std::vector<Access>{MmioRead(kStatus, 1, 0x02)}));
  EXPECT_EQ(chipset().sideband(kAddress), 0x12345678u);
}

TEST_F(Sideband, ABusyBitThatNeverClearsTimesOutWithoutFurtherAccesses) {
  chipset().setBusyNow(Chipset::kNeverClears);
  uint32_t value = 0;
  EXPECT_EQ(probe_->Read(kBase, kAddress, &value), EFI_DEVICE_ERROR);
  // The code gives up after SidebandPollLimit polls and reports the same status as a failed
  // operation. Nothing has been written by then.
  EXPECT_EQ(hardware().trace(), (busyPolls(SidebandPollLimit)));
}

TEST_F(Sideband, AnOperationThatNeverCompletesTimesOutBeforeTheData) {
  chipset().setBusyPolls(Chipset::kNeverClears);
  EXPECT_EQ(probe_->ReadModifyWrite(kBase, kAddress, 0, 1), EFI_DEVICE_ERROR);
  // Here the wait after the start runs out: the data register is not read and the write half never
  // begins.
  EXPECT_EQ(hardware().trace(), (readStart() + busyPolls(SidebandPollLimit)));
}

}  // namespace

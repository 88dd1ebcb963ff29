// Reading QEMU's memory-region log into steps, from a log written here: every rule of the
// attribution by report lines, the masking of wide reads and the counting of repeated lines.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "ChipsetHookBlock.h"
#include "LinkConfigBlock.h"
#include "tools/peisim/targets/QemuTrace.h"

namespace {

using host::Access;

// Ports and memory-mapped registers get the same line form with the same region name, so the
// address is the only thing that can tell a reader whether 0x70 or 0xFED1E338 was port or memory
// access.
std::string logged(const char *direction, uint64_t address, uint64_t value, unsigned size) {
  return fmt::format("memory_region_ops_{} cpu 0 mr 0x55d0c0de addr 0x{:x} value 0x{:x} size {} name 'region'\n",
                     direction, address, value, size);
}

// What the image's console writes look like: a status poll, then the character.
std::string console(const std::string &text) {
  // Each character costs two log lines, a read of 0x3FD and a write of 0x3F8, so "ok" becomes
  // four. The cast through uint8_t keeps a character above 0x7F from being sign-extended into a
  // 64-bit value.
  std::string out;
  for (char c : text) {
    out += logged("read", 0x3FD, 0x60, 1) + logged("write", 0x3F8, static_cast<uint8_t>(c), 1);
  }
  return out;
}

std::string repeated(const std::string &line, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) {
    out += line;
  }
  return out;
}

// Works on its own copy, so one access can serve as the base for several counts, as poll does
// below with 3 and 4.
Access counted(Access a, uint32_t count) {
  a.count = count;
  return a;
}

// A report line closes the accesses logged before it: the 0x80 write and the five polls precede
// "pm:registered First", so they are First's, and Second, with nothing in between, stays empty.
// The expected steps leave out the 0x70 read before pm:begin, the 0xF4 write after the last report
// line, and the 0x800F80F0 and 0x800FA0xx accesses next to the hook and readback lines.
const std::string kLog =
    logged("read", 0x70, 0x12, 1) + console("machine firmware text\r\n") + console("pm:begin 1 30\n") +
    logged("write", 0x80, 0x55, 1) + repeated(logged("read", 0xFED1E338, 0x1, 1), 5) +
    console("pm:registered First 1 2 0 0\r\n") + console("pm:registered Second 1 3 0 0\n") +
    logged("read", 0x800F80F0, 0xFED1C001, 4) + logged("write", 0x538, 0x12, 1) +
    logged("read", 0x538, 0xFFFFFFFFFFFFFFFF, 2) + console("pm:hook early 1 0 FED1C001\n") +
    logged("write", 0x800FA090, 0x80, 2) + console("pm:readback sata90 80\n") +
    logged("read", 0x800F80F0, 0xFED1C001, 4) + logged("write", 0xFED1E330, 0xAB, 4) +
    console("pm:hook late 1 0 FED1C001\n") + logged("read", 0x800FA09C, 0, 2) + console("pm:readback sata9c 0\n") +
    logged("read", 0x60, 0x1, 1) + console("pm:linkchange 10 2 0 1\n") + logged("read", 0x61, 0x2, 1) +
    console("pm:link 1 0 0 0 0 0 0\n") + logged("write", 0xF4, 0x10, 4);

TEST(QemuTraceReader, SplitsTheLogIntoStepsAtTheReportLines) {
  // Pieces of 1 and 7 bytes cut log lines at arbitrary places, so the reader has to carry an
  // unfinished line from one feed to the next; the third size hands over the log at once. The
  // outcome must be the same for the three.
  for (size_t piece : {size_t{1}, size_t{7}, kLog.size()}) {
    peisim::QemuTraceReader reader;
    for (size_t at = 0; at < kLog.size(); at += piece) {
      reader.feed(std::string_view(kLog).substr(at, piece));
    }
    reader.finish();
    // The two-byte read of 0x538 was logged as sixty-four one bits and must come out as 0xFFFF,
    // the part that fits its size. The reads before pm:linkchange and before pm:link end up in one
    // shared step.
    const std::vector<peisim::AccessStep> expected = {
        {"First", {host::IoWrite(0x80, 1, 0x55), counted(host::MmioRead(0xFED1E338, 1, 1), 5)}},
        {"Second", {}},
        {"EarlyHook", {host::IoWrite(0x538, 1, 0x12), host::IoRead(0x538, 2, 0xFFFF)}},
        {"LateHook", {host::MmioWrite(0xFED1E330, 4, 0xAB)}},
        {peisim::kLinkOperations, {host::IoRead(0x60, 1, 1), host::IoRead(0x61, 1, 2)}}};
    EXPECT_EQ(reader.steps(), expected) << "read in pieces of " << piece;
    // The serial text keeps the firmware's line from before pm:begin and the carriage returns
    // where they were sent, although neither affects the steps.
    EXPECT_EQ(reader.serial(),
              "machine firmware text\r\npm:begin 1 30\npm:registered First 1 2 0 0\r\npm:registered Second 1 3 0 0\n"
              "pm:hook early 1 0 FED1C001\npm:readback sata90 80\npm:hook late 1 0 FED1C001\npm:readback sata9c 0\n"
              "pm:linkchange 10 2 0 1\npm:link 1 0 0 0 0 0 0\n");
  }
}

TEST(QemuTraceReader, RepeatedConsoleCharactersAreNotRunsOfAccesses) {
  peisim::QemuTraceReader reader;
  // The two writes of 'p' are identical log lines in a row, just what is counted as a run for
  // other addresses; merging them would turn "pp" into "p".
  reader.feed(logged("write", 0x90, 1, 1) + logged("write", 0x3F8, 'p', 1) + logged("write", 0x3F8, 'p', 1) +
              logged("write", 0x90, 1, 1) + console("\n"));
  EXPECT_EQ(reader.serial(), "pp\n");
  peisim::QemuTraceReader hooks;
  // In the log above, a hook line with 1 as its first number made an EarlyHook step of the
  // accesses before it. Here that number is 0, so the 0x90 write must not become a step.
  hooks.feed(console("pm:begin\n") + logged("write", 0x90, 1, 1) + console("pm:hook early 0 0 0\n"));
  EXPECT_TRUE(hooks.steps().empty()) << "a board without hooks has no hook steps";
}

// --timeout 0 is no limit and a fraction of a second is that long, not a limit of 0 s: a command
// that writes one log line after a short wait is read to its end; one that never ends is killed.
TEST(QemuLog, ReadsUntilTheLogEndsWithNoLimitOrAFractionOfASecondLeft) {
  const std::string line = logged("write", 0x80, 0x55, 1);
  for (double seconds : {0.0, 0.75}) {
    const peisim::QemuRecording rec =
        peisim::recordQemuRun({"/bin/sh", "-c", "sleep 0.05; printf '%s' '" + line + "'"}, seconds);
    EXPECT_FALSE(rec.run.timedOut) << seconds;
    EXPECT_EQ(rec.logLines, 1u) << seconds;
    EXPECT_EQ(rec.exitStatus, 0) << seconds;
  }
}

TEST(QemuLog, AChildStillRunningAtTheLimitIsKilled) {
  // With exec the shell is replaced by sleep, so the process started is itself the one that sleeps
  // and no grandchild outlives the kill. Its 30 s are far beyond the 0.2 s limit.
  const peisim::QemuRecording rec = peisim::recordQemuRun({"/bin/sh", "-c", "exec sleep 30"}, 0.2);
  EXPECT_TRUE(rec.run.timedOut);
  EXPECT_FALSE(rec.error.empty());
}

TEST(HostSteps, DeviceAccessesPerStepWithTheLinkOperationsTogether) {
  peisim::BootResult r;
  const Access poll = host::MmioRead(0xFED1E338, 1, 1);
  // Indexes matter here, because each phase below starts at a position in this trace: First covers
  // 0 to 2, EarlyHook 4 to 6, and the two link functions 7 and 8.
  r.trace = {host::IoWrite(0x80, 1, 1), host::CpuAccess(host::CpuEvent::ReadEflags, 0x202),
             host::IoWrite(0x80, 1, 1), host::IoWrite(0x81, 1, 2),
             counted(poll, 3),          host::CpuAccess(host::CpuEvent::DisableInterrupts),
             counted(poll, 4),          host::IoRead(0x60, 1, 0),
             host::IoRead(0x61, 1, 0),  host::IoWrite(0x70, 1, 0)};
  r.phases = {{0, "First"},         {3, "consumer"}, {4, "EarlyHook"}, {7, "OverrideLinkSettings"},
              {8, "GetLinkTables"}, {9, "consumer"}};
  // CPU events are dropped before runs are merged, so the 0x80 writes on both sides of ReadEflags
  // count as 2 and the polls of 3 and 4 around DisableInterrupts as 7. The consumer phases at 3
  // and 9 yield no step, which removes the 0x81 and 0x70 writes.
  const std::vector<peisim::AccessStep> expected = {
      {"First", {counted(host::IoWrite(0x80, 1, 1), 2)}},
      {"EarlyHook", {counted(poll, 7)}},
      {peisim::kLinkOperations, {host::IoRead(0x60, 1, 0), host::IoRead(0x61, 1, 0)}}};
  EXPECT_EQ(peisim::hostSteps(r), expected);
}

}  // namespace

namespace {

// Recorded steps become the boot's hook accesses and trace: one phase per step, the link
// operations' step named as the module that holds them; what a recording compares with is the
// host's device accesses with runs merged.
TEST(RecordedHooks, BecomeTheBootsHookAccessesAndTrace) {
  peisim::BootResult r;
  r.hookAccessesKnown = false;
  r.images = {{"Hooks", 0x1000, 0x2000}, {"Links", 0x3000, 0x4000}};
  ChipsetHookBlock chipset{};
  // The hook addresses are made up to fall inside the images listed above: 0x1010 and 0x1020 in
  // Hooks, 0x3010 in Links. The module names expected from traceOrigins depend on that.
  chipset.EarlyHook = reinterpret_cast<decltype(chipset.EarlyHook)>(0x1010);
  chipset.LateHook = reinterpret_cast<decltype(chipset.LateHook)>(0x1020);
  r.consumer.chipsetBlock = chipset;
  LinkConfigBlock links{};
  links.OverrideLinkSettings = reinterpret_cast<decltype(links.OverrideLinkSettings)>(0x3010);
  r.consumer.linkBlock = links;
  const Access early = host::IoWrite(0x538, 4, 1), late = counted(host::MmioRead(0xFED1E338, 1, 1), 3),
               link = host::IoRead(0x60, 1, 0);
  // The trace is expected to hold the steps' accesses end to end in the order given here, so the
  // origins checked below line up with it one to one.
  peisim::withRecordedHooks(r, {{"EarlyHook", {early}}, {"LateHook", {late}}, {peisim::kLinkOperations, {link}}});
  EXPECT_TRUE(r.hookAccessesKnown);
  EXPECT_TRUE(r.hookAccessesRecorded);
  EXPECT_EQ(r.consumer.earlyHook.accesses, std::vector<Access>{early});
  EXPECT_EQ(r.consumer.lateHook.accesses, std::vector<Access>{late});
  EXPECT_EQ(r.trace, (std::vector<Access>{early, late, link}));
  EXPECT_EQ(peisim::traceOrigins(r), (std::vector<peisim::AccessOrigin>{
                                         {"Hooks", "EarlyHook"}, {"Hooks", "LateHook"}, {"Links", "LinkOperations"}}));
  const Access pushf = host::CpuAccess(host::CpuEvent::ReadEflags, 0x202);
  // The run of 3 and the single read of the same register are separated only by a CPU event, so
  // they merge to 4; the write differs and stays an entry of its own.
  EXPECT_EQ(peisim::deviceAccesses({late, pushf, host::MmioRead(0xFED1E338, 1, 1), early}),
            (std::vector<Access>{counted(late, 4), early}));
}

}  // namespace

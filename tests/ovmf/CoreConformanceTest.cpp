// Our PEI core held to the firmware's: the recording probe (tests/probe/CoreProbe.cpp) calls the
// PEI services the board layer uses and writes what the core did as "pc:" lines on COM1. The same
// lines must come from our core on the host and on q35 and from the firmware's core before and
// after permanent memory. Each ovmf and q35 case is one QEMU boot.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/boards/Expectations.h"
#include "tools/peisim/targets/MetalBoot.h"
#include "tools/peisim/targets/OvmfBoot.h"

namespace {

constexpr uint32_t kCom1 = 0x3F8;

std::vector<std::string> probeLines(const std::string &output) {
  std::vector<std::string> lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    if (size_t at = line.find("pc:"); at != std::string::npos) {
      lines.push_back(line.substr(at));
    }
  }
  return lines;
}

peisim::BootOptions probeBoot() {
  peisim::BootOptions o;
  o.board = {"Harrowfield", 0x30, "", {}};
  o.moduleDir = PEI_MODULE_DIR;
  o.volume = CORE_PROBE_VOLUME;
  return o;
}

// The bytes the probe wrote to COM1 on the host, from the hardware model's trace.
std::vector<std::string> onHost() {
  const peisim::BootResult r = peisim::boot(probeBoot());
  EXPECT_TRUE(r.errors.empty()) << r.errors.front().text;
  std::string serial;
  for (const host::Access &a : r.trace) {
    if (a.kind == host::AccessKind::Io && a.direction == host::Direction::Write && a.address == kCom1) {
      serial.append(a.count, static_cast<char>(a.value));
    }
  }
  return probeLines(serial);
}

std::vector<std::string> onQ35() {
  peisim::MetalBootOptions m;
  m.timeoutSeconds = 120;
  peisim::MetalBoot boot = peisim::bootOnMetal(probeBoot(), m);
  EXPECT_TRUE(boot.report && boot.report->succeeded()) << boot.error << "\n" << boot.run.ending();
  return probeLines(boot.run.output);
}

std::vector<std::string> onOvmf(bool afterMemory) {
  peisim::OvmfBootOptions v;
  v.afterMemory = afterMemory;
  v.image = afterMemory ? CORE_PROBE_IMAGE_AFTER : CORE_PROBE_IMAGE_BEFORE;
  // Not named to the bridge: in place, the probe leaves nothing by which the bridge could tell
  // that it ran, and its lines show that anyway.
  v.timeoutSeconds = 120;
  peisim::BootOptions o = probeBoot();
  o.volume = peisim::builtInVolumePath();
  peisim::MetalBoot boot = peisim::bootOnOvmf(o, v);
  EXPECT_TRUE(boot.run.started) << boot.run.error;
  EXPECT_TRUE(boot.report && boot.report->succeeded()) << boot.error << "\n"
                                                       << boot.run.ending() << "\n"
                                                       << boot.run.output;
  return probeLines(boot.run.output);
}

std::string joined(const std::vector<std::string> &lines) {
  std::string text;
  for (const std::string &l : lines) {
    text += l + "\n";
  }
  return text;
}

// What our core must record: the PI rules as the firmware's core follows them.
const std::vector<std::string> &expected() {
  static const std::vector<std::string> lines = [] {
    std::ifstream in(CORE_PROBE_EXPECTED);
    std::vector<std::string> all;
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line[0] != '#') {
        all.push_back(line);
      }
    }
    return all;
  }();
  return lines;
}

TEST(CoreConformance, TheExpectedRecordingIsWhole) {
  ASSERT_FALSE(expected().empty());
  EXPECT_EQ(expected().front(), "pc:begin");
  EXPECT_EQ(expected().back().rfind("pc:callback z", 0), 0u);
}

TEST(CoreConformance, OurCoreOnTheHost) {
  EXPECT_EQ(joined(onHost()), joined(expected()));
}

TEST(CoreConformance, OurCoreOnQ35) {
  EXPECT_EQ(joined(onQ35()), joined(expected()));
}

TEST(CoreConformance, TheFirmwaresCoreBeforeMemory) {
  EXPECT_EQ(joined(onOvmf(false)), joined(expected()));
}

TEST(CoreConformance, TheFirmwaresCoreAfterMemory) {
  EXPECT_EQ(joined(onOvmf(true)), joined(expected()));
}

}  // namespace

// The modules' own port and MMIO code on the q35 machine, recorded by QEMU outside the guest in an
// untraced boot, makes the same accesses as the host platform with its q35 profile: every step of
// every board, access by access, runs of sideband polls by their length.
#include <gtest/gtest.h>

#include "boards/BoardList.h"
#include "fwhost/ReportFormat.h"
#include "tools/peisim/targets/QemuTrace.h"

namespace {

struct Board {
  std::string name;
  uint8_t type;
};

void PrintTo(const Board &b, std::ostream *out) {
  *out << b.name;
}

std::vector<Board> boards() {
  std::vector<Board> all;
  for (const BoardListEntry &b : BoardList) {
    all.push_back({b.Name, IsDefaultSku(b) ? uint8_t{0x99} : static_cast<uint8_t>(b.SkuId)});
  }
  return all;
}

// The first step or access in which the two differ, empty when none does.
std::string firstDifference(const std::vector<peisim::AccessStep> &host, const std::vector<peisim::AccessStep> &qemu) {
  for (size_t s = 0; s < std::max(host.size(), qemu.size()); ++s) {
    if (s >= host.size() || s >= qemu.size()) {
      return "step " + std::to_string(s + 1) + ": host " + (s < host.size() ? host[s].name : "none") + ", qemu " +
             (s < qemu.size() ? qemu[s].name : "none");
    }
    const auto &h = host[s].accesses, &q = qemu[s].accesses;
    if (host[s].name != qemu[s].name) {
      return "step " + std::to_string(s + 1) + ": host " + host[s].name + ", qemu " + qemu[s].name;
    }
    for (size_t i = 0; i < std::max(h.size(), q.size()); ++i) {
      const std::string a = i < h.size() ? host::describe(h[i]) : "none",
                        b = i < q.size() ? host::describe(q[i]) : "none";
      if (a != b) {
        return host[s].name + " access #" + std::to_string(i + 1) + ": host " + a + ", qemu " + b;
      }
    }
  }
  return "";
}

class RecordedOnQemu : public ::testing::TestWithParam<Board> {};

TEST_P(RecordedOnQemu, MakesTheHostsAccessesStepByStep) {
  peisim::BootOptions o;
  o.board = {GetParam().name, GetParam().type, "", {}};
  o.moduleDir = PEI_MODULE_DIR;
  o.hardware = peisim::HardwareProfile::Q35;
  peisim::BootResult host = peisim::boot(o);
  ASSERT_TRUE(host.errors.empty()) << host.errors.front().text;
  peisim::QemuRecording qemu = peisim::recordOnQemu(o);
  ASSERT_EQ(qemu.error, "");
  ASSERT_TRUE(qemu.report->succeeded());
  EXPECT_EQ(qemu.exitStatus, static_cast<int>(metal_report::ExitStatusSuccess));
  const std::vector<peisim::AccessStep> expected = peisim::hostSteps(host);
  EXPECT_EQ(firstDifference(expected, qemu.steps), "") << "first disagreement";
}

INSTANTIATE_TEST_SUITE_P(Q35, RecordedOnQemu, ::testing::ValuesIn(boards()),
                         [](const auto &info) { return info.param.name; });

}  // namespace

// The PCD set rules on every PCD service we ship: the host's database and the bare-metal image's
// service each meet the probe module, which makes every set of the rule table, and each must give
// the answer written in the table (and so the same answers as the other).
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstring>

#include "host/Text.h"
#include "tests/probe/PcdRuleCases.h"
#include "tools/peisim/targets/MetalBoot.h"

namespace {

constexpr const char *kProbe = "PcdRulesProbe";

// One line per case: what was set, how it was answered and, for a string, the count left.
std::string caseLine(PcdDatumType op, uint32_t token, uint32_t size, EFI_STATUS status,
                     std::optional<uint32_t> sizeAfter) {
  return fmt::format("{} token {} size {}: {}{}", host::pcdTypeName(op), token, size, host::statusName(status),
                     sizeAfter ? fmt::format(", size left {}", *sizeAfter) : "");
}

std::vector<std::string> expectedAnswers() {
  std::vector<std::string> out;
  for (const pcd_rules::Case &c : pcd_rules::Cases) {
    const bool string = c.Operation == PcdDatumType::Ptr;
    out.push_back(
        caseLine(c.Operation, c.Token, c.Size, c.Status, string ? std::optional<uint32_t>(c.SizeAfter) : std::nullopt));
  }
  return out;
}

// The probe's sets in order: each case, and after a string set the report of the count it left.
std::vector<std::string> probeAnswers(const peisim::BootResult &r) {
  std::vector<const host::PcdSet *> sets;
  for (const peisim::PcdSetView &s : r.pcdSets) {
    if (s.module == kProbe) {
      sets.push_back(&s.set);
    }
  }
  std::vector<std::string> out;
  for (size_t i = 0; i < sets.size(); ++i) {
    const host::PcdSet &s = *sets[i];
    std::optional<uint32_t> sizeAfter;
    if (s.op == PcdDatumType::Ptr && i + 1 < sets.size()) {
      const host::PcdSet &report = *sets[++i];
      uint32_t count = 0;
      std::memcpy(&count, report.bytes.data(), std::min(report.bytes.size(), sizeof count));
      const bool reported =
          report.op == PcdDatumType::U32 && report.token == pcd_rules::SizeReportToken && report.status == EFI_SUCCESS;
      sizeAfter = reported ? count : 0xFFFFFFFFu;
    }
    out.push_back(caseLine(s.op, s.token, s.size, s.status, sizeAfter));
  }
  return out;
}

peisim::BootOptions withProbe() {
  peisim::BootOptions o;
  o.board = {"Harrowfield", 0x30, "", {}};
  o.moduleDir = PEI_MODULE_DIR;
  o.hardware = peisim::HardwareProfile::Q35;
  o.volume = PEI_TEST_VOLUME_DIR "/WithPcdRulesProbe.fv";  // the shipped modules, then the probe
  return o;
}

TEST(PcdSetRules, EveryServiceGivesTheAnswersOfTheTable) {
  const std::vector<std::string> expected = expectedAnswers();
  ASSERT_EQ(expected.size(), pcd_rules::CaseCount);

  const peisim::BootResult host = peisim::boot(withProbe());
  ASSERT_TRUE(host.errors.empty()) << host.errors.front().text;
  const std::vector<std::string> onHost = probeAnswers(host);
  EXPECT_EQ(onHost, expected) << "the host's PCD database";

  const peisim::MetalBoot metal = peisim::bootOnMetal(withProbe());  // the same volume, loaded by QEMU
  ASSERT_TRUE(metal.result) << metal.error;
  const std::vector<std::string> onMetal = probeAnswers(*metal.result);
  EXPECT_EQ(onMetal, expected) << "the bare-metal PCD service";
  EXPECT_EQ(onMetal, onHost);
}

}  // namespace

// A heap move after any module, up or down, with the platform information before or after the
// selector, changes nothing in the report or the HOBs; also when the old copy becomes inaccessible
// right after the move, so that a pointer the store failed to convert faults.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "boards/BoardList.h"
#include "tests/boot/InChild.h"
#include "tools/peisim/reports/Report.h"

namespace {

// The full report, trace included.
peisim::ReportOptions tracedReport() {
  peisim::ReportOptions options;
  options.trace = true;
  return options;
}

struct MatrixCase {
  peisim::BoardInfo board;
  int64_t distance;
  peisim::PlatformInfoPoint platformInfo;
};

void PrintTo(const MatrixCase &c, std::ostream *os) {
  *os << c.board.name << (c.distance > 0 ? " up" : " down")
      << (c.platformInfo == peisim::PlatformInfoPoint::AfterSelector ? " after" : " before");
}

// The whole report with every access, and every published HOB byte for byte; all but the
// report's naming of the move itself.
std::string reportOf(const peisim::BootOptions &o) {
  peisim::BootResult r = peisim::boot(o);
  peisim::Json report = peisim::bootJson(r, tracedReport());
  report.erase("migration");
  std::string text = peisim::jsonText(report);
  for (const peisim::HobFile &h : r.hobs) {
    text += h.label + " " + peisim::hex(h.bytes, "") + "\n";
  }
  return text;
}

std::string firstDifference(const std::string &want, const std::string &got) {
  size_t at = 0;
  while (at < want.size() && at < got.size() && want[at] == got[at]) {
    ++at;
  }
  size_t line = want.rfind('\n', at == 0 ? 0 : at - 1);
  line = line == std::string::npos ? 0 : line + 1;
  return fmt::format("expected: {}\n     got: {}", want.substr(line, want.find('\n', at) - line),
                     got.substr(line, got.find('\n', at) - line));
}

class MigrationMatrix : public ::testing::TestWithParam<MatrixCase> {};

TEST_P(MigrationMatrix, AMoveAfterAnyModuleChangesNothing) {
  const MatrixCase &c = GetParam();
  peisim::BootOptions o;
  o.board = c.board;
  o.platformInfo = c.platformInfo;
  o.moduleDir = host::defaultModuleDir();
  // Booted here first, so that every module is loaded once, at the addresses each child inherits.
  const std::string reference = reportOf(o);
  ASSERT_NE(reference.find("\"errors\": []"), std::string::npos) << reference;
  for (uint32_t position = 0; position < FirmwareVolumeCount(); ++position) {
    const std::string after = FirmwareVolumeModule(position);
    for (bool seal : {false, true}) {
      peisim::BootOptions moved = o;
      moved.migration = peisim::Migration{c.distance, after, seal};
      testing_support::ChildOutcome child = testing_support::inChild([&] { return reportOf(moved); });
      SCOPED_TRACE(fmt::format("moved after {}{}", after, seal ? ", old copy inaccessible" : ""));
      ASSERT_TRUE(child.exited) << "the boot died with signal " << child.signal;
      if (child.output != reference) {
        ADD_FAILURE() << firstDifference(reference, child.output);
      }
    }
  }
}

std::vector<MatrixCase> everyCase() {
  std::vector<MatrixCase> cases;
  for (const peisim::BoardInfo &b : peisim::knownBoards()) {
    for (int64_t distance : {int64_t{0x100000}, int64_t{-0x100000}}) {
      for (auto point : {peisim::PlatformInfoPoint::BeforeSelector, peisim::PlatformInfoPoint::AfterSelector}) {
        cases.push_back({b, distance, point});
      }
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Boards, MigrationMatrix, ::testing::ValuesIn(everyCase()), [](const auto &info) {
  return info.param.board.name + (info.param.distance > 0 ? "Up" : "Down") +
         (info.param.platformInfo == peisim::PlatformInfoPoint::AfterSelector ? "After" : "Before");
});

}  // namespace

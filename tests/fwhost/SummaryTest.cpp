// The summary record as the firmware-side hosts write it: fields by name, in the order the report
// format lists them, "-" for what a boot did not reach, and read back by peisim's reader by name.
#include <gtest/gtest.h>

#include <string>

#include "fwhost/Summary.h"
#include "tests/fwhost/Console.h"
#include "tools/peisim/targets/MetalReport.h"

namespace {

using fwhost::Summary;

// The record's fields as the README gives them: the oracle for the places the format's list gives.
const char *const kFieldsInOrder[] = {"result",    "modules", "failedModules", "skus",      "hobs",
                                      "validHobs", "errors",  "pcdsets",       "registered"};

TEST(Summary, EachFieldHasThePlaceTheFormatGivesIt) {
  static_assert(Summary::Field("result") == 0 && Summary::Field("registered") == 8);
  EXPECT_EQ(metal_report::FieldCount("summary"), std::size(kFieldsInOrder));
  const uint32_t places[] = {Summary::Field("result"), Summary::Field("modules"), Summary::Field("failedModules"),
                             Summary::Field("skus"),   Summary::Field("hobs"),    Summary::Field("validHobs"),
                             Summary::Field("errors"), Summary::Field("pcdsets"), Summary::Field("registered")};
  for (uint32_t i = 0; i < std::size(places); ++i) {
    EXPECT_EQ(places[i], i) << kFieldsInOrder[i];
  }
}

TEST(Summary, AFinishedBootGivesEveryCount) {
  fwhost_test::takeConsole();
  Summary(true)
      .Count(Summary::Field("registered"), 25)  // the order given does not matter
      .Count(Summary::Field("modules"), 25)
      .Count(Summary::Field("failedModules"), 0)
      .Count(Summary::Field("skus"), 9)
      .Count(Summary::Field("hobs"), 2)
      .Count(Summary::Field("validHobs"), 2)
      .Count(Summary::Field("errors"), 0)
      .Count(Summary::Field("pcdsets"), 31)
      .Write();
  EXPECT_EQ(fwhost_test::takeConsole(), "pm:summary ok 25 0 9 2 2 0 31 25\n");
}

// peisim's reader takes the line by the same names (a report of nothing but its summary, whose
// counts must then all be 0).
TEST(Summary, PeisimsReaderReadsItByName) {
  fwhost_test::takeConsole();
  Summary written(true);
  for (uint32_t field = 1; field < std::size(kFieldsInOrder); ++field) {
    written.Count(field, 0);
  }
  written.Write();
  const std::string line = fwhost_test::takeConsole();
  EXPECT_EQ(line, "pm:summary ok 0 0 0 0 0 0 0 0\n");
  std::string why;
  const auto report = peisim::qemu::parseMetalReport(line, &why);
  ASSERT_TRUE(report) << why;
  const peisim::qemu::MetalLine &s = *report->first("summary");
  for (const char *name : kFieldsInOrder) {
    EXPECT_EQ(s[name], std::string(name) == "result" ? "ok" : "0") << name;
  }
}

// The shapes the hosts write when a boot ends early.
TEST(Summary, WhatABootDidNotReachIsADash) {
  fwhost_test::takeConsole();
  Summary(false).Word(Summary::Field("modules"), "fault").Count(Summary::Field("errors"), 1).Write();
  Summary(false).Word(Summary::Field("modules"), "0").Count(Summary::Field("errors"), 2).Write();
  Summary(false).Count(Summary::Field("errors"), 3).Count(Summary::Field("registered"), 0).Write();
  Summary(false).Write();
  EXPECT_EQ(fwhost_test::takeConsole(),
            "pm:summary fail fault - - - - 1 - -\n"
            "pm:summary fail 0 - - - - 2 - -\n"
            "pm:summary fail - - - - - 3 - 0\n"
            "pm:summary fail - - - - - - - -\n");
}

}  // namespace

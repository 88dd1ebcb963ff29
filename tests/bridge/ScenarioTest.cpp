// The bridge's scenario on the host: its words through the shared parser, and a test's extra module
// given as Name:file-guid; every other form of it is one error line naming the word.
#include <gtest/gtest.h>

#include <string>

#include "Guids.h"
#include "bridge/Scenario.h"
#include "tests/fwhost/Console.h"

namespace {

// Compared whole with what the parse printed, so a second error line, or a reason that differs
// between malformed forms, fails the case.
constexpr const char *kExtraError = "pm:error extra: extra module must be Name:file-guid\n";

// Each call replaces the kept text, so options filled by one parse must not be read after the
// next.
bool parse(std::string text, fwhost::Options *o, bridge::ExtraModule *extra) {
  static std::string kept;  // the options point into the text
  kept = std::move(text);
  return bridge::ParseScenario(kept.data(), o, extra);
}

TEST(BridgeScenario, TakesItsWordsAndTheExtraModule) {
  fwhost::Options o;
  bridge::ExtraModule extra{};
  // Called for its effect: text printed by earlier cases must not be counted as this parse's own.
  fwhost_test::takeConsole();
  // The file GUID is given partly in capitals and compared below with its lower-case form, so both
  // spellings must give the same value. The word after extra shows that parsing goes on past it.
  ASSERT_TRUE(parse("board=0x32 sata=0 extra=DepexProbe:5C6A1F3E-7152-4b4e-9d0c-86271be4a390 goon=1", &o, &extra))
      << fwhost_test::takeConsole();
  EXPECT_EQ(o.BoardType, 0x32);
  EXPECT_EQ(o.Consumer.Hooks.SataByte, 0);
  EXPECT_TRUE(o.GoOn);
  EXPECT_STREQ(extra.Name, "DepexProbe");
  EXPECT_TRUE(GuidEqual(extra.File, MakeGuid("5c6a1f3e-7152-4b4e-9d0c-86271be4a390")));
}

TEST(BridgeScenario, WithoutAnExtraModuleItsNameStaysEmpty) {
  fwhost::Options o;
  bridge::ExtraModule extra{};
  EXPECT_TRUE(parse("board=0x30", &o, &extra));
  EXPECT_STREQ(extra.Name, "");
}

// 47 characters and the terminating zero fill 48 bytes. The name is compared whole to catch
// truncation, and one more N must be refused, not cut.
TEST(BridgeScenario, AnExtraModuleNameOf47BytesIsTheLongest) {
  fwhost::Options o;
  bridge::ExtraModule extra{};
  const std::string name(47, 'N');
  EXPECT_TRUE(parse("extra=" + name + ":5c6a1f3e-7152-4b4e-9d0c-86271be4a390", &o, &extra));
  EXPECT_EQ(std::string(extra.Name), name);
  EXPECT_FALSE(parse("extra=" + name + "N:5c6a1f3e-7152-4b4e-9d0c-86271be4a390", &o, &extra));
}

struct Extra {
  const char *name;
  const char *value;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of raw
// bytes.
void PrintTo(const Extra &e, std::ostream *out) {
  *out << e.name;
}

// Each row breaks one rule of Name:file-guid. GuidDashMisplaced and GuidNotHex still have the
// right 36 characters, so a check of the length alone would let them through.
const Extra kRefused[] = {
    {"NoGuid", "Probe"},
    {"NoName", ":5c6a1f3e-7152-4b4e-9d0c-86271be4a390"},
    {"EmptyGuid", "Probe:"},
    {"GuidOneDigitShort", "Probe:5c6a1f3e-7152-4b4e-9d0c-86271be4a39"},
    {"GuidOneDigitLong", "Probe:5c6a1f3e-7152-4b4e-9d0c-86271be4a3900"},
    {"GuidFarTooLong", "Probe:5c6a1f3e-7152-4b4e-9d0c-86271be4a390000000000000000000000000000000"},
    {"GuidWithoutDashes", "Probe:5c6a1f3e71524b4e9d0c86271be4a390"},
    {"GuidDashMisplaced", "Probe:5c6a1f3e7-152-4b4e-9d0c-86271be4a390"},
    {"GuidNotHex", "Probe:5c6a1f3g-7152-4b4e-9d0c-86271be4a390"},
    {"GuidInBraces", "Probe:{5c6a1f3e-7152-4b4e-9d0c-86271be4a390}"},
};

class ExtraModuleRefused : public ::testing::TestWithParam<Extra> {};

TEST_P(ExtraModuleRefused, IsOneErrorNamingTheWord) {
  fwhost::Options o;
  bridge::ExtraModule extra{};
  fwhost_test::takeConsole();
  EXPECT_FALSE(parse(std::string("board=0x30 extra=") + GetParam().value, &o, &extra));
  EXPECT_EQ(fwhost_test::takeConsole(), kExtraError);
  // A refused module must not leave half a result: the name is still empty, as when no extra word
  // was given.
  EXPECT_STREQ(extra.Name, "");
}

// The row's name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(BridgeScenario, ExtraModuleRefused, ::testing::ValuesIn(kRefused),
                         [](const auto &info) { return info.param.name; });

// A word the bridge does not take and a malformed extra module are two errors.
TEST(BridgeScenario, ARefusedWordAndAMalformedExtraModuleAreTwoErrors) {
  fwhost::Options o;
  bridge::ExtraModule extra{};
  fwhost_test::takeConsole();
  EXPECT_FALSE(parse("info=after extra=Probe", &o, &extra));
  // The messages follow the order of the words. A parse that stopped at its first refused word
  // would print only the info line.
  EXPECT_EQ(fwhost_test::takeConsole(), std::string("pm:error info: unknown option\n") + kExtraError);
}

}  // namespace

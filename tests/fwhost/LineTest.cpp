// The report line writer of the firmware-side hosts, on the host: each field as the report format
// (fwhost/ReportFormat.h) spells it, the escapes that keep a name from ending its line, the error
// lines and their count, and the number parser the scenario words go through.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Guids.h"
#include "fwhost/Line.h"
#include "tests/fwhost/Console.h"

namespace {

using fwhost::Line;

// One row of the field table: the call under test and the output it must give.
struct Field {
  const char *name;
  // Runs on a fresh Line and may chain several calls, so one row can check two or three fields
  // together.
  std::function<void(Line &)> write;
  const char *text;  // the line the field makes after "pm:t"
};

// GoogleTest finds this overload through the argument's namespace and prints the case name in
// place of the struct's raw bytes.
void PrintTo(const Field &f, std::ostream *out) {
  *out << f.name;
}

// Each text starts with the space that separates a field from what precedes it. A doubled
// backslash in these literals is one character on the line, so Word("a b") must give the six
// characters a\x20b. Bytes takes a length because its data may hold a zero byte, as the 01AB00FF
// row does.
const Field kFields[] = {
    {"HexZero", [](Line &l) { l.Hex(0); }, " 0"},
    {"HexUpperCaseNoPrefix", [](Line &l) { l.Hex(0xABCDEF); }, " ABCDEF"},
    {"HexSixtyFourBits", [](Line &l) { l.Hex(0xFFFFFFFFFFFFFFFFull); }, " FFFFFFFFFFFFFFFF"},
    {"SignedNegative", [](Line &l) { l.Signed(-0x100000); }, " -100000"},
    {"SignedPositive", [](Line &l) { l.Signed(0x1000); }, " 1000"},
    {"CountIsDecimal", [](Line &l) { l.Count(0).Count(10).Count(4294967295u); }, " 0 10 4294967295"},
    {"WordEmptyIsDash", [](Line &l) { l.Word("").Word(nullptr); }, " - -"},
    {"WordEscapesTheSpace", [](Line &l) { l.Word("a b"); }, " a\\x20b"},
    {"WordEscapesTheBackslash", [](Line &l) { l.Word("a\\b"); }, " a\\x5Cb"},
    {"WordEscapesALineEnd", [](Line &l) { l.Word("a\npm:summary"); }, " a\\x0Apm:summary"},
    {"WordEscapesHighBytes", [](Line &l) { l.Word("\xC3\xA9\x7F"); }, " \\xC3\\xA9\\x7F"},
    {"TextKeepsSpacesEscapesControls", [](Line &l) { l.Text("two words\tand\r"); }, " two words\\x09and\\x0D"},
    {"AppendJoinsTheField", [](Line &l) { l.Text("Name").Append(": x"); }, " Name: x"},
    {"BytesUpperCaseHex", [](Line &l) { l.Bytes("\x01\xAB\x00\xFF", 4); }, " 01AB00FF"},
    {"BytesEmptyIsDash", [](Line &l) { l.Bytes(nullptr, 4).Bytes("x", 0); }, " - -"},
    {"GuidInRegistryForm", [](Line &l) { l.Guid(MakeGuid("0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9")); },
     " 0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9"},
    {"GuidKeepsLeadingZeros", [](Line &l) { l.Guid(MakeGuid("00000001-0002-0003-0004-000000000005")); },
     " 00000001-0002-0003-0004-000000000005"},
};

class LineField : public ::testing::TestWithParam<Field> {};

TEST_P(LineField, IsWrittenAsTheReportFormatSays) {
  // Drops whatever earlier tests left in the shared console string, so the comparison below sees
  // this line alone.
  fwhost_test::takeConsole();
  {
    // The inner block matters: the line end is written when the Line is destroyed, so that must
    // happen before the console is read.
    Line l("t");
    GetParam().write(l);
  }
  EXPECT_EQ(fwhost_test::takeConsole(), std::string("pm:t") + GetParam().text + "\n");
}

// The generator turns the case name into the test name, so names in the table must be unique and
// hold no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(Line, LineField, ::testing::ValuesIn(kFields),
                         [](const auto &info) { return info.param.name; });

// A byte string longer than the writer's buffer comes out whole, in order.
TEST(Line, LongByteStringsComeOutWhole) {
  std::string bytes, hex;
  for (int i = 0; i < 100; ++i) {
    bytes.push_back(static_cast<char>(i));
    // High digit first: byte 0x4A gives '4' from the shift, then 'A' from the mask. The 100 bytes
    // make 200 digits.
    hex += "0123456789ABCDEF"[i >> 4];
    hex += "0123456789ABCDEF"[i & 15];
  }
  fwhost_test::takeConsole();
  // The temporary Line dies at the end of this statement, which ends the line before the console
  // is read.
  Line("t").Bytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
  EXPECT_EQ(fwhost_test::takeConsole(), "pm:t " + hex + "\n");
}

TEST(Line, ErrorLinesNameWhoseAndWhereAndAreCounted) {
  // The count runs on across tests in the same process, so only the difference is checked.
  const uint32_t before = fwhost::ErrorLines();
  fwhost_test::takeConsole();
  fwhost::ErrorLine("unknown option", "nosuch");
  // With a null name the line carries the message alone, without the "name: " prefix.
  fwhost::ErrorLine("a notification callback failed", nullptr);
  fwhost::ErrorAt("bad header checksum", "the firmware volume was refused", 0x1C);
  fwhost::ErrorAt("too short", nullptr, 0);
  EXPECT_EQ(fwhost_test::takeConsole(),
            "pm:error nosuch: unknown option\n"
            "pm:error a notification callback failed\n"
            "pm:error the firmware volume was refused: bad header checksum at offset 0x1C\n"
            "pm:error too short at offset 0x0\n");
  EXPECT_EQ(fwhost::ErrorLines(), before + 4);
}

TEST(Line, TextLengthAndEquality) {
  EXPECT_EQ(fwhost::TextLength(""), 0u);
  EXPECT_EQ(fwhost::TextLength("SkuSelector"), 11u);
  EXPECT_TRUE(fwhost::TextEqual("SkuSelector", "SkuSelector"));
  // A prefix must not count as equal, whichever side is the shorter one.
  EXPECT_FALSE(fwhost::TextEqual("SkuSelector", "SkuSelectorX"));
  EXPECT_FALSE(fwhost::TextEqual("SkuSelectorX", "SkuSelector"));
  EXPECT_TRUE(fwhost::TextEqual("", ""));
}

struct Number {
  const char *text;
  bool good;
  // Signed 64 bits hold both ends of the accepted range, -4294967295 to 4294967295. The default
  // lets refused rows leave the value out.
  int64_t value = 0;
};

// The quotes make an empty text or a leading or trailing space visible in a failure message.
void PrintTo(const Number &n, std::ostream *out) {
  *out << '"' << n.text << '"';
}

// Decimal (a leading 0 too) or hex after 0x, a '-' first for a negative one; nothing else, and no
// magnitude beyond 32 bits.
const Number kNumbers[] = {
    {"0", true, 0},
    {"10", true, 10},
    {"010", true, 10},
    {"0x10", true, 16},
    {"0X1f", true, 31},
    {"0xABCDEF", true, 0xABCDEF},
    {"-0x100000", true, -0x100000},
    {"-7", true, -7},
    {"4294967295", true, 4294967295},
    {"0xFFFFFFFF", true, 0xFFFFFFFF},
    {"-0xFFFFFFFF", true, -0xFFFFFFFFll},
    {"4294967296", false},
    {"0x100000000", false},
    {"0x1FFFFFFFF", false},
    {"-4294967296", false},
    {"99999999999999999999", false},
    {"", false},
    {"-", false},
    {"0x", false},
    {"-0x", false},
    {"two", false},
    {"1x", false},
    {"0xG", false},
    {"12a", false},
    {"+1", false},
    {" 1", false},
    {"1 ", false},
    {"--1", false},
};

class ParseNumber : public ::testing::TestWithParam<Number> {};

TEST_P(ParseNumber, ReadsOnlyWhatTheWordsMayHold) {
  // A marker that no accepted row yields, so a write by a refused parse would show.
  int64_t value = 0x5A5A;
  EXPECT_EQ(fwhost::ParseNumber(GetParam().text, &value), GetParam().good);
  EXPECT_EQ(value, GetParam().good ? GetParam().value : 0x5A5A) << "a refused number leaves the value alone";
}

// No name generator here, since texts such as "" or "-7" cannot be test names; GoogleTest numbers
// the cases instead.
INSTANTIATE_TEST_SUITE_P(Line, ParseNumber, ::testing::ValuesIn(kNumbers));

}  // namespace

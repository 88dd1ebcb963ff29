// The one reader and writer of a GUID's registry form: what it takes, what it refuses, and the
// bytes it gives, field by field.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "GuidText.h"

namespace {

// The GUID 12345678-9abc-def0-1122-334455667788, as its fields hold it.
constexpr EFI_GUID Sample = {0x12345678, 0x9ABC, 0xDEF0, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}};

bool sameBytes(const EFI_GUID &a, const EFI_GUID &b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

struct Refused {
  const char *name;
  std::string text;
};

TEST(GuidText, ReadsBothLetterCasesIntoTheFields) {
  for (const char *text : {"12345678-9abc-def0-1122-334455667788", "12345678-9ABC-DEF0-1122-334455667788",
                           "12345678-9aBc-DeF0-1122-334455667788"}) {
    EFI_GUID g{};
    ASSERT_TRUE(ParseGuidText(text, &g)) << text;
    EXPECT_TRUE(sameBytes(g, Sample)) << text;
  }
}

TEST(GuidText, RefusesAnythingButTheRegistryFormAndLeavesTheGuidAlone) {
  const Refused cases[] = {
      {"Empty", ""},
      {"OneDigitShort", "12345678-9abc-def0-1122-33445566778"},
      {"OneDigitOver", "12345678-9abc-def0-1122-3344556677889"},
      {"TrailingSpace", "12345678-9abc-def0-1122-334455667788 "},
      {"LeadingSpace", " 12345678-9abc-def0-1122-33445566778"},
      {"NoDashes", "123456789abcdef01122334455667788xxxx"},
      {"DashOneEarly", "1234567-89abc-def0-1122-334455667788"},
      {"DigitWhereADashGoes", "12345678-9abc-def0-11220334455667788"},
      {"HexPrefix", "0x345678-9abc-def0-1122-334455667788"},
      {"Sign", "+2345678-9abc-def0-1122-334455667788"},
      {"NotHex", "1234567g-9abc-def0-1122-334455667788"},
      {"Braces", "{12345678-9abc-def0-1122-3344556677}"},
  };
  for (const Refused &c : cases) {
    EFI_GUID g = Sample;
    EXPECT_FALSE(ParseGuidText(c.text.c_str(), &g)) << c.name;
    EXPECT_TRUE(sameBytes(g, Sample)) << c.name << ": written although refused";
  }
  // A NUL inside the text ends it there.
  const char cut[] =
      "12345678-9abc-def0\0"
      "1122-334455667788";
  EFI_GUID g{};
  EXPECT_FALSE(ParseGuidText(cut, &g));
}

TEST(GuidText, WritesTheRegistryFormInEitherCase) {
  EXPECT_STREQ(GuidToText(Sample).Text, "12345678-9abc-def0-1122-334455667788");
  EXPECT_STREQ(GuidToText(Sample, true).Text, "12345678-9ABC-DEF0-1122-334455667788");
  // Leading zeros of every field are written.
  constexpr EFI_GUID Small = {0x1, 0x2, 0x3, {0, 0x4, 0, 0, 0, 0, 0, 0x5}};
  EXPECT_STREQ(GuidToText(Small).Text, "00000001-0002-0003-0004-000000000005");
}

TEST(GuidText, WhatItWritesItReadsBack) {
  for (const EFI_GUID &g :
       {Sample, EFI_GUID{0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}, EFI_GUID{}}) {
    for (bool upper : {false, true}) {
      EFI_GUID back{};
      ASSERT_TRUE(ParseGuidText(GuidToText(g, upper).Text, &back));
      EXPECT_TRUE(sameBytes(back, g)) << GuidToText(g).Text;
    }
  }
}

// Both are constexpr: the GUID constants of the modules are built by the same reader.
static_assert([] {
  EFI_GUID g{};
  return ParseGuidText("12345678-9abc-def0-1122-334455667788", &g) && g.Data1 == 0x12345678 && g.Data4[7] == 0x88;
}());
static_assert(GuidToText(Sample).Text[35] == '8' && GuidToText(Sample).Text[36] == '\0');

}  // namespace

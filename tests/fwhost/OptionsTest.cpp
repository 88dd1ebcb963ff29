// The scenario words both firmware-side hosts read (fwhost/CommandWords.h), through the parser they
// share, on the host: what each reader takes into its options, what each refuses and with which
// error line, and the "begin" line that states the scenario read. The boots on QEMU keep one
// refused word each, for the way from the command line or fw_cfg to this parser.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fwhost/Line.h"
#include "fwhost/Options.h"
#include "tests/fwhost/Console.h"

namespace {

using metal_command::Reader;

// The parser splits the text in place, so each case gets its own copy.
bool parse(std::string words, Reader reader, fwhost::Options *o) {
  return fwhost::ParseWords(words.data(), reader, o);
}

TEST(Options, NoWordsLeaveTheDefaults) {
  fwhost::Options o;
  fwhost_test::takeConsole();
  EXPECT_TRUE(parse("", metal_command::MetalImage, &o));
  EXPECT_TRUE(parse("/boot/pei-metal.elf", metal_command::MetalImage, &o));  // the loader's path: no '='
  fwhost::ReportBegin(o);
  EXPECT_EQ(fwhost_test::takeConsole(), "pm:begin 2 30 before 0 0 - 0 1 1 0 0\n");
}

TEST(Options, TheImageReadsEachOfItsWords) {
  fwhost::Options o;
  std::string words =
      "/boot/pei-metal.elf board=0x07 info=after trace=1 migrate=-0x100000 after=BrackmoorBoardSettings early=5 "
      "sata=0x10 sata2=010 selA=255 selB=0 fv=0x6800000 fvsize=40960 rcoff=1";
  fwhost_test::takeConsole();
  ASSERT_TRUE(fwhost::ParseWords(words.data(), metal_command::MetalImage, &o)) << fwhost_test::takeConsole();
  EXPECT_EQ(o.BoardType, 0x07);
  EXPECT_TRUE(o.PlatformInfoAfter);
  EXPECT_TRUE(o.Traced);
  EXPECT_EQ(o.MigrateDistance, -0x100000);
  EXPECT_STREQ(o.MigrateAfter, "BrackmoorBoardSettings");
  EXPECT_EQ(o.Consumer.Hooks.EarlyHookByte, 5);
  EXPECT_EQ(o.Consumer.Hooks.SataByte, 16);
  EXPECT_EQ(o.Consumer.Hooks.SecondSataByte, 10);  // decimal, a leading 0 too
  EXPECT_EQ(o.Consumer.SelectA, 255);
  EXPECT_EQ(o.Consumer.SelectB, 0);
  EXPECT_EQ(o.VolumeAddress, 0x6800000u);
  EXPECT_EQ(o.VolumeSize, 40960u);
  EXPECT_TRUE(o.RootComplexOff);
  fwhost::ReportBegin(o);
  EXPECT_EQ(fwhost_test::takeConsole(), "pm:begin 2 7 after 1 -100000 BrackmoorBoardSettings 5 10 A FF 0\n");
}

TEST(Options, TheBridgeReadsEachOfItsWords) {
  fwhost::Options o;
  std::string words = "board=48 early=0x80 sata=0 sata2=2 selA=1 selB=0x40 extra=Probe:x goon=1 alterhob=0x40";
  fwhost_test::takeConsole();
  ASSERT_TRUE(fwhost::ParseWords(words.data(), metal_command::Bridge, &o)) << fwhost_test::takeConsole();
  EXPECT_EQ(o.BoardType, 0x30);
  EXPECT_EQ(o.Consumer.Hooks.EarlyHookByte, 0x80);
  EXPECT_EQ(o.Consumer.Hooks.SataByte, 0);
  EXPECT_EQ(o.Consumer.Hooks.SecondSataByte, 2);
  EXPECT_EQ(o.Consumer.SelectA, 1);
  EXPECT_EQ(o.Consumer.SelectB, 0x40);
  EXPECT_STREQ(o.ExtraModule, "Probe:x");  // its form is the bridge's to check (tests/bridge)
  EXPECT_TRUE(o.GoOn);
  EXPECT_EQ(o.AlterHob, 0x40);
  // What the bridge does not take stays as the image runs without it.
  EXPECT_FALSE(o.PlatformInfoAfter);
  EXPECT_FALSE(o.Traced);
  EXPECT_EQ(o.MigrateDistance, 0);
}

struct Refusal {
  const char *name;
  Reader reader;
  const char *words;
  std::vector<std::string> errors;  // the error lines' text, in order
};

void PrintTo(const Refusal &r, std::ostream *out) {
  *out << r.name;
}

constexpr Reader kImage = metal_command::MetalImage, kBridge = metal_command::Bridge;

// Every word not the reader's, and every value its word does not take, is an error line of its
// own naming the word; the words around it are still read.
const Refusal kRefusals[] = {
    {"ImageUnknownWord", kImage, "board=0x30 nosuch=1", {"nosuch: unknown option"}},
    {"ImageNotANumber", kImage, "board=0x30 sata=two", {"sata: bad option value"}},
    {"ImageInfoNeitherBeforeNorAfter", kImage, "board=0x30 info=later", {"info: bad option value"}},
    {"ImageByteTooLarge", kImage, "board=0x30 sata=0x100", {"sata: bad option value"}},
    {"ImageByteNegative", kImage, "board=-1", {"board: bad option value"}},
    {"ImageEmptyValue", kImage, "board=", {"board: bad option value"}},
    {"ImageHexWithoutDigits", kImage, "migrate=0x", {"migrate: bad option value"}},
    {"ImageDistanceBeyondThirtyTwoBits", kImage, "migrate=0x100000000", {"migrate: bad option value"}},
    {"ImageDistanceBeyondASignedWord", kImage, "migrate=0x80000000", {"migrate: bad option value"}},
    {"ImageAddressBeyondThirtyTwoBits", kImage, "fv=0x106800000 fvsize=1", {"fv: bad option value"}},
    {"ImageTheBridgesExtraModule",
     kImage,
     "board=0x30 extra=Probe:5c6a1f3e-7152-4b4e-9d0c-86271be4a390",
     {"extra: unknown option"}},
    {"ImageTheBridgesGoOn", kImage, "goon=1", {"goon: unknown option"}},
    {"ImageTheBridgesAlterHob", kImage, "alterhob=3", {"alterhob: unknown option"}},
    {"ImageKeyCaseMatters", kImage, "Board=1", {"Board: unknown option"}},
    {"ImageEachWordItsOwnLine",
     kImage,
     "sata=two board=0x30 early=256 nosuch=",
     {"sata: bad option value", "early: bad option value", "nosuch: unknown option"}},
    {"BridgeTheImagesInfo", kBridge, "board=0x30 info=after", {"info: unknown option"}},
    {"BridgeByteTooLarge", kBridge, "board=0x130", {"board: bad option value"}},
    {"BridgeNotANumber", kBridge, "board=0x30 sata=two", {"sata: bad option value"}},
    {"BridgeTheImagesTrace", kBridge, "trace=1", {"trace: unknown option"}},
    {"BridgeTheImagesMove",
     kBridge,
     "migrate=0x100000 after=SkuSelector",
     {"migrate: unknown option", "after: unknown option"}},
    {"BridgeTheImagesVolume", kBridge, "fv=0x6800000 fvsize=1", {"fv: unknown option", "fvsize: unknown option"}},
    {"BridgeTheImagesRootComplexWord", kBridge, "rcoff=1", {"rcoff: unknown option"}},
    {"BridgeGoOnNotANumber", kBridge, "goon=yes", {"goon: bad option value"}},
};

class RefusedWords : public ::testing::TestWithParam<Refusal> {};

TEST_P(RefusedWords, AreErrorLinesNamingTheWord) {
  const Refusal &r = GetParam();
  fwhost::Options o;
  const uint32_t before = fwhost::ErrorLines();
  fwhost_test::takeConsole();
  EXPECT_FALSE(parse(r.words, r.reader, &o));
  std::string want;
  for (const std::string &e : r.errors) {
    want += "pm:error " + e + "\n";
  }
  EXPECT_EQ(fwhost_test::takeConsole(), want);
  EXPECT_EQ(fwhost::ErrorLines(), before + r.errors.size());
}

INSTANTIATE_TEST_SUITE_P(Options, RefusedWords, ::testing::ValuesIn(kRefusals),
                         [](const auto &info) { return info.param.name; });

// A refused word leaves its option as it was; the good words beside it are read.
TEST(Options, ARefusedWordLeavesItsOptionAndTheOthersAreRead) {
  fwhost::Options o;
  fwhost_test::takeConsole();
  EXPECT_FALSE(parse("board=0x32 sata=0x100 selA=3", metal_command::MetalImage, &o));
  EXPECT_EQ(o.BoardType, 0x32);
  EXPECT_EQ(o.Consumer.Hooks.SataByte, pei::DefaultConsumerChoices.Hooks.SataByte);
  EXPECT_EQ(o.Consumer.SelectA, 3);
}

}  // namespace

// The bare-metal image's reading of its Multiboot command line, on the host: the words reach the
// shared parser, and a loaded volume outside the window the runner puts one in is refused. (The
// image's boots on QEMU are the other tests of this folder.)
#include <gtest/gtest.h>

#include <string>

#include "metal/CommandLine.h"
#include "tests/fwhost/Console.h"

namespace {

constexpr uint32_t kCommandLineGiven = 1u << 2;
constexpr const char *kWindowError =
    "pm:error fv: a loaded volume must lie where the runner puts one and hold 1 byte to 16 MiB\n";

// The loader's copy of the command line, which the image copies from; kept until the next call.
metal::MultibootInfo withCommandLine(const std::string &text) {
  static std::string loaded;
  loaded = text;
  metal::MultibootInfo info{};
  info.Flags = kCommandLineGiven;
  info.CommandLine = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(loaded.c_str()));
  return info;
}

TEST(MetalCommandLine, WithoutACommandLineTheDefaultsStand) {
  metal::MultibootInfo info{};
  info.CommandLine = 1;  // not to be read: the flag says there is none
  fwhost::Options o;
  EXPECT_TRUE(metal::ParseOptions(&info, &o));
  EXPECT_EQ(o.BoardType, 0x30);
}

TEST(MetalCommandLine, TheWordsAfterTheImagesPathAreRead) {
  const std::string text = "/boot/pei-metal.elf board=0x34 fv=0x6800000 fvsize=0x1000000";
  const metal::MultibootInfo info = withCommandLine(text);
  fwhost::Options o;
  fwhost_test::takeConsole();
  EXPECT_TRUE(metal::ParseOptions(&info, &o)) << fwhost_test::takeConsole();
  EXPECT_EQ(o.BoardType, 0x34);
  EXPECT_EQ(o.VolumeAddress, 0x6800000u);
  EXPECT_EQ(o.VolumeSize, 16u << 20);  // the most the window holds
  EXPECT_EQ(reinterpret_cast<const char *>(info.CommandLine), text) << "the loader's copy is left as it was";
}

struct Window {
  const char *name;
  const char *words;
};

void PrintTo(const Window &w, std::ostream *out) {
  *out << w.name;
}

const Window kOutside[] = {
    {"SizeWithoutAddress", "fvsize=0x1000"},          {"AddressWithoutSize", "fv=0x6800000"},
    {"ElsewhereInRam", "fv=0x7000000 fvsize=0x1000"}, {"LargerThanTheWindow", "fv=0x6800000 fvsize=0x1000001"},
    {"NegativeSize", "fv=0x6800000 fvsize=-1"},
};

class VolumeOutsideTheWindow : public ::testing::TestWithParam<Window> {};

TEST_P(VolumeOutsideTheWindow, IsOneErrorOfItsOwn) {
  const metal::MultibootInfo info = withCommandLine(std::string("board=0x30 ") + GetParam().words);
  fwhost::Options o;
  fwhost_test::takeConsole();
  EXPECT_FALSE(metal::ParseOptions(&info, &o));
  EXPECT_EQ(fwhost_test::takeConsole(), kWindowError);
}

INSTANTIATE_TEST_SUITE_P(MetalCommandLine, VolumeOutsideTheWindow, ::testing::ValuesIn(kOutside),
                         [](const auto &info) { return info.param.name; });

// A refused word and a volume outside the window are two errors.
TEST(MetalCommandLine, ARefusedWordAndABadWindowAreTwoErrors) {
  const metal::MultibootInfo info = withCommandLine("sata=two fv=0x6800000");
  fwhost::Options o;
  fwhost_test::takeConsole();
  EXPECT_FALSE(metal::ParseOptions(&info, &o));
  EXPECT_EQ(fwhost_test::takeConsole(), std::string("pm:error sata: bad option value\n") + kWindowError);
}

// The image reads at most 511 bytes of its command line: a word cut there is read as it stands
// ("board=0x123456" would be refused; its first 10 bytes are "board=0x12").
TEST(MetalCommandLine, ALongCommandLineIsCutAt511Bytes) {
  const std::string text = std::string(500, 'x') + " board=0x123456";
  const metal::MultibootInfo info = withCommandLine(text);
  fwhost::Options o;
  fwhost_test::takeConsole();
  EXPECT_TRUE(metal::ParseOptions(&info, &o)) << fwhost_test::takeConsole();
  EXPECT_EQ(o.BoardType, 0x12);
}

}  // namespace

// The scenario peisim sends to QEMU (the bare-metal image's command line, the bridge's fw_cfg item)
// read back by the parser the image and the bridge share (fwhost/Options.cpp, built for the host
// here): every scenario arrives as it was sent, and the "begin" line the target writes states it so.
// Values of ten and above make decimal and hex words differ.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fwhost/Line.h"
#include "fwhost/Options.h"
#include "tools/peisim/targets/MetalBoot.h"
#include "tools/peisim/targets/OvmfBoot.h"

namespace fwhost {
// The serial console of the host build: what the parser's report lines would print.
std::string Console;
void SerialWrite(const char *Text, uint32_t Length) {
  Console.append(Text, Length);
}
}  // namespace fwhost

namespace {

struct Sent {
  const char *name;
  uint8_t board;
  host::ConsumerSettings consumer;
  peisim::PlatformInfoPoint info;
  std::optional<peisim::Migration> move;  // the bare-metal image only: the bridge takes no move
};
constexpr auto kBefore = peisim::PlatformInfoPoint::BeforeSelector;

void PrintTo(const Sent &s, std::ostream *out) {
  *out << s.name;
}

const Sent kSent[] = {
    {"Defaults", 0x30, {}, kBefore, {}},
    {"DefaultSku", 0x99, {}, kBefore, {}},
    {"SelectB", 0x07, {.earlyHookByte = 1, .sataByte = 0, .secondSataByte = 2, .selectB = 0x80}, kBefore, {}},
    {"SelectA", 0x30, {.sataByte = 0xFF, .secondSataByte = 0, .selectA = 0xFF}, kBefore, {}},
    {"SelectAB", 0x32, {.earlyHookByte = 0x80, .selectA = 2, .selectB = 0x40}, kBefore, {}},
    {"TwoDigitValues",
     0x30,
     {.earlyHookByte = 10, .sataByte = 16, .secondSataByte = 17, .selectA = 16, .selectB = 10},
     kBefore,
     {}},
    {"InfoAfterMovedDown",
     0x30,
     {.selectA = 0x10},
     peisim::PlatformInfoPoint::AfterSelector,
     peisim::Migration{-0x100000, "HarrowfieldBoardSettings"}},
};

class ScenarioWords : public ::testing::TestWithParam<Sent> {
 protected:
  peisim::BootOptions options(bool withMove) const {
    peisim::BootOptions o;
    o.board = {"board", GetParam().board, "", {}};
    o.consumer = GetParam().consumer;
    if (withMove) {
      o.platformInfo = GetParam().info;
      o.migration = GetParam().move;
    }
    return o;
  }
  // The words as the target reads them, and the scenario its "begin" line then states.
  static std::pair<fwhost::Options, std::string> read(std::string words, metal_command::Reader reader) {
    fwhost::Options o;
    fwhost::Console.clear();
    EXPECT_TRUE(fwhost::ParseWords(words.data(), reader, &o)) << words << "\n" << fwhost::Console;
    fwhost::Console.clear();
    fwhost::ReportBegin(o);
    fwhost::Line("summary").Word("ok").Count(0).Count(0).Count(0).Count(0).Count(0).Count(0).Count(0).Count(0);
    std::string why;
    const auto report = peisim::qemu::parseMetalReport(fwhost::Console, &why);
    EXPECT_TRUE(report && report->first("begin")) << why << "\n" << fwhost::Console;
    return {o, report && report->first("begin") ? peisim::scenarioRead(*report->first("begin")) : ""};
  }
  static void expectConsumer(const pei::ConsumerChoices &got, const host::ConsumerSettings &sent) {
    EXPECT_EQ(got.Hooks.EarlyHookByte, sent.earlyHookByte);
    EXPECT_EQ(got.Hooks.SataByte, sent.sataByte);
    EXPECT_EQ(got.Hooks.SecondSataByte, sent.secondSataByte);
    EXPECT_EQ(got.SelectA, sent.selectA);
    EXPECT_EQ(got.SelectB, sent.selectB);
  }
};

TEST_P(ScenarioWords, TheBareMetalImageReadsWhatPeisimSends) {
  const peisim::BootOptions sent = options(true);
  const auto [got, stated] = read(peisim::metalCommandLine(sent, {}), metal_command::MetalImage);
  EXPECT_EQ(got.BoardType, sent.board.id);
  EXPECT_EQ(got.PlatformInfoAfter, sent.platformInfo == peisim::PlatformInfoPoint::AfterSelector);
  EXPECT_EQ(got.MigrateDistance, sent.migration ? sent.migration->distance : 0);
  expectConsumer(got.Consumer, sent.consumer);
  EXPECT_EQ(stated, peisim::scenarioText(sent));
}

TEST_P(ScenarioWords, TheBridgeReadsWhatPeisimSends) {
  const peisim::BootOptions sent = options(false);
  const auto [got, stated] = read(peisim::ovmfScenario(sent, {}), metal_command::Bridge);
  EXPECT_EQ(got.BoardType, sent.board.id);
  expectConsumer(got.Consumer, sent.consumer);
  EXPECT_EQ(stated, peisim::scenarioText(sent));
}

INSTANTIATE_TEST_SUITE_P(Sent, ScenarioWords, ::testing::ValuesIn(kSent),
                         [](const auto &info) { return info.param.name; });

}  // namespace

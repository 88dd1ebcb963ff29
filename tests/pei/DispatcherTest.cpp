// pei/Dispatcher running the module files of test volumes (tests/CMakeLists.txt) on the host
// platform: the order by DEPEX, what is reported for those that never ran, a notification that
// comes when a later module installs its PPI, and damaged volumes refused before anything runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "Guids.h"
#include "SkuConfigStorePpi.h"
#include "boards/BoardList.h"
#include "host/Modules.h"
#include "host/Platform.h"
#include "host/Text.h"
#include "tests/probe/ProbeFiles.h"
#include "tools/peisim/targets/Simulation.h"

namespace {

std::string testVolume(const std::string &name) {
  return std::string(PEI_TEST_VOLUME_DIR) + "/" + name + ".fv";
}

std::vector<uint8_t> volumeBytes(const std::string &path) {
  std::string error;
  auto bytes = host::readVolumeFile(path, &error);
  EXPECT_TRUE(bytes) << error;
  return bytes.value_or(std::vector<uint8_t>{});
}

struct DepexCase {
  std::string name, volume;                             // the volume file
  std::vector<std::pair<std::string, uint32_t>> order;  // each file and its turn (0: not dispatched)
  std::vector<std::string> errors;                      // what the boot reports
};

std::string notDispatched(const std::string &module, const EFI_GUID &waitsFor) {
  return "module " + module + " not dispatched: DEPEX " + host::formatGuid(waitsFor);
}

std::vector<DepexCase> depexCases() {
  return {
      // Volume order: Brackmoor's provider, UnmetProbe, CycleFirstProbe, the store, CycleSecondProbe.
      {"AProviderBeforeTheStoreRunsAfterItAndTheRestAreReported",
       testVolume("DepexCases"),
       {{"BrackmoorBoardSettings", 2},
        {"UnmetProbe", 0},
        {"CycleFirstProbe", 0},
        {"SkuConfigStore", 1},
        {"CycleSecondProbe", 0}},
       {notDispatched("UnmetProbe", NobodysPpiGuid), notDispatched("CycleFirstProbe", CycleSecondPpiGuid),
        notDispatched("CycleSecondProbe", CycleFirstPpiGuid)}},
      {"TheShippedVolumeRunsTheStoreFirstAndTheSelectorLast",
       host::defaultVolumePath(),
       {{"SkuConfigStore", 1}, {"DefaultBoardSettings", 2}, {"SkuSelector", FirmwareVolumeCount()}},
       {}},
  };
}

// gtest prints a parameter byte by byte otherwise, padding and unused string bytes included.
void PrintTo(const DepexCase &c, std::ostream *out) {
  *out << c.name;
}

class DispatchByDepex : public testing::TestWithParam<DepexCase> {};

TEST_P(DispatchByDepex, RunsEachModuleOnceItsDepexHoldsAndReportsTheRest) {
  const DepexCase &c = GetParam();
  host::Platform platform;
  host::Dispatcher dispatcher(platform);
  std::string error;
  ASSERT_TRUE(dispatcher.open(volumeBytes(c.volume), &error)) << error;
  std::vector<std::string> after;
  dispatcher.afterModule = [&](const std::string &name) { after.push_back(name); };
  const std::vector<host::DispatchRecord> records = dispatcher.run();
  for (const auto &[module, turn] : c.order) {
    auto r = std::find_if(records.begin(), records.end(), [&](const auto &d) { return d.name == module; });
    ASSERT_NE(r, records.end()) << module;
    EXPECT_EQ(r->order, turn) << module;
    EXPECT_EQ(r->dispatched, turn != 0) << module;
    if (turn != 0) {
      EXPECT_EQ(r->status, EFI_SUCCESS) << module;
      EXPECT_EQ(after.at(turn - 1), module);
      EXPECT_GT(r->imageEnd, r->imageBase) << module;  // loaded once its turn came
    } else {
      EXPECT_EQ(r->imageEnd, 0u) << module;  // never loaded
    }
  }

  peisim::BootOptions options;
  options.board = *peisim::findBoard("Brackmoor");
  options.volume = c.volume;
  const peisim::BootResult boot = peisim::boot(options);
  const std::vector<std::string> errors = peisim::errorTexts(boot);
  for (const std::string &e : c.errors) {
    EXPECT_NE(std::find(errors.begin(), errors.end(), e), errors.end()) << e;
  }
  if (c.errors.empty()) {
    EXPECT_EQ(errors, std::vector<std::string>{});
  }
}

INSTANTIATE_TEST_SUITE_P(Volumes, DispatchByDepex, testing::ValuesIn(depexCases()),
                         [](const auto &info) { return info.param.name; });

// The selector placed before the store (its DEPEX TRUE) is told when the store installs: its
// notification for the store's PPI runs then, with the platform information there, and selects,
// which fails (EFI_NOT_FOUND) as no provider has defined the board's SKU yet.
TEST(Dispatcher, ASelectorBeforeTheStoreSelectsWhenTheStoreInstalls) {
  host::Platform platform;
  platform.producePlatformInfo(peisim::findBoard("Harrowfield")->id);
  host::Dispatcher dispatcher(platform);
  std::string error;
  ASSERT_TRUE(dispatcher.open(volumeBytes(testVolume("EarlySelector")), &error)) << error;
  size_t callbacksAtStore = 0;
  dispatcher.afterModule = [&](const std::string &name) {
    if (name == "SkuConfigStore") {
      callbacksAtStore = platform.foundation().callbackResults().size();
    }
  };
  const std::vector<host::DispatchRecord> records = dispatcher.run();
  ASSERT_GE(records.size(), 2u);
  EXPECT_EQ(records[0].name, "EarlySkuSelector");
  EXPECT_EQ(records[0].order, 1u);
  EXPECT_EQ(records[1].name, "SkuConfigStore");
  EXPECT_EQ(records[1].order, 2u);
  // The selector's notifications by the end of the store's entry point.
  const auto &callbacks = platform.foundation().callbackResults();
  ASSERT_EQ(callbacksAtStore, 2u);
  EXPECT_TRUE(GuidEqual(*callbacks[0].guid, PlatformInfoGuid));  // at once: the store is still missing
  EXPECT_EQ(callbacks[0].status, EFI_NOT_FOUND);
  EXPECT_TRUE(GuidEqual(*callbacks[1].guid, SkuConfigStorePpiGuid));
  EXPECT_EQ(callbacks[1].status, EFI_NOT_FOUND);  // SelectSku: the board's SKU is not defined yet
}

// A damaged volume is refused with the offset and the reason, and nothing is dispatched from it.
struct Damage {
  std::string name;
  uint32_t offset;  // the byte flipped
  std::string expected;
};

// gtest prints a parameter byte by byte otherwise, padding and unused string bytes included.
void PrintTo(const Damage &c, std::ostream *out) {
  *out << c.name;
}

class DamagedVolumeDispatch : public testing::TestWithParam<Damage> {};

TEST_P(DamagedVolumeDispatch, IsRefusedWithTheOffsetAndNothingIsDispatched) {
  std::vector<uint8_t> volume = volumeBytes(host::defaultVolumePath());
  ASSERT_LT(GetParam().offset, volume.size());
  volume[GetParam().offset] ^= 0x01;
  host::Platform platform;
  host::Dispatcher dispatcher(platform);
  std::string error;
  EXPECT_FALSE(dispatcher.open(volume, &error));
  EXPECT_EQ(error, GetParam().expected);
  EXPECT_TRUE(dispatcher.run().empty());
  EXPECT_TRUE(dispatcher.loaded().empty());
  EXPECT_FALSE(platform.foundation().isInstalled(SkuConfigStorePpiGuid));
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, DamagedVolumeDispatch,
    testing::Values(Damage{"Signature", 0x28, "at offset 0x28: volume signature is not \"_FVH\""},
                    Damage{"HeaderChecksum", 0x32, "at offset 0x32: volume header checksum does not sum to 0"},
                    Damage{"FirstFileHeader", 0x60, "at offset 0x70: file header checksum does not sum to 0"}),
    [](const auto &info) { return info.param.name; });

}  // namespace

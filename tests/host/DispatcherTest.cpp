// Dispatch of a firmware-volume list, and the list's text form.
#include <gtest/gtest.h>

#include "Guids.h"
#include "host/Modules.h"
#include "host/Platform.h"
#include "tests/probe/ProbePpi.h"

namespace {

// Runs small firmware volumes through the dispatcher and checks the records it returns, which
// stand in the order of the volume's entries. An entry runs only when the PPIs it needs are
// installed, and the afterModule hook lets a test change the platform between two modules. The
// last test covers the text from which such entries are parsed.
TEST(Dispatcher, RunsAModuleOnceWhatItNeedsIsInstalled) {
  host::Platform platform(host::PlatformOptions{.installPcdService = false});
  host::Dispatcher dispatcher(platform, host::defaultModuleDir());
  std::vector<std::string> after;
  dispatcher.afterModule = [&](const std::string &name) {
    after.push_back(name);
    if (name == "PlatformProbe") {
      platform.installPcdService();
    }
  };
  // The second entry waits for the PCD service, which is only installed after the first one ran.
  std::vector<host::FvEntry> volume = {{"PlatformProbe", {PcdPpiGuid}}, {"PlatformProbe", {}}};
  // The entry with the need is listed first, so one pass down the list would leave it out: the
  // other runs, the hook installs the service, and the skipped entry then gets its turn.
  auto records = dispatcher.run(volume);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_TRUE(records[0].dispatched);
  EXPECT_TRUE(records[1].dispatched);
  EXPECT_EQ(records[0].status, EFI_SUCCESS);
  EXPECT_EQ(after.size(), 2u);
}

TEST(Dispatcher, LeavesUnsatisfiedModulesAndReportsMissingFiles) {
  host::Platform platform;
  host::Dispatcher dispatcher(platform, host::defaultModuleDir());
  auto records = dispatcher.run({{"PlatformProbe", {SkuSelectorPpiGuid}}, {"NoSuchModule", {}}});
  EXPECT_FALSE(records[0].dispatched);
  EXPECT_FALSE(records[1].dispatched);
  EXPECT_NE(records[1].error.find("NoSuchModule.so"), std::string::npos);
  EXPECT_FALSE(platform.foundation().isInstalled(ProbePpiGuid));
}

TEST(FirmwareVolumeText, ParsesNamesAndNeeds) {
  std::string error;
  // The comment and the blank line yield no entries, so only two remain.
  auto volume = host::parseFirmwareVolume(
      "# store first\nSkuConfigStore\nSkuSelector needs c1176733-159f-42d5-bcb9-320660b17310\n\n", &error);
  ASSERT_TRUE(volume) << error;
  ASSERT_EQ(volume->size(), 2u);
  EXPECT_EQ((*volume)[1].name, "SkuSelector");
  ASSERT_EQ((*volume)[1].needs.size(), 1u);
  EXPECT_TRUE(GuidEqual((*volume)[1].needs[0], SkuConfigStorePpiGuid));

  EXPECT_FALSE(host::parseFirmwareVolume("A needs nonsense\n", &error));
  EXPECT_EQ(error, "line 1: not a GUID: nonsense");
  // Only the word "needs" may follow a name.
  EXPECT_FALSE(host::parseFirmwareVolume("A wants B\n", &error));
}

}  // namespace

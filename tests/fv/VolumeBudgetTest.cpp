// The flash budget of the build's firmware volume (tests/FlashBudget.txt, read by peisim's parser):
// the volume file within its volume line, each FFS file within its recorded size, each module's
// loaded bytes within theirs, and a failure names every file or module that grew, by how much.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "FirmwareVolumeReader.h"
#include "tools/peisim/volume/Size.h"

namespace {

using Recorded = peisim::FlashBudget::Recorded;

// A file that cannot be opened gives an empty vector and no error, so it is left to the Open check
// in SetUp to stop the test.
std::vector<uint8_t> builtVolume() {
  std::ifstream file(PEI_VOLUME_PATH, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Every file of the volume by its UI name, with its size (header included), in volume order.
Recorded fileSizes(const FirmwareVolumeReader &r) {
  Recorded sizes;
  FvFileView f{};
  for (bool more = r.FirstFile(&f); more; more = r.NextFile(&f)) {
    // The result of UiName is not looked at; zeroing the buffer keeps name a terminated string
    // even if nothing is written to it.
    char name[64] = {};
    r.UiName(f, name, sizeof name);
    sizes.emplace_back(name, f.Size);
  }
  return sizes;
}

std::string joined(const std::vector<std::string> &lines) {
  std::string out;
  for (const std::string &line : lines) {
    out += "  " + line + "\n";
  }
  return out;
}

class VolumeBudget : public ::testing::Test {
 protected:
  void SetUp() override {
    bytes_ = builtVolume();
    // The reader hands out pointers into this buffer, so bytes_ must stay alive and unchanged for
    // as long as reader_ is used. A fatal failure in SetUp keeps gtest from running the test body.
    ASSERT_EQ(reader_.Open(bytes_.data(), static_cast<uint32_t>(bytes_.size())), EFI_SUCCESS)
        << FvFaultText(reader_.Fault()) << " at " << reader_.FaultOffset();
    std::ifstream in(PEI_FLASH_BUDGET);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::string error;
    std::optional<peisim::FlashBudget> budget = peisim::parseFlashBudget(text, &error);
    ASSERT_TRUE(budget) << PEI_FLASH_BUDGET << ": " << error;
    budget_ = *budget;
    // Checked here because TheVolumeFitsItsBudget dereferences volumeLimit without asking again.
    ASSERT_TRUE(budget_.volumeLimit) << "no volume line in " << PEI_FLASH_BUDGET;
  }
  std::vector<uint8_t> bytes_;
  FirmwareVolumeReader reader_;
  peisim::FlashBudget budget_;
};

TEST_F(VolumeBudget, TheVolumeFitsItsBudget) {
  // The volume's own length must account for the whole file: bytes after the volume would
  // otherwise escape the budget below.
  EXPECT_EQ(bytes_.size(), reader_.Length());
  EXPECT_LE(reader_.Length(), *budget_.volumeLimit)
      << "the volume is " << reader_.Length() << " bytes (files up to offset " << reader_.FreeSpaceOffset()
      << "), over its budget of " << *budget_.volumeLimit << "; raise the volume line to \"volume "
      << peisim::volumeLineFor(reader_.Length()) << "\"; grown:\n"
      << joined(peisim::grownModules(fileSizes(reader_), budget_, true));
}

TEST_F(VolumeBudget, NoFileHasGrownBeyondItsRecordedSize) {
  const std::vector<std::string> grown = peisim::grownModules(fileSizes(reader_), budget_, true);
  EXPECT_TRUE(grown.empty()) << joined(grown);
}

TEST_F(VolumeBudget, NoModuleLoadsMoreThanItsRecordedSize) {
  std::vector<std::string> names;
  for (const auto &[name, bytes] : fileSizes(reader_)) {
    names.push_back(name);
  }
  // Loaded bytes are not the file sizes used above: they are measured from the modules in
  // PEI_MODULE_DIR, looked up by the names the volume gives. Hence the false passed to
  // grownModules, where file sizes go with true.
  const peisim::VolumeSize sizes = peisim::measureVolume(names, PEI_MODULE_DIR);
  ASSERT_TRUE(sizes.ok());
  Recorded loaded;
  for (const peisim::ModuleSize &m : sizes.modules) {
    loaded.emplace_back(m.name, m.sizes.loaded());
  }
  const std::vector<std::string> grown = peisim::grownModules(loaded, budget_, false);
  EXPECT_TRUE(grown.empty()) << joined(grown);
}

// The reverse of the growth tests, which start from the volume: this one starts from the budget's
// lines, so a line left behind by a removed or renamed module is reported.
TEST_F(VolumeBudget, EveryRecordedModuleAndFileIsInTheVolume) {
  std::map<std::string, uint32_t> now;
  for (const auto &[name, bytes] : fileSizes(reader_)) {
    now[name] = static_cast<uint32_t>(bytes);
  }
  for (const Recorded *lines : {&budget_.recorded, &budget_.files}) {
    for (const auto &[name, size] : *lines) {
      EXPECT_EQ(now.count(name), 1u) << name << " is recorded in " << PEI_FLASH_BUDGET << " but not in the volume";
    }
  }
}

}  // namespace

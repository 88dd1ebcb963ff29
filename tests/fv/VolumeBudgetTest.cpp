// The flash budget of the build's firmware volume: its length must stay within the budget of
// VolumeBudget.txt and each file within the size recorded there, and a failure names every file that
// grew, by how much.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "FirmwareVolumeReader.h"

namespace {

struct Budget {
  uint32_t volume = 0;
  std::map<std::string, uint32_t> files;  // recorded size of each file, header included
};

// "volume N" once, then "file NAME N" per file; '#' starts a comment.
Budget parseBudget(std::istream &in) {
  Budget b;
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line.substr(0, line.find('#')));
    std::string kind, name;
    if (!(words >> kind)) {
      continue;
    }
    if (kind == "volume") {
      words >> b.volume;
    } else if (kind == "file" && words >> name) {
      words >> b.files[name];
    }
  }
  return b;
}

Budget recordedBudget() {
  std::ifstream in(PEI_VOLUME_BUDGET);
  return parseBudget(in);
}

std::vector<uint8_t> buildVolume() {
  std::ifstream file(PEI_VOLUME_PATH, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Every file of the volume by its UI name, with its size (header included).
std::map<std::string, uint32_t> fileSizes(const FirmwareVolumeReader &r) {
  std::map<std::string, uint32_t> sizes;
  FvFileView f{};
  for (bool more = r.FirstFile(&f); more; more = r.NextFile(&f)) {
    char name[64] = {};
    r.UiName(f, name, sizeof name);
    sizes[name] = f.Size;
  }
  return sizes;
}

// One line per file larger than recorded, or not recorded at all.
std::string grownFiles(const std::map<std::string, uint32_t> &now, const Budget &b) {
  std::string out;
  for (const auto &[name, size] : now) {
    auto recorded = b.files.find(name);
    if (recorded == b.files.end()) {
      out += "  " + name + ": " + std::to_string(size) + " bytes, no size recorded\n";
    } else if (size > recorded->second) {
      out += "  " + name + ": " + std::to_string(size) + " bytes, recorded " + std::to_string(recorded->second) +
             " (+" + std::to_string(size - recorded->second) + ")\n";
    }
  }
  return out;
}

class VolumeBudget : public ::testing::Test {
 protected:
  void SetUp() override {
    bytes_ = buildVolume();
    ASSERT_EQ(reader_.Open(bytes_.data(), static_cast<uint32_t>(bytes_.size())), EFI_SUCCESS)
        << FvFaultText(reader_.Fault()) << " at " << reader_.FaultOffset();
    budget_ = recordedBudget();
    ASSERT_GT(budget_.volume, 0u) << "no volume line in " << PEI_VOLUME_BUDGET;
  }
  std::vector<uint8_t> bytes_;
  FirmwareVolumeReader reader_;
  Budget budget_;
};

TEST_F(VolumeBudget, TheVolumeFitsItsBudget) {
  EXPECT_EQ(bytes_.size(), reader_.Length());
  EXPECT_LE(reader_.Length(), budget_.volume)
      << "the volume is " << reader_.Length() << " bytes (files up to offset " << reader_.FreeSpaceOffset()
      << "), over its budget of " << budget_.volume << "; grown:\n"
      << grownFiles(fileSizes(reader_), budget_);
}

TEST_F(VolumeBudget, NoFileHasGrownBeyondItsRecordedSize) {
  EXPECT_EQ(grownFiles(fileSizes(reader_), budget_), "");
}

TEST_F(VolumeBudget, EveryRecordedFileIsInTheVolume) {
  const std::map<std::string, uint32_t> now = fileSizes(reader_);
  for (const auto &[name, size] : budget_.files) {
    EXPECT_EQ(now.count(name), 1u) << name << " is recorded but not in the volume";
  }
}

TEST(VolumeBudgetFile, ReadsTheVolumeAndEachFileLine) {
  std::istringstream text("# comment\nvolume 40960\n\nfile SkuConfigStore 4096  # the store\nfile SkuSelector 1200\n");
  const Budget b = parseBudget(text);
  EXPECT_EQ(b.volume, 40960u);
  EXPECT_EQ(b.files, (std::map<std::string, uint32_t>{{"SkuConfigStore", 4096}, {"SkuSelector", 1200}}));
  EXPECT_EQ(grownFiles({{"SkuConfigStore", 4100}, {"SkuSelector", 1200}, {"New", 8}}, b),
            "  New: 8 bytes, no size recorded\n  SkuConfigStore: 4100 bytes, recorded 4096 (+4)\n");
}

}  // namespace

// The host's image pages (host/Modules): every image of a boot in the fixed image area, page after
// page in dispatch order, at the same addresses from boot to boot.
#include <gtest/gtest.h>

#include "boards/BoardList.h"
#include "host/Modules.h"
#include "tools/peisim/targets/Simulation.h"

namespace {

TEST(ImagePlacement, TwoBootsPlaceTheImagesAlikePageAfterPageFromTheImageArea) {
  peisim::BootOptions options;
  options.board = *peisim::findBoard("Harrowfield");
  const peisim::BootResult first = peisim::boot(options), second = peisim::boot(options);
  ASSERT_EQ(first.modules.size(), FirmwareVolumeCount());
  ASSERT_EQ(second.modules.size(), FirmwareVolumeCount());
  uintptr_t free = host::kImageArea;  // the first page no image holds yet
  for (size_t i = 0; i < first.modules.size(); ++i) {
    const auto &m = first.modules[i];
    EXPECT_EQ(m.imageBase, second.modules[i].imageBase) << m.name;
    EXPECT_EQ(m.imageEnd, second.modules[i].imageEnd) << m.name;
    EXPECT_EQ(m.imageBase % 4096, 0u) << m.name;
    EXPECT_GE(m.imageBase, free) << m.name << " overlaps the image before it";
    EXPECT_GT(m.imageEnd, m.imageBase) << m.name;
    free = (m.imageEnd + 4095) / 4096 * 4096;
  }
  EXPECT_EQ(first.modules[0].imageBase, host::kImageArea);
  EXPECT_LE(free, host::kImageArea + host::kImageAreaSize);
}

}  // namespace

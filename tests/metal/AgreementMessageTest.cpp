// A disagreement names the first field that differs and gives both its values whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "tests/support/Agreement.h"
#include "tools/peisim/reports/Describe.h"

namespace {

// One value of the published current-SKU HOB changed in a copy of a boot: the last word of the GPIO
// list's twenty slots, past the 32 elements GoogleTest's printer shows of a container. The message
// names the HOB's block and holds the changed value.
TEST(AgreementMessage, NamesTheFirstDifferingFieldWhole) {
  peisim::BootOptions o;
  o.board = {"Harrowfield", 0x30, "", {}};
  o.moduleDir = PEI_MODULE_DIR;
  const peisim::BootResult host = peisim::boot(o);
  ASSERT_TRUE(host.errors.empty()) << host.errors.front().text;
  peisim::BootResult other = host;
  auto hob =
      std::find_if(other.hobs.begin(), other.hobs.end(), [](const auto &h) { return h.label == "CurrentSkuHob"; });
  ASSERT_NE(hob, other.hobs.end());
  const std::vector<peisim::HobField> fields = peisim::writtenHobFields(hob->bytes);
  auto gpio =
      std::find_if(fields.begin(), fields.end(), [](const auto &f) { return f.name == "entry 1 GpioInitBlock"; });
  ASSERT_NE(gpio, fields.end());
  ASSERT_EQ(gpio->bytes.size(), 168u);
  const uint32_t changed = 0x5AA55AA5;
  std::memcpy(&hob->bytes[gpio->offset + 164], &changed, 4);

  other.target = "qemu";  // as from another target's run, so that the two are not refused as one
  other.run = host.run + " changed";
  const testing_support::Agreement agreement(host, other, "qemu");
  const std::string first = agreement.first();
  EXPECT_EQ(first.rfind("CurrentSkuHob entry #1 GpioInitBlock words: host 4f504750 ", 0), 0u) << first;
  EXPECT_TRUE(first.ends_with(" 00000000 5aa55aa5")) << first;  // the last of the twenty slots, whole
  EXPECT_EQ(first.find("..."), std::string::npos) << first;
}

}  // namespace

// What a boot of the host platform and a boot on another target (the bare-metal image on q35, or
// the board layer under the QEMU UEFI firmware's core) must agree on, field by field, with the
// name of the first field that differs: the comparison of tools/peisim/targets/Agreement.h, which
// `peisim diff X@host X@other` makes too. What the other target cannot know its report says, and
// the test names those rows, so that widening what is left out is a visible change.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/peisim/targets/Agreement.h"

namespace testing_support {

class Agreement {
 public:
  // Other is the boot on the target named, which the report must have come from.
  Agreement(const peisim::BootResult &host, const peisim::BootResult &other, const std::string &target = "qemu")
      : result_(peisim::agreementOf(host, other, "host", target)) {}
  // "refused: WHY", the first field that differs with both values, or empty.
  std::string first() const { return result_.first(); }
  std::vector<std::string> notComparable() const { return result_.notComparable(); }
  const peisim::Matrix &matrix() const { return result_.matrix; }

 private:
  peisim::Agreement result_;
};

// The classes of values a target cannot know. A traced boot on q35 knows every one. Under the UEFI
// firmware's core the statuses and what each module left between two entry points stay unknown; the
// hooks' accesses (and the sideband outcomes and origins read from them) are known where QEMU
// recorded the boot, and compared as the recording sees them.
inline const std::vector<std::string> kNotComparableOnQemu = {};
inline const std::vector<std::string> kNotComparableOnOvmf = {"module statuses",
                                                              "what each module left in the store and the HOB list"};
inline const std::vector<std::string> kNotComparableOnOvmfUnrecorded = {
    "module statuses",
    "EarlyHook accesses",
    "LateHook accesses",
    "who made each access inside a hook",
    "EarlyHook sideband",
    "LateHook sideband",
    "what each module left in the store and the HOB list"};

}  // namespace testing_support

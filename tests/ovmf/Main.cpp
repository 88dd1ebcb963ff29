// Every test here boots under the QEMU UEFI firmware: without its files, QEMU or the firmware
// images the build makes none runs, and the program fails naming what is missing (or skips, when
// PEI_SKIP_MISSING names the package).
#include "tests/support/Packages.h"
#include "tools/peisim/targets/OvmfBoot.h"

int main(int argc, char **argv) {
  using testing_support::Need;
  const auto images = []() -> std::optional<std::string> {
    auto before = peisim::ovmfProblem(false);
    return before ? before : peisim::ovmfProblem(true);
  };
  return testing_support::runTestsNeeding(
      argc, argv,
      {Need{peisim::kOvmfPackage, &peisim::ovmfFirmwareProblem},
       Need{testing_support::kQemuPackage, &peisim::qemu::qemuProblem}, Need{"", images}});
}

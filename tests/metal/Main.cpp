// Every bare-metal test boots on QEMU: without it none runs, and the program fails naming the
// package (or skips, when PEI_SKIP_MISSING names it).
#include "tests/support/Packages.h"
#include "tools/peisim/targets/MetalReport.h"

int main(int argc, char **argv) {
  return testing_support::runTestsNeeding(argc, argv, {{testing_support::kQemuPackage, &peisim::qemu::qemuProblem}});
}

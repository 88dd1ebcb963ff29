// The build tree's volume and module directory, for the tests and benchmarks that run from it.
// Kept out of the host platform's library so that nothing of the build tree is compiled into
// peisim, which finds its files relative to itself (tools/peisim/targets/Home.cpp).
#include "host/Modules.h"

namespace host {

std::string defaultVolumePath() {
  return PEI_VOLUME_PATH;
}

std::string defaultModuleDir() {
  return PEI_MODULE_DIR;
}

}  // namespace host

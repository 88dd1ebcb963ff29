#include "tools/peisim/command/Version.h"

#include "tools/peisim/Commit.h"  // written by the build from git: PEISIM_COMMIT

namespace peisim {

std::string versionText() {
  return std::string("peisim ") + PEISIM_VERSION + " (commit " + PEISIM_COMMIT + ")";
}

}  // namespace peisim

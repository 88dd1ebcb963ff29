// Where peisim finds what the build made for it: the modules, the firmware volume and the
// bare-metal image, each relative to the peisim binary, so a moved or installed copy finds its own.
#pragma once

#include <string>

namespace peisim {

// The directory holding modules/, fv/BoardConfig.fv and metal/: peisim's own directory in the build tree (or
// one or two above, for the test programs under build/tests/), or ../lib/BoardConfigPei beside an
// installed peisim's bin/.
std::string peisimHome();

}  // namespace peisim

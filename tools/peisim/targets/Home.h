// Where peisim finds what the build made for it: the modules, the firmware volume and the
// bare-metal image, each relative to the peisim binary, so a moved or installed copy finds its own.
#pragma once

#include <string>

namespace peisim {

// The directory holding modules/, fv/BoardConfig.fv and metal/: ../lib/BoardConfigPei beside an
// installed peisim's bin/; in the build tree its top folder (the one with CMakeCache.txt: peisim's
// own, or one or two above for the test programs under build/tests/). Nowhere else: a volume
// lying around another folder is never taken for the built-in one.
std::string peisimHome();

// What to do about an image missing from peisim's home: in a build tree, the command that builds
// it ("build it with: cmake --build HOME --target TARGET"); in an installed tree, which has nothing
// to build with, that it comes from the build the tree was installed from.
std::string missingImageHint(const std::string &buildTarget);

}  // namespace peisim

// What peisim is: the project's version and the commit it was built from.
#pragma once

#include <string>

namespace peisim {

// "peisim 1.0.0 (commit 0123abcd4567)"; "-dirty" marks a tree with changes not committed.
std::string versionText();

}  // namespace peisim

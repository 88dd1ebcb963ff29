#include "tools/peisim/Home.h"

#include <filesystem>

namespace peisim {

std::string peisimHome() {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) {
    return ".";
  }
  const fs::path dir = exe.parent_path();
  // peisim in the build tree; a test program or benchmark one or two levels below it; an installed
  // peisim. The shipped volume marks it: test programs have modules/ and fv/ folders of their own.
  const fs::path installed = (dir / ".." / "lib" / "BoardConfigPei").lexically_normal();
  for (const fs::path &home : {dir, dir.parent_path(), dir.parent_path().parent_path(), installed}) {
    if (fs::is_regular_file(home / "fv" / "BoardConfig.fv", ec)) {
      return home.string();
    }
  }
  return dir.string();
}

std::string missingImageHint(const std::string &buildTarget) {
  const std::filesystem::path home(peisimHome());
  std::error_code ec;
  if (std::filesystem::is_regular_file(home / "CMakeCache.txt", ec)) {
    return "build it with: cmake --build " + home.string() + " --target " + buildTarget;
  }
  return "an installed tree has it when the build it was installed from made it (target " + buildTarget + ")";
}

}  // namespace peisim

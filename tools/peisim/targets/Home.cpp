#include "tools/peisim/targets/Home.h"

#include <filesystem>

namespace peisim {

namespace {

std::string findHome() {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) {
    return ".";
  }
  const fs::path dir = exe.parent_path();
  // Installed: bin/peisim beside lib/BoardConfigPei, where the install puts what it boots. The
  // folder marks it, not the files in it: a tree whose volume went missing says where it belongs.
  const fs::path installed = (dir / ".." / "lib" / "BoardConfigPei").lexically_normal();
  if (fs::is_directory(installed, ec)) {
    return installed.string();
  }
  // The build tree: peisim at its top, a test program or benchmark one or two folders below; the
  // top holds CMakeCache.txt. No other folder around peisim is looked at.
  for (const fs::path &top : {dir, dir.parent_path(), dir.parent_path().parent_path()}) {
    if (fs::is_regular_file(top / "CMakeCache.txt", ec)) {
      return top.string();
    }
  }
  return dir.filename() == "bin" ? installed.string() : dir.string();
}

}  // namespace

// Looked for once: the modules, the volume and the images are all found from it, some of them for
// every board booted.
std::string peisimHome() {
  static const std::string home = findHome();
  return home;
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

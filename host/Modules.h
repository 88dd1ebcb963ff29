// Loading module binaries, running their entry points, and dispatching a firmware-volume list.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "HostCpu.h"
#include "PiPei.h"

namespace host {

class Platform;

struct LoadedModule {
  std::string name;
  std::string path;
  EFI_PEIM_ENTRY_POINT entry = nullptr;
  HOST_BIND_CPU bind = nullptr;
  uintptr_t imageBase = 0;  // where its ELF address 0 lies
  uintptr_t imageEnd = 0;   // one past the highest
  bool contains(uintptr_t address) const { return address >= imageBase && address < imageEnd; }
};

// Where the build put the modules, unless the caller says otherwise.
std::string defaultModuleDir();

// Checks a module file before the loader maps it: an ELF shared object for IA-32 whose program
// headers, segments, section headers and sections lie inside the file. The reason when it is not.
std::optional<std::string> checkModuleFile(const std::string &path);

// Loads <dir>/<name>.so; on failure returns the reason, naming the path.
struct LoadResult {
  std::optional<LoadedModule> module;
  std::string error;
};
LoadResult loadModule(const std::string &dir, const std::string &name);

// Binds the platform's processor table into the module and calls its entry point.
EFI_STATUS runModule(Platform &platform, const LoadedModule &module);

struct FvEntry {
  std::string name;
  std::vector<EFI_GUID> needs;  // PPIs that must be installed before the module may run
};

struct DispatchRecord {
  std::string name;
  bool dispatched = false;
  EFI_STATUS status = EFI_NOT_FOUND;
  std::string error;         // load failure, or why the entry point was abandoned
  bool abandoned = false;    // the entry point did not return within the watchdog's limit
  uint32_t allocations = 0;  // heap allocations requested while the entry point ran
};

class Watchdog;

// Runs the list the way the PEI Foundation does: in order, each module once its PPIs are
// installed, passing over the list again while a pass dispatched something.
class Dispatcher {
 public:
  Dispatcher(Platform &platform, std::string moduleDir);
  std::function<void(const std::string &name)> afterModule;
  // When set, every entry point runs under it; one that does not return ends the dispatch.
  Watchdog *watchdog = nullptr;
  std::vector<DispatchRecord> run(const std::vector<FvEntry> &volume);
  const std::vector<LoadedModule> &loaded() const { return loaded_; }
  // No module is dispatched after the current one (afterModule may call this).
  void stop() { stopped_ = true; }
  bool stopped() const { return stopped_; }

 private:
  Platform &platform_;
  std::string dir_;
  std::vector<LoadedModule> loaded_;
  bool stopped_ = false;
};

// Reads a firmware-volume list: one module a line, "Name [needs GUID ...]"; '#' starts a comment.
// A name with '/', '..' or a control character is refused: modules come from the module directory only.
std::optional<std::vector<FvEntry>> parseFirmwareVolume(const std::string &text, std::string *error);

}  // namespace host

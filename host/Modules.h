// The modules' images, loaded from a firmware volume's bytes into executable memory at fixed 32-bit
// addresses, and dispatched from the volume by the PEI core's dispatcher (pei/Dispatcher.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "HostCpu.h"
#include "PiPei.h"

namespace pei {
class Dispatcher;
}

namespace host {

class Platform;
class Watchdog;

struct LoadedModule {
  std::string name;
  EFI_PEIM_ENTRY_POINT entry = nullptr;
  HOST_BIND_CPU bind = nullptr;  // the image's first byte of code
  uintptr_t imageBase = 0;       // where its ELF address 0 lies (RVA 0)
  uintptr_t imageEnd = 0;        // one past the highest byte of the image
  uintptr_t pages = 0;           // the pages it was loaded into, from imageBase's page
  size_t pageBytes = 0;
  bool contains(uintptr_t address) const { return address >= imageBase && address < imageEnd; }
};

// Images are placed page after page from here, the lowest free pages first, so that two boots of
// one volume place every image at the same address.
inline constexpr uintptr_t kImageArea = 0x50000000;
inline constexpr uint32_t kImageAreaSize = 0x10000000;

// Pages for images at fixed addresses (mmap, MAP_FIXED_NOREPLACE), writable while the image is
// loaded and bound, until protectImage makes them read-only; unmapped when this goes.
class ImagePages {
 public:
  ImagePages() = default;
  ImagePages(const ImagePages &) = delete;
  ImagePages &operator=(const ImagePages &) = delete;
  ~ImagePages();
  // Size bytes on a page boundary, or null when the area is full.
  uint8_t *allocate(size_t size);
  void release();

 private:
  std::vector<std::pair<uintptr_t, size_t>> maps_;
};

// Makes a loaded image read-only and executable (executable true), or writable again; false when
// the pages cannot be changed.
bool protectImage(const LoadedModule &module, bool executable);

// The board layer's volume as the build made it (build/fv/BoardConfig.fv). Both are defined in
// host/BuildTreePaths.cpp, linked into the tests and benchmarks (pei_build_tree_paths), not peisim.
std::string defaultVolumePath();
// Where the build put the module ELF files: the symbol files of the loaded images.
std::string defaultModuleDir();

// A volume file's bytes; the reason (naming the path) when it cannot be read.
std::optional<std::vector<uint8_t>> readVolumeFile(const std::string &path, std::string *error);
// Validates a volume: empty when it is sound, else "at offset 0x...: <what is wrong>".
std::string volumeFault(const std::vector<uint8_t> &volume);

// Loads the image of the volume file's PEIM named name (its UI name) on its own, to run it with
// runModule (tests, benchmarks): once per volume and name, like a shared library, and it stays
// writable (the tests bind other processor tables into it) and mapped for the life of the process,
// as modules leave PPIs and callbacks behind that point into it. Only the dispatcher protects.
struct LoadResult {
  std::optional<LoadedModule> module;
  std::string error;
};
LoadResult loadModule(const std::string &volumePath, const std::string &name);
// The same from the volume's bytes (read from volumePath, which the errors name) into pages, each
// time anew: the image lasts as long as they do.
LoadResult loadModuleInto(const std::vector<uint8_t> &volume, const std::string &volumePath, const std::string &name,
                          ImagePages &pages);

// Binds the platform's processor table into a module loadModule gave and calls its entry point.
EFI_STATUS runModule(Platform &platform, const LoadedModule &module);

struct DispatchRecord {
  std::string name;
  EFI_GUID file{};             // the FFS file's name
  std::vector<uint8_t> depex;  // its DEPEX section's bytes; empty when it has none
  bool dispatched = false;
  EFI_STATUS status = EFI_NOT_FOUND;
  std::string error;                      // load failure, or why the entry point was abandoned
  bool abandoned = false;                 // the entry point did not return within the watchdog's limit
  uint32_t allocations = 0;               // heap allocations requested while the entry point ran
  uint32_t order = 0;                     // 1 for the first module dispatched; 0 when not dispatched
  uintptr_t imageBase = 0, imageEnd = 0;  // where its image lay, once loaded
};

// Dispatches a volume the way the PEI Foundation does (pei::Dispatcher): in file order, pass after
// pass, each PEIM once its DEPEX holds, each image loaded at the next free pages of the image area.
class Dispatcher {
 public:
  explicit Dispatcher(Platform &platform);
  ~Dispatcher();
  // Validates the volume; false with "at offset 0x...: reason" when it is damaged (nothing is then
  // dispatched from it).
  bool open(std::vector<uint8_t> volume, std::string *error);
  std::function<void(const std::string &name)> afterModule;
  // When set, every entry point runs under it; one that does not return ends the dispatch.
  Watchdog *watchdog = nullptr;
  std::vector<DispatchRecord> run();
  const std::vector<LoadedModule> &loaded() const { return loaded_; }
  // No module is dispatched after the current one (afterModule may call this).
  void stop() { stopped_ = true; }
  bool stopped() const { return stopped_; }

 private:
  struct Hooks;
  Platform &platform_;
  std::vector<uint8_t> volume_;
  std::unique_ptr<pei::Dispatcher> core_;
  ImagePages pages_;
  std::vector<LoadedModule> loaded_;
  std::vector<DispatchRecord> records_;  // by the core's record index
  bool stopped_ = false;
};

}  // namespace host

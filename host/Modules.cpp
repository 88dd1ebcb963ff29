#include "host/Modules.h"

#include <dlfcn.h>
#include <link.h>

#include <filesystem>
#include <sstream>
#include <utility>

#include "host/Platform.h"
#include "host/Text.h"

#ifndef PEI_MODULE_DIR
#define PEI_MODULE_DIR "modules"
#endif

namespace host {
namespace {

struct ImageSearch {
  uintptr_t loadBias;
  uintptr_t low = UINTPTR_MAX;
  uintptr_t high = 0;
};

int findImage(dl_phdr_info *info, size_t, void *data) {
  auto *search = static_cast<ImageSearch *>(data);
  if (info->dlpi_addr != search->loadBias) {
    return 0;
  }
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const auto &ph = info->dlpi_phdr[i];
    if (ph.p_type == PT_LOAD) {
      search->low = std::min<uintptr_t>(search->low, info->dlpi_addr + ph.p_vaddr);
      search->high = std::max<uintptr_t>(search->high, info->dlpi_addr + ph.p_vaddr + ph.p_memsz);
    }
  }
  return 1;
}

}  // namespace

std::string defaultModuleDir() {
  return PEI_MODULE_DIR;
}

LoadResult loadModule(const std::string &dir, const std::string &name) {
  LoadResult result;
  std::string path = (std::filesystem::path(dir) / (name + ".so")).string();
  if (!std::filesystem::exists(path)) {
    result.error = "module file not found: " + path;
    return result;
  }
  void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char *why = dlerror();
    result.error = "cannot load module " + path + ": " + (why != nullptr ? why : "unknown error");
    return result;
  }
  LoadedModule m;
  m.name = name;
  m.path = path;
  m.entry = reinterpret_cast<EFI_PEIM_ENTRY_POINT>(dlsym(handle, "_ModuleEntryPoint"));
  m.bind = reinterpret_cast<HOST_BIND_CPU>(dlsym(handle, "HostBindCpu"));
  if (m.entry == nullptr || m.bind == nullptr) {
    result.error = "module " + path + " does not export _ModuleEntryPoint and HostBindCpu";
    return result;
  }
  link_map *map = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr) {
    ImageSearch search{map->l_addr};
    dl_iterate_phdr(&findImage, &search);
    m.imageBase = search.low;
    m.imageEnd = search.high;
  }
  result.module = std::move(m);
  return result;
}

EFI_STATUS runModule(Platform &platform, const LoadedModule &module) {
  module.bind(platform.cpu());
  // The file handle is not used by the modules; give each a distinct one all the same.
  auto fileHandle = reinterpret_cast<EFI_PEI_FILE_HANDLE>(const_cast<LoadedModule *>(&module));
  return module.entry(fileHandle, platform.foundation().servicesRef());
}

Dispatcher::Dispatcher(Platform &platform, std::string moduleDir) : platform_(platform), dir_(std::move(moduleDir)) {}

std::vector<DispatchRecord> Dispatcher::run(const std::vector<FvEntry> &volume) {
  std::vector<DispatchRecord> records(volume.size());
  for (size_t i = 0; i < volume.size(); ++i) {
    records[i].name = volume[i].name;
  }
  bool progress = true;
  while (progress) {
    progress = false;
    for (size_t i = 0; i < volume.size(); ++i) {
      DispatchRecord &r = records[i];
      if (r.dispatched || !r.error.empty()) {
        continue;
      }
      bool ready = true;
      for (const EFI_GUID &need : volume[i].needs) {
        ready = ready && platform_.foundation().isInstalled(need);
      }
      if (!ready) {
        continue;
      }
      LoadResult loaded = loadModule(dir_, volume[i].name);
      if (!loaded.module) {
        r.error = loaded.error;
        continue;
      }
      loaded_.push_back(*loaded.module);
      r.dispatched = true;
      r.status = runModule(platform_, loaded_.back());
      progress = true;
      if (afterModule) {
        afterModule(r.name);
      }
    }
  }
  return records;
}

std::optional<std::vector<FvEntry>> parseFirmwareVolume(const std::string &text, std::string *error) {
  std::vector<FvEntry> volume;
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    FvEntry entry;
    if (!(words >> entry.name)) {
      continue;
    }
    std::string word;
    if (words >> word) {
      if (word != "needs") {
        *error = "line " + std::to_string(number) + ": expected 'needs' after the module name";
        return std::nullopt;
      }
      while (words >> word) {
        auto guid = parseGuid(word);
        if (!guid) {
          *error = "line " + std::to_string(number) + ": not a GUID: " + word;
          return std::nullopt;
        }
        entry.needs.push_back(*guid);
      }
    }
    volume.push_back(std::move(entry));
  }
  return volume;
}

}  // namespace host

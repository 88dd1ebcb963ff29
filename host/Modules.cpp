/*
 * Checks and loads modules built as 32-bit shared objects and runs them in an order set by what
 * they need. parseFirmwareVolume turns a text list into entries, and Dispatcher::run sweeps over
 * such entries, starting a module once the interfaces it needs are installed. loadModule tests the
 * name, the location and the ELF structure before it calls dlopen, then works out the module's
 * address range. Load failures come back as text and are kept in the module's record, while a
 * module abandoned by the watchdog stops the whole run.
 */
#include "host/Modules.h"

#include <dlfcn.h>
#include <elf.h>
#include <fmt/format.h>
#include <link.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "host/Platform.h"
#include "host/Text.h"
#include "host/Watchdog.h"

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
  // dl_iterate_phdr calls this for each loaded object; returning 0 goes on to the next, and 1
  // stops at the one with the wanted load bias.
  if (info->dlpi_addr != search->loadBias) {
    return 0;
  }
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const auto &ph = info->dlpi_phdr[i];
    if (ph.p_type == PT_LOAD) {
      search->low = std::min<uintptr_t>(search->low, info->dlpi_addr + ph.p_vaddr);
      // With a bias of 0xF7000000, a segment at 0x1000 of 0x500 bytes reaches to 0xF7001500.
      // p_memsz is used so that zero-filled data past the file contents counts too.
      search->high = std::max<uintptr_t>(search->high, info->dlpi_addr + ph.p_vaddr + ph.p_memsz);
    }
  }
  return 1;
}

// The name becomes part of a file path, so separators and ".." are refused; even "a..b" fails.
bool isModuleName(const std::string &name) {
  return !name.empty() && name.find('/') == std::string::npos && name.find("..") == std::string::npos &&
         std::none_of(name.begin(), name.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; });
}

}  // namespace

// Runs ahead of dlopen, because the loader maps the file, and touching a mapped page beyond the
// end of a cut-short file raises SIGBUS instead of returning an error. An empty result means the
// tests passed.
std::optional<std::string> checkModuleFile(const std::string &path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    return ec ? ec.message() : "not a regular file";
  }
  const uint64_t size = std::filesystem::file_size(path, ec);
  if (ec) {
    return ec.message();
  }
  std::ifstream file(path, std::ios::binary);
  auto readAt = [&](uint64_t at, void *to, size_t bytes) {
    file.seekg(static_cast<std::streamoff>(at));
    return static_cast<bool>(file.read(static_cast<char *>(to), static_cast<std::streamsize>(bytes)));
  };
  Elf32_Ehdr header{};
  if (size < sizeof header || !readAt(0, &header, sizeof header)) {
    return "file too short for an ELF header (" + std::to_string(size) + " bytes)";
  }
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) {
    return "not an ELF file";
  }
  if (header.e_ident[EI_CLASS] != ELFCLASS32 || header.e_ident[EI_DATA] != ELFDATA2LSB || header.e_machine != EM_386) {
    return "not a 32-bit little-endian IA-32 ELF file";
  }
  if (header.e_type != ET_DYN) {
    return "not an ELF shared object";
  }
  // The sum is made in 64 bits: an offset of 0xFFFFFFF0 plus two 32-byte headers is 0x100000030,
  // while 32 bits would wrap to 0x30 and pass.
  if (header.e_phentsize != sizeof(Elf32_Phdr) || header.e_phnum == 0 ||
      header.e_phoff + uint64_t{header.e_phnum} * sizeof(Elf32_Phdr) > size) {
    return "program headers lie outside the file (" + std::to_string(size) + " bytes): truncated or damaged";
  }
  std::vector<Elf32_Phdr> segments(header.e_phnum);
  if (!readAt(header.e_phoff, segments.data(), segments.size() * sizeof(Elf32_Phdr))) {
    return "cannot read the program headers";
  }
  for (size_t i = 0; i < segments.size(); ++i) {
    const Elf32_Phdr &p = segments[i];
    // Compares p_filesz, not p_memsz, which may be larger for zero-filled data that has no bytes
    // in the file.
    if (uint64_t{p.p_offset} + p.p_filesz > size) {
      return "segment " + std::to_string(i) + " runs past the end of the file (" + std::to_string(size) +
             " bytes): truncated or damaged";
    }
  }
  // The section headers sit at the end of the file: a file cut short loses them first.
  if (header.e_shnum != 0 && (header.e_shentsize != sizeof(Elf32_Shdr) ||
                              header.e_shoff + uint64_t{header.e_shnum} * sizeof(Elf32_Shdr) > size)) {
    return "section headers lie outside the file (" + std::to_string(size) + " bytes): truncated or damaged";
  }
  std::vector<Elf32_Shdr> sections(header.e_shnum);
  if (!sections.empty() && !readAt(header.e_shoff, sections.data(), sections.size() * sizeof(Elf32_Shdr))) {
    return "cannot read the section headers";
  }
  for (size_t i = 0; i < sections.size(); ++i) {
    const Elf32_Shdr &h = sections[i];
    // SHT_NOBITS sections such as .bss occupy no file space, so their size says nothing about the
    // file's length.
    if (h.sh_type != SHT_NOBITS && uint64_t{h.sh_offset} + h.sh_size > size) {
      return "section " + std::to_string(i) + " runs past the end of the file (" + std::to_string(size) +
             " bytes): truncated or damaged";
    }
  }
  return std::nullopt;
}

std::string defaultModuleDir() {
  return PEI_MODULE_DIR;
}

LoadResult loadModule(const std::string &dir, const std::string &name) {
  LoadResult result;
  std::string path = (std::filesystem::path(dir) / (name + ".so")).string();
  if (!isModuleName(name)) {
    result.error = "not a module name: " + path;
    return result;
  }
  // Names too long for the file system and symbolic-link loops are reported, not thrown.
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    result.error = ec ? "cannot load module " + path + ": " + ec.message() : "module file not found: " + path;
    return result;
  }
  // A symbolic link may rename a module inside the directory, never bring one in from elsewhere.
  std::filesystem::path real = std::filesystem::canonical(path, ec), home = std::filesystem::canonical(dir, ec);
  if (ec || real.parent_path() != home) {
    result.error = "cannot load module " + path + ": " +
                   (ec ? ec.message() : "a symbolic link to " + real.string() + ", outside the module directory");
    return result;
  }
  if (auto damaged = checkModuleFile(path)) {
    result.error = "cannot load module " + path + ": " + *damaged;
    return result;
  }
  // RTLD_NOW resolves functions at once, so an undefined one fails here and not in the middle of a
  // boot. RTLD_LOCAL keeps the modules' symbols apart, as they export the same two names.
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
    // Offsets into a module are its ELF addresses, as in its firmware image: the base is address 0
    // (the loader maps the page it lies in, below the first segment).
    m.imageBase = std::min(search.low, map->l_addr);
    m.imageEnd = search.high;
  }
  result.module = std::move(m);
  return result;
}

EFI_STATUS runModule(Platform &platform, const LoadedModule &module) {
  // Binding comes first so that the module has its processor interface when the entry point runs.
  module.bind(platform.cpu());
  // The file handle is not used by the modules; give each a distinct one all the same.
  auto fileHandle = reinterpret_cast<EFI_PEI_FILE_HANDLE>(const_cast<LoadedModule *>(&module));
  return module.entry(fileHandle, platform.foundation().servicesRef());
}

Dispatcher::Dispatcher(Platform &platform, std::string moduleDir) : platform_(platform), dir_(std::move(moduleDir)) {}

// Sweeps over the volume until a pass dispatches nothing. If A needs what B installs and stands
// before it, the first pass skips A and runs B, the second runs A, and the third ends the loop. An
// entry whose needs are not met by then is left undispatched, with no error text.
std::vector<DispatchRecord> Dispatcher::run(const std::vector<FvEntry> &volume) {
  std::vector<DispatchRecord> records(volume.size());
  for (size_t i = 0; i < volume.size(); ++i) {
    records[i].name = volume[i].name;
  }
  bool progress = true;
  while (progress && !stopped_) {
    progress = false;
    for (size_t i = 0; i < volume.size() && !stopped_; ++i) {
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
      const LoadedModule &module = loaded_.back();
      // The counter rises for failed requests too, so the difference is the number of requests
      // made during the run: 5 before and 8 after gives 3.
      const uint32_t allocationsBefore = platform_.foundation().heap().allocationCount();
      platform_.hardware().markPhase(module.name);
      auto entry = [&] { r.status = runModule(platform_, module); };
      // Without a watchdog the comma expression calls entry directly and counts it as returned.
      bool returned = watchdog != nullptr ? watchdog->run(loaded_, entry) : (entry(), true);
      r.allocations = platform_.foundation().heap().allocationCount() - allocationsBefore;
      if (!returned) {
        r.abandoned = true;
        r.error = "module " + r.name + ": entry point " + watchdog->abandonedBecause() + "; the boot was ended";
        stopped_ = true;
        break;
      }
      // Progress counts whatever status the entry point returned, since even a failing module may
      // have installed something others need.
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
    if (!isModuleName(entry.name)) {
      *error = "line " + std::to_string(number) + ": module name '" + entry.name +
               "' must not contain '/', '..' or control characters";
      return std::nullopt;
    }
    std::string word;
    if (words >> word) {
      // A line holds a name, then optionally the word needs and GUIDs. The name alone, or needs
      // with nothing after it, gives an empty list, so the module is ready at once.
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

#include "host/Modules.h"

#include <fmt/format.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "FirmwareVolumeReader.h"
#include "host/Platform.h"
#include "host/Text.h"
#include "host/Watchdog.h"
#include "pei/Dispatcher.h"

namespace host {
namespace {

constexpr size_t kPage = pei::ImagePageSize;
// While an image is loaded and bound: written by the loader, and its bind routine (its first code)
// runs before the image turns read-only.
constexpr int kLoading = PROT_READ | PROT_WRITE | PROT_EXEC;

// The image area's pages in use, by start: handed out lowest first.
std::mutex areaLock;
std::map<uintptr_t, size_t> areaUsed;

size_t pagesFor(size_t size) {
  return (size + kPage - 1) / kPage * kPage;
}

// Maps size bytes at the lowest free address of the image area; 0 when there is none. A page some
// other mapping holds (MAP_FIXED_NOREPLACE refuses it) is stepped over.
uintptr_t mapLowest(size_t size) {
  std::lock_guard<std::mutex> hold(areaLock);
  uintptr_t at = kImageArea;
  while (at + size <= kImageArea + kImageAreaSize) {
    auto next = areaUsed.lower_bound(at);
    if (next != areaUsed.begin() && std::prev(next)->first + std::prev(next)->second > at) {
      at = std::prev(next)->first + std::prev(next)->second;
      continue;
    }
    if (next != areaUsed.end() && next->first < at + size) {
      at = next->first + next->second;
      continue;
    }
    void *p =
        mmap(reinterpret_cast<void *>(at), size, kLoading, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (p == reinterpret_cast<void *>(at)) {
      areaUsed[at] = size;
      return at;
    }
    if (p != MAP_FAILED) {
      munmap(p, size);  // a kernel without MAP_FIXED_NOREPLACE put it elsewhere
    }
    at += kPage;
  }
  return 0;
}

void unmapArea(uintptr_t at, size_t size) {
  std::lock_guard<std::mutex> hold(areaLock);
  munmap(reinterpret_cast<void *>(at), size);
  areaUsed.erase(at);
}

LoadedModule loadedFrom(const pei::DispatchRecord &r) {
  LoadedModule m;
  m.name = r.Name;
  m.imageBase = r.Image.ImageBase;
  m.imageEnd = r.Image.End;
  m.entry = reinterpret_cast<EFI_PEIM_ENTRY_POINT>(static_cast<uintptr_t>(r.Image.Entry));
  m.bind = reinterpret_cast<HOST_BIND_CPU>(static_cast<uintptr_t>(r.Image.ImageBase + r.Info.CodeRva));
  m.pages = r.Image.Start / kPage * kPage;
  m.pageBytes = pagesFor(r.Image.End - m.pages);
  return m;
}

// Under `make memcheck` every image's range is appended to the file $PEI_IMAGE_MAP as "pid name
// start end": the images are anonymous memory valgrind has no name for, and scripts/
// memcheck-verdict.sh names the module of an address from these lines.
void recordImage(const LoadedModule &m) {
  const char *path = std::getenv("PEI_IMAGE_MAP");
  if (path == nullptr || *path == 0) {
    return;
  }
  if (FILE *map = std::fopen(path, "a")) {
    std::fprintf(map, "%d %s %#lx %#lx\n", static_cast<int>(getpid()), m.name.c_str(),
                 static_cast<unsigned long>(m.imageBase), static_cast<unsigned long>(m.imageEnd));
    std::fclose(map);
  }
}

std::string imageFault(const pei::DispatchRecord &r) {
  return fmt::format("module {}: image refused at offset {:#x}: {}", r.Name[0] != 0 ? r.Name : "(unnamed)",
                     r.Error.Offset, r.Error.Reason != nullptr ? r.Error.Reason : "unknown reason");
}

}  // namespace

ImagePages::~ImagePages() {
  release();
}

uint8_t *ImagePages::allocate(size_t size) {
  const size_t bytes = pagesFor(size);
  const uintptr_t at = mapLowest(bytes);
  if (at == 0) {
    return nullptr;
  }
  maps_.emplace_back(at, bytes);
  return reinterpret_cast<uint8_t *>(at);
}

void ImagePages::release() {
  for (auto [at, size] : maps_) {
    unmapArea(at, size);
  }
  maps_.clear();
}

bool protectImage(const LoadedModule &module, bool executable) {
  const int access = executable ? PROT_READ | PROT_EXEC : kLoading;
  return mprotect(reinterpret_cast<void *>(module.pages), module.pageBytes, access) == 0;
}

std::optional<std::vector<uint8_t>> readVolumeFile(const std::string &path, std::string *error) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    *error = "cannot read firmware volume " + path + ": " + (ec ? ec.message() : "not a regular file");
    return std::nullopt;
  }
  const uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec || size > FvLargestVolume) {
    *error = "cannot read firmware volume " + path + ": " + (ec ? ec.message() : "larger than 16 MiB");
    return std::nullopt;
  }
  std::vector<uint8_t> bytes(size);
  std::ifstream file(path, std::ios::binary);
  if (!file.read(reinterpret_cast<char *>(bytes.data()), static_cast<std::streamsize>(size))) {
    *error = "cannot read firmware volume " + path;
    return std::nullopt;
  }
  return bytes;
}

std::string volumeFault(const std::vector<uint8_t> &volume) {
  auto reader = std::make_unique<FirmwareVolumeReader>();
  if (volume.size() > FvLargestVolume) {
    return "larger than 16 MiB";
  }
  if (volume.empty()) {
    return "at offset 0x0: an empty file, not a volume";  // the reader would say it was given no buffer
  }
  if (reader->Open(volume.data(), static_cast<uint32_t>(volume.size())) == EFI_SUCCESS) {
    return "";
  }
  return fmt::format("at offset {:#x}: {}", reader->FaultOffset(), FvFaultText(reader->Fault()));
}

LoadResult loadModuleInto(const std::vector<uint8_t> &volume, const std::string &volumePath, const std::string &name,
                          ImagePages &pages) {
  LoadResult result;
  auto dispatcher = std::make_unique<pei::Dispatcher>();
  if (!dispatcher->Open(volume.data(), static_cast<uint32_t>(volume.size()))) {
    result.error = "firmware volume " + volumePath + " refused " + volumeFault(volume);
    return result;
  }
  for (uint32_t i = 0; i < dispatcher->Count(); ++i) {
    if (dispatcher->Record(i).Name != name) {
      continue;
    }
    pei::DispatchRecord r = dispatcher->Record(i);
    FvSectionView section{};
    if (!pei::ValidatePeimImage(dispatcher->Reader(), r.File, &section, &r.Info, &r.Error)) {
      result.error = fmt::format("module {} in {}: no image it can load", name, volumePath);
      return result;
    }
    const uint32_t skew = r.Info.FirstRva % kPage, size = pei::LoadedSize(r.Info);
    uint8_t *page = pages.allocate(skew + size);
    const auto run = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(page + skew));
    if (page == nullptr ||
        !pei::LoadImage(section.Data, section.DataSize, r.Info, page + skew, size, run, &r.Image, &r.Error)) {
      result.error = page == nullptr ? "no room left for the image of " + name : imageFault(r);
      return result;
    }
    result.module = loadedFrom(r);
    recordImage(*result.module);
    return result;
  }
  result.error = "no module " + name + " in " + volumePath;
  return result;
}

LoadResult loadModule(const std::string &volumePath, const std::string &name) {
  static std::mutex lock;
  static std::map<std::string, std::vector<uint8_t>> volumes;                 // read once each
  static std::map<std::pair<std::string, std::string>, LoadedModule> images;  // loaded once each
  static ImagePages kept;                                                     // for the life of the process
  std::lock_guard<std::mutex> hold(lock);
  LoadResult result;
  if (auto loaded = images.find({volumePath, name}); loaded != images.end()) {
    result.module = loaded->second;
    return result;
  }
  if (!volumes.count(volumePath)) {
    auto bytes = readVolumeFile(volumePath, &result.error);
    if (!bytes) {
      return result;
    }
    volumes[volumePath] = std::move(*bytes);
  }
  result = loadModuleInto(volumes[volumePath], volumePath, name, kept);
  if (result.module) {
    images[{volumePath, name}] = *result.module;
  }
  return result;
}

EFI_STATUS runModule(Platform &platform, const LoadedModule &module) {
  module.bind(platform.cpu());
  // The file handle is not used by the modules; give each a distinct one all the same.
  auto fileHandle = reinterpret_cast<EFI_PEI_FILE_HANDLE>(module.imageBase);
  return module.entry(fileHandle, platform.foundation().servicesRef());
}

// The host's side of pei::Dispatcher: pages from the image area, the watchdog around each entry
// point, the phase marks, allocation counts and afterModule.
struct Dispatcher::Hooks {
  static uint8_t *allocate(void *context, const pei::DispatchRecord &, uint32_t size, uint32_t) {
    return static_cast<Dispatcher *>(context)->pages_.allocate(size);
  }
  static const HOST_CPU *cpu(void *context) { return static_cast<Dispatcher *>(context)->platform_.cpu(); }
  static bool protect(void *, const pei::DispatchRecord &r) { return protectImage(loadedFrom(r), true); }
  // The image joins the loaded ones (which the watchdog names code by) before its first code runs.
  static void track(Dispatcher &d, const pei::DispatchRecord &r) {
    if (d.loaded_.empty() || d.loaded_.back().imageBase != r.Image.ImageBase) {
      d.loaded_.push_back(loadedFrom(r));
      recordImage(d.loaded_.back());
    }
  }
  // Runs one piece of the module's code under the watchdog; false (the boot ended, the record says
  // why) when it was abandoned.
  static bool guarded(Dispatcher &d, const pei::DispatchRecord &r, const char *what,
                      const std::function<void()> &call) {
    const bool returned = d.watchdog != nullptr ? d.watchdog->run(d.loaded_, call) : (call(), true);
    if (!returned) {
      DispatchRecord &mine = d.records_[&r - &d.core_->Record(0)];
      mine.error = "module " + mine.name + ": " + what + " " + d.watchdog->abandonedBecause() + "; the boot was ended";
      d.stopped_ = true;
    }
    return returned;
  }
  static bool callBind(void *context, pei::DispatchRecord &r, HOST_BIND_CPU bind, const HOST_CPU *cpu) {
    auto &d = *static_cast<Dispatcher *>(context);
    track(d, r);
    return guarded(d, r, "bind routine", [&] { bind(cpu); });
  }
  static bool callEntry(void *context, pei::DispatchRecord &r, EFI_PEIM_ENTRY_POINT entry,
                        EFI_PEI_SERVICES_REF services) {
    auto &d = *static_cast<Dispatcher *>(context);
    track(d, r);
    d.platform_.hardware().markPhase(r.Name);
    const uint32_t before = d.platform_.foundation().heap().allocationCount();
    const bool returned = guarded(d, r, "entry point", [&] { r.Status = entry(r.Handle, services); });
    d.records_[&r - &d.core_->Record(0)].allocations = d.platform_.foundation().heap().allocationCount() - before;
    return returned;
  }
  static bool after(void *context, const pei::DispatchRecord &r) {
    auto &d = *static_cast<Dispatcher *>(context);
    if (r.State == pei::DispatchState::Refused) {
      d.records_[&r - &d.core_->Record(0)].error = imageFault(r);
    } else if (d.afterModule) {
      d.afterModule(r.Name);
    }
    return !d.stopped_;
  }
};

Dispatcher::Dispatcher(Platform &platform) : platform_(platform), core_(std::make_unique<pei::Dispatcher>()) {}

Dispatcher::~Dispatcher() = default;

bool Dispatcher::open(std::vector<uint8_t> volume, std::string *error) {
  volume_ = std::move(volume);
  records_.clear();
  if (volume_.size() > FvLargestVolume || !core_->Open(volume_.data(), static_cast<uint32_t>(volume_.size()))) {
    *error =
        core_->TooManyFiles() ? fmt::format("more than {} PEIM files", pei::MaxDispatchFiles) : volumeFault(volume_);
    return false;
  }
  for (uint32_t i = 0; i < core_->Count(); ++i) {
    const pei::DispatchRecord &r = core_->Record(i);
    DispatchRecord mine;
    mine.name = r.Name[0] != 0 ? r.Name : formatGuid(r.File.Name);
    mine.file = r.File.Name;
    if (r.Depex != nullptr) {
      mine.depex.assign(r.Depex, r.Depex + r.DepexSize);
    }
    records_.push_back(std::move(mine));
  }
  return true;
}

std::vector<DispatchRecord> Dispatcher::run() {
  pei::DispatchHost host;
  host.Context = this;
  host.AllocateImage = &Hooks::allocate;
  host.CpuTable = &Hooks::cpu;
  host.CallBind = &Hooks::callBind;
  host.Protect = &Hooks::protect;
  host.CallEntry = &Hooks::callEntry;
  host.AfterModule = &Hooks::after;
  if (!stopped_) {
    core_->Run(platform_.foundation().core(), host);
  }
  for (uint32_t i = 0; i < core_->Count(); ++i) {
    const pei::DispatchRecord &r = core_->Record(i);
    DispatchRecord &mine = records_[i];
    mine.dispatched = r.State == pei::DispatchState::Ran || r.State == pei::DispatchState::Abandoned;
    mine.abandoned = r.State == pei::DispatchState::Abandoned;
    mine.status = r.Status;
    mine.order = r.Order;
    if (r.Image.Start != 0) {
      mine.imageBase = r.Image.ImageBase;
      mine.imageEnd = r.Image.End;
    }
  }
  return records_;
}

}  // namespace host

#include "tools/peisim/targets/Simulation.h"

#include "tools/fv/DepexWords.h"
#include "tools/peisim/reports/Blocks.h"
#include "tools/peisim/targets/Home.h"
#include "tools/peisim/volume/Inputs.h"
#include "tools/peisim/targets/StorePointers.h"
#include "tools/peisim/volume/VolumeReport.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>

#include "Guids.h"
#include "StoreRecordReader.h"
#include "boards/BoardList.h"
#include "fwhost/ReportFormat.h"
#include "host/Platform.h"
#include "host/Text.h"
#include "host/Watchdog.h"

namespace peisim {

const std::vector<BoardInfo> &knownBoards() {
  static const std::vector<BoardInfo> boards = [] {
    std::vector<BoardInfo> all;
    for (const BoardListEntry &b : BoardList) {
      if (IsDefaultSku(b)) {
        continue;
      }
      BoardInfo info{b.Name, static_cast<uint8_t>(b.SkuId), b.Model, {}};
      for (auto [family, name] :
           {std::pair{HasSettings, "settings"}, std::pair{HasChipset, "chipset"}, std::pair{HasLink, "link"}}) {
        if ((b.Families & family) != 0) {
          info.families.push_back(name);
        }
      }
      all.push_back(info);
    }
    return all;
  }();
  return boards;
}

std::optional<BoardInfo> findBoard(const std::string &text) {
  auto lower = [](std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
  };
  for (const BoardInfo &b : knownBoards()) {
    if (lower(b.name) == lower(text) || lower(b.model) == lower(text)) {
      return b;
    }
  }
  if (auto id = readNumber(text, 0xFF)) {
    for (const BoardInfo &b : knownBoards()) {
      if (b.id == *id) {
        return b;
      }
    }
  }
  return std::nullopt;
}

std::string builtInVolumePath() {
  return volumeBesideExecutable();
}

std::string modulesBesideExecutable() {
  return (std::filesystem::path(peisimHome()) / "modules").string();
}

namespace {

StoreMemory heapMemory(const host::Heap &heap) {
  return StoreMemory::InPlace(heap.base(), heap.capacity());
}

SkuView viewOf(StoreRecordReader &records, const StoreSkuView &sku) {
  SkuView v;
  v.id = sku.SkuId;
  v.guid = sku.SkuGuid;
  v.name = std::string(sku.Name, sku.NameLength);
  records.ForEachEntry(sku, [&](const StoreEntryView &e) {
    v.entries.push_back({e.EntryId, e.Size, e.DataGuid, std::vector<uint8_t>(e.Data, e.Data + e.Size)});
  });
  return v;
}

// The store as it stands at the end, through the record reader. Records are read only when no
// rebase is pending (after a boot that was ended no firmware runs), and after a move only when every
// pointer lies in the new heap.
void readStore(BootResult &r, const SkuConfigStorePpi *store, const host::Heap &heap, bool migrated) {
  StoreRecordReader records;
  const bool header = records.OpenHeader(heapMemory(heap), store) == EFI_SUCCESS;
  if (header && !records.Rebased()) {
    return;
  }
  if (header && migrated) {
    std::vector<std::string> stale = pointersOutside(store, heap.base(), heap.base() + heap.capacity());
    for (std::string &finding : stale) {
      r.errors.emplace_back(std::move(finding) + " after the memory migration");
    }
    if (!stale.empty()) {
      return;
    }
  }
  if (records.Open(heapMemory(heap), store) != EFI_SUCCESS) {
    r.errors.emplace_back(fmt::format("the store's records cannot be read: {} (at {:#x})",
                                   StoreRecordFaultText(records.Fault()), records.FaultAddress()));
    return;
  }
  records.ForEachSku([&](const StoreSkuView &sku) { r.skus.push_back(viewOf(records, sku)); });
  StoreSkuView current;
  if (records.CurrentSku(&current) == EFI_SUCCESS) {
    r.selected = viewOf(records, current);
  }
}

std::string moduleAt(const std::vector<host::LoadedModule> &loaded, uintptr_t address) {
  for (const host::LoadedModule &m : loaded) {
    if (m.contains(address)) {
      return m.name;
    }
  }
  return "";
}

std::string ppiName(const EFI_GUID &guid) {
  const char *word = fv::ppiWord(guid);
  return word != nullptr ? word : "PPI " + host::formatGuid(guid);
}

// A notification callback may run several times (for instance while it waits for a second PPI);
// what it returned the last time it ran is its outcome, and a failing one is reported.
void reportFailedCallbacks(const host::Foundation &foundation, const std::vector<host::LoadedModule> &loaded,
                           std::vector<BootError> &errors) {
  std::vector<const host::Foundation::CallbackResult *> last;
  for (const auto &c : foundation.callbackResults()) {
    auto same = std::find_if(last.begin(), last.end(), [&](const auto *l) { return l->callback == c.callback; });
    if (same == last.end()) {
      last.push_back(&c);
    } else {
      *same = &c;
    }
  }
  for (const auto *c : last) {
    if (EFI_ERROR(c->status)) {
      std::string owner = moduleAt(loaded, c->callback);
      errors.emplace_back(fmt::format("notification of {} on {} failed: {}",
                                      owner.empty() ? fmt::format("the callback at {:#x}", c->callback) : owner,
                                      ppiName(*c->guid), host::statusName(c->status)),
                          BootError::About::Boot, owner);
    }
  }
}

}  // namespace

PcdOrigin pcdOrigin(const BootResult &r, uint32_t token) {
  PcdOrigin origin;
  const PcdSetView *last = nullptr;
  for (const PcdSetView &s : r.pcdSets) {
    if (s.set.token == token && s.set.status == EFI_SUCCESS) {
      last = &s;
      ++origin.sets;
    }
  }
  if (last != nullptr) {
    origin.module = last->module;  // its name copied once, not at every set
  }
  return origin;
}

std::string skuMadeBy(const BootResult &r, size_t position) {
  for (const Registration &g : r.registrations) {
    if (position < g.skuCount) {
      return g.module;
    }
  }
  return "";
}

std::string entryMadeBy(const BootResult &r, uint32_t entryId) {
  for (const Registration &g : r.registrations) {
    if (entryId < g.nextEntryId) {
      return g.module;
    }
  }
  return "";
}

std::string hobMadeBy(const BootResult &r, const std::string &label, size_t index) {
  for (const Registration &g : r.registrations) {
    if (index < (label == "DefaultSkuHob" ? g.defaultHobs : g.currentHobs)) {
      return g.module;
    }
  }
  return "";
}

std::string moduleAt(const BootResult &r, uintptr_t address) {
  for (const BootResult::Image &i : r.images) {
    if (address >= i.base && address < i.end) {
      return i.module;
    }
  }
  return "";
}

std::vector<AccessOrigin> traceOrigins(const BootResult &r) {
  const host::ConsumerResult &c = r.consumer;
  // A hook's accesses are its module's; the blocks say which module holds each hook.
  auto hookModule = [&](const std::string &hook) -> std::string {
    uintptr_t code = 0;
    if (c.chipsetBlock && (hook == "EarlyHook" || hook == "LateHook")) {
      code = reinterpret_cast<uintptr_t>(hook == "EarlyHook" ? c.chipsetBlock->EarlyHook : c.chipsetBlock->LateHook);
    } else if (c.linkBlock) {
      const LinkConfigBlock &b = *c.linkBlock;
      code = hook == "OverrideLinkSettings" || hook == kLinkOperations
                 ? reinterpret_cast<uintptr_t>(b.OverrideLinkSettings)
             : hook == "OptionalHook"      ? reinterpret_cast<uintptr_t>(b.OptionalHook)
             : hook == "GetLinkTables"     ? reinterpret_cast<uintptr_t>(b.GetLinkTables)
             : hook == "GetShortLinkTable" ? reinterpret_cast<uintptr_t>(b.GetShortLinkTable)
                                           : 0;
    }
    return moduleAt(r, code);
  };
  std::vector<AccessOrigin> origins(r.trace.size());
  for (size_t p = 0; p < r.phases.size(); ++p) {
    const std::string &name = r.phases[p].name;
    AccessOrigin who;
    if (name == host::kConsumerPhase) {
      who.module = kConsumer;
    } else if (name == kLinkOperations ||
               std::find(std::begin(kHookNames), std::end(kHookNames), name) != std::end(kHookNames)) {
      who = {hookModule(name), name};
    } else {
      who.module = name;  // a module's entry point (and what runs in it)
    }
    size_t end = p + 1 < r.phases.size() ? r.phases[p + 1].start : r.trace.size();
    for (size_t i = r.phases[p].start; i < end && i < origins.size(); ++i) {
      origins[i] = who;
    }
  }
  return origins;
}

const char *hardwareName(HardwareProfile profile) {
  return profile == HardwareProfile::Q35 ? "q35" : "default";
}

std::string newRun(const std::string &target) {
  static std::atomic<uint32_t> runs{0};
  return fmt::format("{} run {} of process {}", target, ++runs, getpid());
}

std::string scenarioText(uint8_t board, PlatformInfoPoint info, const std::optional<Migration> &move,
                         const host::ConsumerSettings &c) {
  const std::string heap = move ? fmt::format("heap moved by {}{:#x} after {}", move->distance < 0 ? "-" : "",
                                              move->distance < 0 ? -move->distance : move->distance, move->afterModule)
                                : "no heap move";
  return fmt::format(
      "board {:#04x}, platform information {} the selector, {}, EarlyHook byte {:#x}, SATA bytes {:#x} {:#x}, "
      "link selectors {:#x} {:#x}",
      board, info == PlatformInfoPoint::AfterSelector ? "after" : "before", heap, c.earlyHookByte, c.sataByte,
      c.secondSataByte, c.selectA, c.selectB);
}

std::string scenarioText(const BootOptions &o) {
  return scenarioText(o.board.id, o.platformInfo, o.migration, o.consumer);
}

namespace {

// What the bare-metal image finds on QEMU's q35 machine where the hooks look: the root-complex
// block where the machine firmware put it, a sideband interface that never clears its busy bit,
// no function 0/17/4, register 0x90 of 0/31/2 as the image sets it before LateHook, no GPIO
// device behind ports 0x500-0x548, and the configuration address the image's set-up left in 0xCF8.
// Memory that no device decodes reads 0 there.
void applyQ35(host::Platform &platform, bool rootComplexOff) {
  host::Chipset &chipset = platform.chipset();
  chipset.setConfig(host::kLpc, 0xF0, 4, host::Chipset::kDefaultRootComplex & (rootComplexOff ? ~1u : ~0u));
  chipset.setUndecodedValue(0);
  chipset.setBusyPolls(host::Chipset::kNeverClears);
  chipset.removeFunction(host::kSecondSata);
  chipset.setConfig(host::kSata, 0x90, 2, 0x0080);
  chipset.setAddressLatch(0x80000060);
  platform.hardware().mapIoDevice(
      0x500, 0x49,
      host::Device{[](uint32_t, uint32_t w) { return host::widthMask(w); }, [](uint32_t, uint32_t, uint32_t) {}});
  platform.hardware().setMergeRuns(true);
}

Registration registrationAfter(host::Platform &platform, const std::string &module) {
  Registration g{module};
  void *ppi = nullptr;
  if (!EFI_ERROR(platform.foundation().locatePpi(&SkuConfigStorePpiGuid, 0, nullptr, &ppi))) {
    StoreRecordReader records;
    if (records.OpenHeader(heapMemory(platform.foundation().heap()), static_cast<SkuConfigStorePpi *>(ppi)) ==
        EFI_SUCCESS) {
      g.skuCount = records.SkuCount();
      g.nextEntryId = records.NextEntryId();
    }
  }
  g.defaultHobs = static_cast<uint32_t>(platform.foundation().guidHobs(DefaultSkuHobGuid).size());
  g.currentHobs = static_cast<uint32_t>(platform.foundation().guidHobs(CurrentSkuHobGuid).size());
  return g;
}

}  // namespace

// Where the ELF files of the volume's modules are: the module directory, and for another volume
// the modules/ directory beside its own (build/tests/fv/X.fv: build/tests/modules), ':' between.
static std::string symbolDirs(const BootOptions &o) {
  std::error_code ec;
  const std::filesystem::path beside = std::filesystem::path(o.volume).parent_path().parent_path() / "modules";
  if (o.volume == builtInVolumePath() || !std::filesystem::is_directory(beside, ec) ||
      std::filesystem::equivalent(beside, o.moduleDir, ec)) {
    return o.moduleDir;
  }
  return o.moduleDir + ":" + std::filesystem::absolute(beside, ec).lexically_normal().string();
}

namespace {

// As on the bare-metal image: a boot succeeds only when End-of-PEI ran, returned success and
// published the default SKU's HOB; each part that did not happen is an error of its own (a volume
// without a PEIM, or without the store, never gets there).
void checkEndOfPei(BootResult &r) {
  if (!r.endOfPei) {
    r.errors.emplace_back(metal_report::EndOfPeiNeverRan, BootError::About::EndOfPei);
  } else if (EFI_ERROR(*r.endOfPei)) {
    r.errors.emplace_back(metal_report::EndOfPeiFailed, BootError::About::EndOfPei);
  }
  if (std::none_of(r.hobs.begin(), r.hobs.end(), [](const HobFile &h) { return h.label == "DefaultSkuHob"; })) {
    r.errors.emplace_back(metal_report::NoSkuHob, BootError::About::EndOfPei);
  }
}

}  // namespace

std::string notDispatchedText(const std::string &module, const std::vector<uint8_t> &depex) {
  return "module " + module + " not dispatched: DEPEX " +
         (depex.empty() ? "(none)" : depexText(depex.data(), static_cast<uint32_t>(depex.size())));
}

std::vector<std::string> errorTexts(const BootResult &r) {
  std::vector<std::string> texts;
  for (const BootError &e : r.errors) {
    texts.push_back(e.text);
  }
  return texts;
}

namespace {

// The hardware's start state: q35's, or the host model's own with both SATA functions reporting
// bits 7:6 of register 0x90 as 10b (the state the consumer's hooks meet).
void setUpPlatform(host::Platform &platform, const BootOptions &o) {
  if (o.hardware == HardwareProfile::Q35) {
    applyQ35(platform, o.rootComplexOff);
  } else {
    platform.chipset().setConfig(host::kSata, 0x90, 2, 0x0080);
    platform.chipset().setConfig(host::kSecondSata, 0x90, 2, 0x0080);
  }
  platform.foundation().heap().failAllocation(o.failAllocation);
  if (o.platformInfo == PlatformInfoPoint::BeforeSelector) {
    platform.producePlatformInfo(o.board.id);
  }
}

// Why nothing is dispatched from the volume, or nothing when it is opened.
std::string openVolume(host::Dispatcher &dispatcher, const BootOptions &o, BootResult &r) {
  std::string volumeError;
  std::optional<std::vector<uint8_t>> volume = host::readVolumeFile(o.volume, &volumeError);
  if (volume && !dispatcher.open(std::move(*volume), &volumeError)) {
    volumeError = "firmware volume " + o.volume + " refused " + volumeError;
  }
  if (!volumeError.empty()) {
    r.errors.emplace_back(volumeError + "; nothing was dispatched");
    dispatcher.stop();
  }
  return volumeError;
}

// A boot under way: every call into the firmware runs under the watchdog; once one is abandoned
// nothing more runs.
struct HostBoot {
  const BootOptions &o;
  BootResult &r;
  host::Platform &platform;
  host::Dispatcher &dispatcher;
  host::Watchdog &watchdog;
  bool ended = false, migrated = false;

  bool guarded(const std::string &what, const std::function<void()> &call) {
    if (ended || watchdog.run(dispatcher.loaded(), call)) {
      return !ended;
    }
    ended = true;
    // A call that ran out of time names the module it was stuck in.
    r.errors.emplace_back(fmt::format("{} {}; the boot was ended", what, watchdog.abandonedBecause()),
                          BootError::About::Boot, watchdog.timedOut() ? watchdog.stuckIn() : "");
    return false;
  }
};

// --migrate: the heap moves once, after its module, and with --seal-old-heap the old copy goes.
void migrateAfter(HostBoot &b, const std::string &name) {
  b.migrated = true;
  host::Foundation &foundation = b.platform.foundation();
  const uintptr_t from = foundation.heap().base();
  if (auto error = foundation.migrate(b.o.migration->distance)) {
    b.r.errors.emplace_back("memory migration after " + name + " failed: " + *error);
    return;
  }
  b.r.heapMove = BootResult::HeapMove{from, foundation.heap().base(), name};
  if (b.o.migration->sealOldCopy && !foundation.heap().sealPrevious()) {
    b.r.errors.emplace_back("memory migration after " + name + ": the old heap copy cannot be made inaccessible");
  } else if (b.o.migration->sealOldCopy) {
    // A pointer left in the old copy then ends the boot with an error instead of the process.
    const host::Heap &heap = foundation.heap();
    b.watchdog.catchFaultsIn(heap.previousBase(), heap.previousBase() + heap.capacity());
  }
}

// The modules' errors: a load failure, a DEPEX that never held, a failed entry point.
void moduleErrors(HostBoot &b) {
  for (const host::DispatchRecord &m : b.r.modules) {
    b.ended = b.ended || m.abandoned;
  }
  for (const host::DispatchRecord &m : b.r.modules) {
    if (!m.error.empty()) {
      b.r.errors.emplace_back(m.error, BootError::About::Module, m.name);
    } else if (!m.dispatched && !b.ended) {
      b.r.errors.emplace_back(notDispatchedText(m.name, m.depex), BootError::About::Module, m.name);
    } else if (m.dispatched && EFI_ERROR(m.status)) {
      b.r.errors.emplace_back("module " + m.name + " failed: " + host::statusName(m.status), BootError::About::Module,
                              m.name);
    }
  }
  if (b.o.migration && !b.migrated && !b.ended) {
    b.r.errors.emplace_back("memory migration after " + b.o.migration->afterModule + ": no such module was dispatched");
  }
}

// The volume's PEIMs by DEPEX; after each module the store's state, the heap's move and the
// platform information where they come.
void dispatchVolume(HostBoot &b) {
  b.dispatcher.afterModule = [&](const std::string &name) {
    b.r.registrations.push_back(registrationAfter(b.platform, name));
    if (b.o.migration && !b.migrated && name == b.o.migration->afterModule) {
      migrateAfter(b, name);
    }
    if (name == "SkuSelector" && b.o.platformInfo == PlatformInfoPoint::AfterSelector &&
        !b.guarded("the platform information's notifications", [&] { b.platform.producePlatformInfo(b.o.board.id); })) {
      b.dispatcher.stop();
    }
  };
  b.dispatcher.watchdog = &b.watchdog;
  b.r.modules = b.dispatcher.run();
  moduleErrors(b);
}

void signalEndOfPei(HostBoot &b) {
  host::Foundation &foundation = b.platform.foundation();
  size_t callbacks = foundation.callbackResults().size();
  b.guarded("End-of-PEI", [&] { foundation.signalEndOfPei(); });
  for (size_t i = callbacks; i < foundation.callbackResults().size(); ++i) {
    const auto &c = foundation.callbackResults()[i];
    if (GuidEqual(*c.guid, EndOfPeiPhasePpiGuid)) {
      b.r.endOfPei = c.status;
    }
  }
  reportFailedCallbacks(foundation, b.dispatcher.loaded(), b.r.errors);
}

// The SKU HOBs in the order of the HOB list, as the store published them.
void readHobs(host::Platform &platform, BootResult &r) {
  pei::ForEachHobIn(platform.foundation().hobList(), platform.foundation().core().HobListCapacity(),
                    [&](const EFI_HOB_GENERIC_HEADER *h) {
                      const auto *hob = reinterpret_cast<const EFI_HOB_GUID_TYPE *>(h);
                      if (h->HobType != EFI_HOB_TYPE_GUID_EXTENSION || h->HobLength < sizeof *hob) {
                        return;
                      }
                      for (auto [label, guid] : {std::pair{"DefaultSkuHob", DefaultSkuHobGuid},
                                                 std::pair{"CurrentSkuHob", CurrentSkuHobGuid}}) {
                        if (GuidEqual(hob->Name, guid)) {
                          auto *p = reinterpret_cast<const uint8_t *>(hob);
                          r.hobs.push_back({label, guid, std::vector<uint8_t>(p, p + h->HobLength)});
                        }
                      }
                    });
}

// The store as it stands at the end (its pointers are current again after End-of-PEI), then which
// block the store's own GetData hands the consumer for each kind.
void readStore(HostBoot &b) {
  void *ppi = nullptr;
  if (!EFI_ERROR(b.platform.foundation().locatePpi(&SkuConfigStorePpiGuid, 0, nullptr, &ppi))) {
    auto *store = static_cast<SkuConfigStorePpi *>(ppi);
    b.guarded("reading the store", [&] { store->GetSkuInfo(store, DefaultSkuId, nullptr, nullptr); });  // rebases
    readStore(b.r, store, b.platform.foundation().heap(), b.migrated);
  }
  if (std::string error = askGetData(b.r); !error.empty()) {
    b.r.errors.emplace_back(std::move(error));
  }
}

// What the platform recorded: the PCD tokens and sets, the trace, where the images lay.
void readPlatform(host::Platform &platform, const host::Dispatcher &dispatcher, BootResult &r) {
  r.pcd = platform.pcd().tokens();
  for (const host::PcdSet &s : platform.pcd().trace()) {
    r.pcdSets.push_back({s, moduleAt(dispatcher.loaded(), s.caller)});
  }
  r.trace = platform.hardware().trace();
  r.phases = platform.hardware().phases();
  for (const host::LoadedModule &m : dispatcher.loaded()) {
    r.images.push_back({m.name, m.imageBase, m.imageEnd});
  }
  r.allocations = platform.foundation().heap().allocationCount();
}

}  // namespace

BootResult boot(const BootOptions &o) {
  BootResult r;
  r.board = o.board;
  r.run = newRun(r.target);
  r.scenario = scenarioText(o);
  r.hardware = o.hardware;
  r.moduleDir = symbolDirs(o);
  host::Platform platform;
  setUpPlatform(platform, o);
  r.volume = o.volume;
  host::Dispatcher dispatcher(platform);
  const std::string volumeError = openVolume(dispatcher, o, r);
  host::Watchdog watchdog(o.timeoutSeconds);
  watchdog.catchImageFaults(host::kImageArea, host::kImageArea + host::kImageAreaSize);
  const host::Watchdog::Session calls;  // its fault handlers stay from the first call to the last
  HostBoot b{o, r, platform, dispatcher, watchdog};
  dispatchVolume(b);
  // Allocated out here: a fault in a hook abandons the consumer's frames, which then free nothing.
  auto consumerBuffers = std::make_unique<pei::ConsumerBuffers>();
  b.guarded("the consumer's calls into the firmware",
            [&] { host::runConsumer(platform, o.consumer, r.consumer, *consumerBuffers); });
  signalEndOfPei(b);
  readHobs(platform, r);
  if (!b.ended && volumeError.empty()) {
    checkEndOfPei(r);
  }
  readStore(b);
  readPlatform(platform, dispatcher, r);
  return r;
}

void printableNames(BootResult &r) {
  for (host::DispatchRecord &m : r.modules) {
    host::makePrintable(m.name);
    host::makePrintable(m.error);
  }
  for (BootResult::Image &i : r.images) {
    host::makePrintable(i.module);
  }
  for (Registration &g : r.registrations) {
    host::makePrintable(g.module);
  }
  for (PcdSetView &s : r.pcdSets) {
    host::makePrintable(s.module);
  }
  for (host::Hardware::Phase &p : r.phases) {
    host::makePrintable(p.name);
  }
  for (SkuView &s : r.skus) {
    host::makePrintable(s.name);
  }
  if (r.selected) {
    host::makePrintable(r.selected->name);
  }
  if (r.heapMove) {
    host::makePrintable(r.heapMove->afterModule);
  }
  for (BootError &e : r.errors) {
    host::makePrintable(e.text);
    host::makePrintable(e.module);
  }
}

}  // namespace peisim

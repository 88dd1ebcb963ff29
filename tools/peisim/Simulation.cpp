/*
 * Runs a firmware volume's modules against a host platform and gathers what they did into one
 * BootResult. The board lookup and the built-in volume supply inputs; boot then prepares the
 * platform, dispatches the modules, runs the consumer, signals End-of-PEI and collects HOBs, store
 * contents, PCD values and traces, in that order. A failed step adds a text to the result's errors
 * and the later steps still run. The platform and the dispatcher live just as long as the call, so
 * views copy what they need out of firmware memory.
 */
#include "tools/peisim/Simulation.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>

#include "Guids.h"
#include "boards/BoardList.h"
#include "host/Platform.h"
#include "host/Text.h"
#include "store/StoreRecords.h"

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
  // The character test keeps out signs and spaces, which stoul would accept. Base 0 reads "0x10"
  // as 16, "16" as 16 and "020" as 16 too. "1f" stops after one character, so used is 1, not 2,
  // and nothing matches; "ff" or a number too large throws and ends as not found.
  if (!text.empty() &&
      std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c) || c == 'x' || c == 'X'; })) {
    try {
      size_t used = 0;
      unsigned long id = std::stoul(text, &used, 0);
      if (used == text.size()) {
        for (const BoardInfo &b : knownBoards()) {
          if (b.id == id) {
            return b;
          }
        }
      }
    } catch (const std::exception &) {
    }
  }
  return std::nullopt;
}

std::vector<host::FvEntry> builtInVolume() {
  std::vector<host::FvEntry> volume;
  for (uint32_t position = 0; position < FirmwareVolumeCount(); ++position) {
    std::string name = FirmwareVolumeModule(position);
    // Modules other than the store and the selector are listed with the store's PPI as a
    // dependency; those two get an empty list.
    bool provider = name != FirmwareVolumeStore && name != FirmwareVolumeSelector;
    volume.push_back({name, provider ? std::vector<EFI_GUID>{SkuConfigStorePpiGuid} : std::vector<EFI_GUID>{}});
  }
  return volume;
}

std::string modulesBesideExecutable() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    return host::defaultModuleDir();
  }
  return (exe.parent_path() / "modules").string();
}

namespace {

SkuView viewOf(SkuRecord *sku) {
  SkuView v;
  v.id = sku->SkuId;
  v.guid = sku->SkuGuid;
  // The length is bounded by the field, so a name that fills it without a terminating zero is not
  // read past its end.
  v.name = std::string(sku->Name, strnlen(sku->Name, sizeof sku->Name));
  // The list is circular with its head inside the record: an empty list's head links to itself and
  // the loop body never runs.
  for (ListEntry *l = sku->EntryList.ForwardLink; l != &sku->EntryList; l = l->ForwardLink) {
    ConfigEntry *e = EntryFromLink(l);
    v.entries.push_back({e->EntryId, e->Size, e->DataGuid});
  }
  return v;
}

std::string moduleAt(const std::vector<host::LoadedModule> &loaded, uintptr_t address) {
  for (const host::LoadedModule &m : loaded) {
    if (m.contains(address)) {
      return m.name;
    }
  }
  return "";
}

}  // namespace

// The last successful set names the module, while sets counts the successful ones: A then B
// succeeding and C failing gives module B and two sets. A token without a successful set keeps the
// default origin.
PcdOrigin pcdOrigin(const BootResult &r, uint32_t token) {
  PcdOrigin origin;
  for (const PcdSetView &s : r.pcdSets) {
    if (s.set.token == token && s.set.status == EFI_SUCCESS) {
      origin.module = s.module;
      ++origin.sets;
    }
  }
  return origin;
}

BootResult boot(const BootOptions &o) {
  BootResult r;
  r.board = o.board;
  host::Platform platform;
  // The state the consumer's hooks meet: both SATA functions report bits 7:6 of register 0x90 as 10b.
  platform.chipset().setConfig(host::kSata, 0x90, 2, 0x0080);
  platform.chipset().setConfig(host::kSecondSata, 0x90, 2, 0x0080);

  if (o.platformInfo == PlatformInfoPoint::BeforeSelector) {
    platform.producePlatformInfo(o.board.id);
  }
  host::Dispatcher dispatcher(platform, o.moduleDir);
  bool migrated = false;
  dispatcher.afterModule = [&](const std::string &name) {
    // Guarded by the flag so that a module name occurring twice moves memory once. The flag goes
    // up before the attempt, so a failed migration is reported as failed and not a second time as
    // a module that was not dispatched. When both fall after the selector, the move comes before
    // the platform info is produced.
    if (o.migration && !migrated && name == o.migration->afterModule) {
      migrated = true;
      if (auto error = platform.foundation().migrate(o.migration->distance)) {
        r.errors.push_back("memory migration after " + name + " failed: " + *error);
      }
    }
    if (name == "SkuSelector" && o.platformInfo == PlatformInfoPoint::AfterSelector) {
      platform.producePlatformInfo(o.board.id);
    }
  };
  r.modules = dispatcher.run(o.volume);
  for (const host::DispatchRecord &m : r.modules) {
    // Each record adds at most one error, and the order matters: the status is consulted only for
    // a module that was dispatched and has no error text of its own.
    if (!m.error.empty()) {
      r.errors.push_back(m.error);
    } else if (!m.dispatched) {
      r.errors.push_back("module " + m.name + " was never dispatched: a PPI it needs was not installed");
    } else if (EFI_ERROR(m.status)) {
      r.errors.push_back("module " + m.name + " failed: " + host::statusName(m.status));
    }
  }
  if (o.migration && !migrated) {
    r.errors.push_back("memory migration after " + o.migration->afterModule + ": no such module was dispatched");
  }

  r.consumer = host::runConsumer(platform, o.consumer);

  // Remembers how many callback results exist already, so the loop below looks just at those the
  // End-of-PEI signal adds. Should several carry that GUID, the last one's status is kept.
  size_t callbacks = platform.foundation().callbackResults().size();
  platform.foundation().signalEndOfPei();
  for (size_t i = callbacks; i < platform.foundation().callbackResults().size(); ++i) {
    const auto &c = platform.foundation().callbackResults()[i];
    if (GuidEqual(*c.guid, EndOfPeiPhasePpiGuid)) {
      r.endOfPei = c.status;
    }
  }
  for (auto [label, guid] :
       {std::pair{"DefaultSkuHob", DefaultSkuHobGuid}, std::pair{"CurrentSkuHob", CurrentSkuHobGuid}}) {
    for (const EFI_HOB_GUID_TYPE *hob : platform.foundation().guidHobs(guid)) {
      auto *p = reinterpret_cast<const uint8_t *>(hob);
      // HobLength covers the HOB's header as well, so the copy is the complete HOB, starting at
      // its header.
      r.hobs.push_back({label, guid, std::vector<uint8_t>(p, p + hob->Header.HobLength)});
    }
  }

  // The store as it stands at the end (its pointers are current again after End-of-PEI).
  void *ppi = nullptr;
  // Without an installed store PPI, as when the store module failed, skus and selected stay empty
  // and the boot still returns its other results.
  if (!EFI_ERROR(platform.foundation().locatePpi(&SkuConfigStorePpiGuid, 0, nullptr, &ppi))) {
    auto *store = static_cast<SkuConfigStorePpi *>(ppi);
    // Has to come before the list walk, which follows the store's raw links. The call is made for
    // that side effect, so its status is ignored.
    store->GetSkuInfo(store, DefaultSkuId, nullptr, nullptr);  // any operation rebases first
    SkuStoreHeader *h = HeaderFromInterface(store);
    for (ListEntry *l = h->SkuList.ForwardLink; l != &h->SkuList; l = l->ForwardLink) {
      r.skus.push_back(viewOf(SkuFromLink(l)));
    }
    if (h->CurrentSku != nullptr) {
      r.selected = viewOf(h->CurrentSku);
    }
  }

  r.pcd = platform.pcd().tokens();
  for (const host::PcdSet &s : platform.pcd().trace()) {
    // Caller addresses become module names here, while the dispatcher still holds the loaded
    // modules; an address in none of them gives an empty name.
    r.pcdSets.push_back({s, moduleAt(dispatcher.loaded(), s.caller)});
  }
  r.trace = platform.hardware().trace();
  return r;
}

}  // namespace peisim

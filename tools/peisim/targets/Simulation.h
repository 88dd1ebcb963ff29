// Booting one board on the host platform: dispatch, platform information, migration, the
// consumer, End-of-PEI, and everything the report needs collected from the way.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/Consumer.h"
#include "host/Foundation.h"
#include "host/Modules.h"
#include "host/PcdDatabase.h"
#include "tools/peisim/targets/ShellReading.h"

namespace peisim {

// A board of boards/BoardList.def (the default SKU is not one).
struct BoardInfo {
  std::string name;
  uint8_t id;
  std::string model;
  std::vector<std::string> families;  // "settings", "chipset", "link": the modules it has
};
const std::vector<BoardInfo> &knownBoards();
// By name (any case) or id (decimal or 0x-hex); nothing when no board matches.
std::optional<BoardInfo> findBoard(const std::string &text);

// The board layer's firmware volume that a boot dispatches unless given another: fv/BoardConfig.fv
// in peisim's home (see Home.h), wherever the tree was moved. The one place the default is made.
std::string builtInVolumePath();

enum class PlatformInfoPoint { BeforeSelector, AfterSelector };

// The start state and device behaviour of the host's hardware model: its own, or that of QEMU's
// q35 machine as the bare-metal image meets it.
enum class HardwareProfile { Default, Q35 };
const char *hardwareName(HardwareProfile profile);

// A heap move's distance, on both targets: page-aligned (the host maps the moved heap page by page)
// and at least the heap's capacity, so that the old and the new copy do not overlap.
inline constexpr uint64_t kMigrationAlignment = 0x1000;
inline constexpr uint64_t kMigrationMinimum = host::Foundation::kDefaultHeapCapacity;

struct Migration {
  int64_t distance = 0;  // signed: positive moves the heap up
  std::string afterModule;
  bool sealOldCopy = false;  // the old copy made inaccessible right after the move
};

struct BootOptions {
  BoardInfo board;
  PlatformInfoPoint platformInfo = PlatformInfoPoint::BeforeSelector;
  std::optional<Migration> migration;
  host::ConsumerSettings consumer;
  HardwareProfile hardware = HardwareProfile::Default;
  // q35 only: the enable bit of 0/31/0 register 0xF0 cleared before the first module, so that
  // nothing decodes the root-complex block at its base (QEMU: reads 0, writes dropped).
  bool rootComplexOff = false;
  std::string moduleDir;                     // the module ELF files (symbol files on the host)
  std::string volume = builtInVolumePath();  // the volume file dispatched
  double timeoutSeconds = 0;    // limit for each call into the firmware (0: none); one that passes it ends the boot
  uint32_t failAllocation = 0;  // fault injection: the n-th heap allocation of the boot fails (0: none)
};

struct SkuView {
  uint32_t id = 0;
  EFI_GUID guid{};
  std::string name;
  struct Entry {
    uint32_t id, size;
    EFI_GUID dataGuid;
    std::vector<uint8_t> data;  // the store's copy of the block
  };
  std::vector<Entry> entries;
};

struct PcdSetView {
  host::PcdSet set;
  std::string module;  // whose hook made the set
};

struct HobFile {
  std::string label;  // "DefaultSkuHob" or "CurrentSkuHob"
  EFI_GUID name;
  std::vector<uint8_t> bytes;  // the whole GUID HOB
};

// What the store and the HOB list held right after a module's entry point returned: the SKUs,
// entries and HOBs that appear between two of these were made by the module in between.
struct Registration {
  std::string module;
  uint32_t skuCount = 0;
  uint32_t nextEntryId = 0;
  uint32_t defaultHobs = 0, currentHobs = 0;
};

// An error of a boot, as it was made: the text the reports print, what it is about and, where one
// is at fault, the module.
struct BootError {
  enum class About : uint8_t {
    Boot,      // the boot as a whole: a notification, a migration, a call that did not return
    Module,    // a module not loaded, never dispatched, or whose entry point failed
    EndOfPei,  // End-of-PEI that never ran, failed, or published no DefaultSkuHob
  };
  explicit BootError(std::string text, About about = About::Boot, std::string module = {})
      : text(std::move(text)), about(about), module(std::move(module)) {}
  std::string text;
  About about;
  std::string module;  // the failed notification's, the one a call was stuck in, the module's own
};

struct BootResult {
  BoardInfo board;
  std::string target = "host";  // or "qemu", "ovmf"
  std::string run;              // which run made it (newRun); a copy of the report carries the same
  std::string scenario;         // what the boot was asked to do, as the target read it (scenarioText)
  HardwareProfile hardware = HardwareProfile::Default;
  // What the target sees: a comparison cannot hold a report to what its target does not know.
  bool hookAccessesKnown = true;    // false for an untraced bare-metal run
  bool moduleStatusesKnown = true;  // false under a core that keeps an entry point's status to itself
  bool registrationsKnown = true;   // false where nothing runs between two entry points to look
  // The host model's own record of sideband operations (the report's "sideband" lists); false on
  // QEMU. The comparisons read the sideband's outcomes from the hooks' accesses instead.
  bool sidebandKnown = true;
  // Known from QEMU's memory-region log: device accesses only, runs merged, the link operations one
  // step (kLinkOperations); processor events are instructions, not device accesses, and never seen.
  bool hookAccessesRecorded = false;
  // The sideband interface as the hooks left it, read back by an emulated target's consumer after
  // them (status register, address register); none on the host, whose hook accesses tell more.
  struct SidebandState {
    uint16_t status = 0;
    uint32_t address = 0;
  };
  std::optional<SidebandState> sidebandAfterHooks;
  std::vector<host::DispatchRecord> modules;
  std::optional<SkuView> selected;
  std::vector<SkuView> skus;
  // For each block kind (blockKinds() order), the entry of skus whose block GetData gives the
  // consumer, as the store answered askGetData (tools/peisim/reports/Blocks.h); none where it gives none.
  struct Received {
    size_t sku, entry;  // indexes into skus and its entries
  };
  std::vector<std::optional<Received>> received;
  std::map<uint32_t, host::PcdToken> pcd;
  std::vector<PcdSetView> pcdSets;
  host::ConsumerResult consumer;
  std::optional<EFI_STATUS> endOfPei;  // what the store's End-of-PEI callback returned; none when it never ran
  std::vector<HobFile> hobs;
  std::vector<host::Access> trace;
  std::vector<host::Hardware::Phase> phases;  // who made the accesses of trace, from which index on
  std::vector<Registration> registrations;    // one per module whose entry point returned, in order
  struct Image {
    std::string module;
    uintptr_t base, end;
  };
  std::vector<Image> images;  // where each dispatched module's image lay
  struct HeapMove {
    uint64_t from, to;  // the heap's base before and after
    std::string afterModule;
  };
  std::optional<HeapMove> heapMove;  // the move --migrate made, when it was made (on the host)
  uint32_t allocations = 0;          // heap allocations the boot requested, the failed one included
  std::string moduleDir;             // where their ELF files are (the symbol files)
  std::string volume;                // the volume file dispatched
  // Load failures, failed entry points and notifications, a failed migration, calls that did not return.
  std::vector<BootError> errors;
  std::optional<ShellReading> shell;  // with --ovmf-shell: what the shell tool read after DXE
};

BootResult boot(const BootOptions &options);
// The errors' texts, in order.
std::vector<std::string> errorTexts(const BootResult &r);
// "module X not dispatched: DEPEX <expression>": a module whose DEPEX never held, on every target.
std::string notDispatchedText(const std::string &module, const std::vector<uint8_t> &depex);

// A name for a new run on the target, unique in this process ("host run 3 of process 1234").
std::string newRun(const std::string &target);
// The scenario a target reads: board, platform information, heap move and the consumer's bytes.
std::string scenarioText(uint8_t board, PlatformInfoPoint info, const std::optional<Migration> &move,
                         const host::ConsumerSettings &consumer);
std::string scenarioText(const BootOptions &options);
// Every name the volume gave the boot (modules, SKUs) and every message holding one, in the form a
// text report shows them (host::printable: no name a control sequence or a line of its own). JSON
// reports keep them as they are: JSON escapes them itself.
void printableNames(BootResult &r);

// Which hook set a token last (empty when none did) and how many sets of it succeeded.
struct PcdOrigin {
  std::string module;
  uint32_t sets = 0;
};
PcdOrigin pcdOrigin(const BootResult &r, uint32_t token);

// The module that made a SKU (by its position in the store), an entry (by its id) or the n-th HOB
// of a label: the module during whose entry point it appeared, or empty when it appeared later.
std::string skuMadeBy(const BootResult &r, size_t position);
std::string entryMadeBy(const BootResult &r, uint32_t entryId);
std::string hobMadeBy(const BootResult &r, const std::string &label, size_t index);

// Who made each access of the trace: the module, and the hook or link operation it was in (empty
// outside one). The consumer's own accesses (the GPIO list it programs) have the module kConsumer.
inline constexpr const char *kConsumer = "consumer";
// The hooks and link operations the consumer calls, as the trace names them.
inline constexpr const char *kHookNames[] = {"EarlyHook",    "LateHook",      "OverrideLinkSettings",
                                             "OptionalHook", "GetLinkTables", "GetShortLinkTable"};
// The four link operations as one step, where they cannot be told apart (a recording from outside).
inline constexpr const char *kLinkOperations = "LinkOperations";
struct AccessOrigin {
  std::string module;
  std::string hook;
  bool operator==(const AccessOrigin &) const = default;
};
std::vector<AccessOrigin> traceOrigins(const BootResult &r);

// The module whose image holds the address, or empty.
std::string moduleAt(const BootResult &r, uintptr_t address);

// The modules beside peisim: modules/ in its home (Home.h).
std::string modulesBesideExecutable();

}  // namespace peisim

/*
 * Turns the record of a finished boot into findings, and findings into a text table or JSON.
 * findingsOf runs one pass after another over a boot, and the passes append to one shared Findings
 * collector, so their order is the order of the output. checkBoots does this for several boots and
 * merges the results, dropping repeats and findings on boards that were not booted. checkText and
 * checkJson only print the list they are given. The passes leave the boot result unchanged; what
 * they cannot tie to a module or board stays an empty string, which the printers show as a dash or
 * null.
 */
#include "tools/peisim/reports/Check.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <map>

#include "Guids.h"
#include "PcdTokens.h"
#include "boards/BoardList.h"
#include "boards/chipset/Sideband.h"
#include "fwhost/ReportFormat.h"
#include "host/SidebandSteps.h"
#include "host/Text.h"
#include "tools/peisim/reports/Blocks.h"

namespace peisim {
namespace {

// Null means that no board claims the SKU, which storeFindings reports as sku-unowned. If two
// boards shared a SKU, the first in the list would be taken as its owner.
const BoardListEntry *boardWithSku(uint32_t skuId) {
  for (const BoardListEntry &b : BoardList) {
    if (b.SkuId == skuId) {
      return &b;
    }
  }
  return nullptr;
}

// The board whose module this is, or null for the store, the selector and modules the list does not name.
const BoardListEntry *boardOfModule(const std::string &module) {
  for (const BoardListEntry &b : BoardList) {
    for (BoardFamily f : FirmwareVolumeFamilies) {
      // BoardModule gives null where it has no module for that board and family, and comparing a
      // std::string with a null pointer is undefined, so the null test must come first.
      const char *m = BoardModule(b, f);
      if (m != nullptr && module == m) {
        return &b;
      }
    }
  }
  return nullptr;
}

// The family whose module registers a block, and the blocks every module of a family registers.
BoardFamily familyOf(const EFI_GUID &block) {
  // Only the chipset and link blocks are told apart by GUID. Everything else falls to the settings
  // family, a GUID with no known name included, so storeFindings expects such an entry to come
  // from the board's settings module.
  if (GuidEqual(block, ChipsetHookBlockGuid)) {
    return HasChipset;
  }
  return GuidEqual(block, LinkConfigBlockGuid) ? HasLink : HasSettings;
}
const char *familyName(BoardFamily f) {
  return f == HasSettings ? "settings" : f == HasChipset ? "chipset" : "link";
}
// The names must be spelled as blockName returns them, because storeFindings compares the two as
// text. A block left out here, such as StrapTableBlock, is optional: its absence gives no finding.
std::vector<const char *> requiredBlocks(BoardFamily f) {
  switch (f) {
    case HasSettings:
      return {"GpioInitBlock", "PcdHookBlock"};
    case HasChipset:
      return {"ChipsetHookBlock"};
    case HasLink:
      return {"LinkConfigBlock"};
  }
  return {};
}

// Collects the findings of one boot in the order they are added. It keeps a reference to the boot
// result, which must outlive it.
class Findings {
 public:
  explicit Findings(const BootResult &r) : r_(r) {}
  // The board a module's finding concerns: its own board, else the booted one.
  std::string boardFor(const std::string &module) const {
    const BoardListEntry *b = boardOfModule(module);
    return b != nullptr ? b->Name : r_.board.name;
  }
  // Returns the stored finding so that the caller can fill in sku, block, token or status where
  // they apply. The reference holds only until the next add, since push_back may move the vector's
  // elements.
  Finding &add(std::string kind, std::string board, std::string module, std::string message) {
    Finding x;
    x.kind = std::move(kind);
    x.board = std::move(board);
    x.module = std::move(module);
    x.message = std::move(message);
    all.push_back(std::move(x));
    return all.back();
  }
  std::vector<Finding> all;

 private:
  const BootResult &r_;
};

void moduleFindings(const BootResult &r, Findings &f) {
  for (const host::DispatchRecord &m : r.modules) {
    // The tests run from the earliest failure to the latest, so a record gives at most one
    // module-failed finding. The status stays empty unless the entry point ran and returned an
    // error.
    std::string what;
    std::string status;
    if (!m.error.empty()) {
      what = m.error;
    } else if (!m.dispatched) {
      what = "never dispatched: a PPI it needs was not installed";
    } else if (EFI_ERROR(m.status)) {
      status = host::statusName(m.status);
      what = "entry point returned " + status;
    } else {
      continue;
    }
    f.add("module-failed", f.boardFor(m.name), m.name, what).status = status;
  }
  // A module listed twice runs twice: a second store installs a second store PPI, and End-of-PEI
  // then publishes each SKU HOB twice.
  for (size_t i = 0; i < r.modules.size(); ++i) {
    const std::string &name = r.modules[i].name;
    auto same = [&](const host::DispatchRecord &m) { return m.name == name; };
    // The search covers only the records before i and returns position i itself when none of them
    // has the name. For A, B, A the record at 0 reports A as listed 2 times, and the one at 2
    // finds the earlier A and is skipped.
    if (std::find_if(r.modules.begin(), r.modules.begin() + static_cast<long>(i), same) != r.modules.begin() + i) {
      continue;  // named at its first listing
    }
    auto listed = std::count_if(r.modules.begin(), r.modules.end(), same);
    auto dispatched = std::count_if(r.modules.begin(), r.modules.end(),
                                    [&](const host::DispatchRecord &m) { return same(m) && m.dispatched; });
    if (listed > 1) {
      f.add("module-twice", f.boardFor(name), name,
            fmt::format("listed {} times in the firmware volume; dispatched {} times", listed, dispatched));
    }
  }
  // Failed notifications, migrations and calls that did not return; a module's own errors and
  // End-of-PEI's are findings of their own.
  for (const BootError &e : r.errors) {
    // Other kinds of error are left out here so that one failure does not appear twice. An error
    // without a module is put down to the booted board.
    if (e.about == BootError::About::Boot) {
      f.add("boot-error", e.module.empty() ? r.board.name : f.boardFor(e.module), e.module, e.text);
    }
  }
}

void pcdFindings(const BootResult &r, Findings &f) {
  for (const PcdSetView &s : r.pcdSets) {
    // Anything but EFI_SUCCESS counts, so a warning status is a finding here, while the module and
    // hook checks use EFI_ERROR and let warnings pass.
    if (s.set.status == EFI_SUCCESS) {
      continue;
    }
    const PcdTokenInfo *info = FindPcdToken(s.set.token);
    // Describes what the database allows for the token, to be read against the size that was
    // passed. The null test must stay first, since the other two cases read through info.
    std::string holds = info == nullptr                   ? "not in the database"
                        : info->Type == PcdDatumType::Ptr ? fmt::format("a string of at most {} bytes", info->MaxSize)
                                                          : fmt::format("{}", pcdTypeWord(info->Type));
    std::string status = host::statusName(s.set.status);
    Finding &x = f.add("pcd-set-failed", f.boardFor(s.module), s.module,
                       fmt::format("{} of token {} ({}), {} bytes, failed: {}", host::pcdTypeName(s.set.op),
                                   pcdTokenLabel(s.set.token), holds, s.set.size, status));
    x.token = s.set.token;
    x.status = status;
  }
}

// Checks one entry's bytes against its block's layout, then looks for the end of the list or table
// it carries. It does not depend on the SKU having an owner: board is then empty and the finding
// is still made.
void tableFindings(const SkuView &s, const SkuView::Entry &e, const std::string &board, const std::string &maker,
                   const CodeMap &map, Findings &f) {
  const BlockKind *kind = blockKindOf(e.dataGuid);
  if (kind == nullptr) {
    return;
  }
  auto add = [&](const char *what, const std::string &message) {
    Finding &x = f.add(what, board, maker, message);
    x.sku = s.id;
    x.block = kind->name;
  };
  // This must come before the copies below: they take a whole struct from the entry's bytes, and a
  // shorter entry would be read past its end. An entry of the wrong size gets this one finding and
  // no table check.
  if (e.data.size() != kind->size) {
    add("block-size", fmt::format("{} #{} under SKU {:#x} is {} bytes; its layout has {}", kind->name, e.id, s.id,
                                  e.data.size(), kind->size));
    return;
  }
  if (GuidEqual(e.dataGuid, GpioInitBlockGuid)) {
    GpioInitBlock b;
    std::memcpy(&b, e.data.data(), sizeof b);
    if (!readGpioList(b).terminated) {
      add("table-unterminated",
          fmt::format("GpioInitBlock #{} under SKU {:#x}: no end marker in its {} slots", e.id, s.id, GpioEntryCount));
    }
  } else if (GuidEqual(e.dataGuid, StrapTableBlockGuid)) {
    StrapTableBlock b;
    std::memcpy(&b, e.data.data(), sizeof b);
    // The pointer is an address inside the simulated boot, so it is used only as a 32-bit number
    // to look up in the map and is not dereferenced.
    uint32_t table = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(b.Table));
    StrapTableRead read = readStrapTable(table, map);
    if (!read.readable) {
      // Inside a module whose symbol file is missing the table may be fine: say which file is missing.
      const std::string missing = map.symbolFileProblem(table);
      add("table-unreadable",
          fmt::format("StrapTableBlock #{} under SKU {:#x}: its table at {} {}", e.id, s.id, map.name(table),
                      missing.empty() ? "lies in no module's constant data" : "cannot be read: " + missing));
    } else if (!read.terminated) {
      // The number printed is how many entries were read without meeting an end entry, not the
      // length of the table.
      add("table-unterminated", fmt::format("StrapTableBlock #{} under SKU {:#x}: no end entry in the first {} "
                                            "entries of its table at {}",
                                            e.id, s.id, read.entries.size(), map.name(table)));
    }
  }
}

// Checks the store from two sides: first what it holds, SKU by SKU, for owner, maker, layout and
// duplicates; then what the board list says it should hold, to find blocks that are absent. The
// second part covers the whole board list, not just the booted board, and checkBoots later drops
// the boards that were not run.
void storeFindings(const BootResult &r, Findings &f) {
  // One map serves the whole pass, because it caches the module files it opens and many entries
  // can point into the same module.
  const CodeMap map(r.images, r.moduleDir);
  for (size_t position = 0; position < r.skus.size(); ++position) {
    const SkuView &s = r.skus[position];
    const BoardListEntry *owner = boardWithSku(s.id);
    if (owner == nullptr) {
      // The board stays empty as there is none to name, and checkBoots keeps findings without a
      // board. The SKU's entries are still examined below.
      f.add("sku-unowned", "", skuMadeBy(r, position),
            fmt::format("SKU {:#x} is in the store, but no board of the board list has it", s.id))
          .sku = s.id;
    }
    const std::string board = owner != nullptr ? owner->Name : "";
    // Grouped by block name to find duplicates after the loop. The pointers refer to entries of
    // the boot result, which does not change during the pass.
    std::map<std::string, std::vector<const SkuView::Entry *>> byBlock;
    for (const SkuView::Entry &e : s.entries) {
      byBlock[blockName(e.dataGuid)].push_back(&e);
      const std::string maker = entryMadeBy(r, e.id);
      tableFindings(s, e, board, maker, map, f);
      // Who should have registered the block can be judged only when both the SKU's owner and the
      // entry's maker are known.
      if (owner == nullptr || maker.empty()) {
        continue;
      }
      const BoardFamily family = familyOf(e.dataGuid);
      const char *expected = BoardModule(*owner, family);
      // A null expected means that the board list gives this board no module of the family, so
      // whichever module made the entry is foreign. The message below words the two cases
      // differently.
      if (expected == nullptr || maker != expected) {
        Finding &x = f.add(
            "block-foreign", board, maker,
            fmt::format(
                "{} registered {} #{} under SKU {:#x}, {}'s; {}", maker, blockName(e.dataGuid), e.id, s.id, board,
                expected == nullptr ? fmt::format("the board list gives {} no {} module", board, familyName(family))
                                    : fmt::format("the board list gives that to {}", expected)));
        x.sku = s.id;
        x.block = blockName(e.dataGuid);
      }
    }
    for (const auto &[block, entries] : byBlock) {
      if (entries.size() < 2) {
        continue;
      }
      std::string which;
      for (const SkuView::Entry *e : entries) {
        std::string maker = entryMadeBy(r, e->id);
        which +=
            fmt::format("{}#{} by {}", which.empty() ? "" : ", ", e->id, maker.empty() ? "an unknown module" : maker);
      }
      // The finding names the module of the last entry, while the message lists each of them in
      // store order, for example "#3 by A, #7 by B" for two entries with those ids.
      Finding &x = f.add("block-twice", board, entryMadeBy(r, entries.back()->id),
                         fmt::format("{} registered {} times under SKU {:#x}{}: {}", block, entries.size(), s.id,
                                     board.empty() ? "" : " (" + board + ")", which));
      x.sku = s.id;
      x.block = block;
    }
  }
  // Every family the board list gives a board, with its blocks under the board's SKU.
  for (const BoardListEntry &b : BoardList) {
    // When the board's SKU is not in the store at all, this is the end iterator, and each required
    // block of the board's families is then reported as missing.
    auto sku = std::find_if(r.skus.begin(), r.skus.end(), [&](const SkuView &s) { return s.id == b.SkuId; });
    for (BoardFamily family : FirmwareVolumeFamilies) {
      // Families is a set of bits, one for each family, so a board can belong to several at once.
      if ((b.Families & family) == 0) {
        continue;
      }
      for (const char *block : requiredBlocks(family)) {
        bool present = sku != r.skus.end() && std::any_of(sku->entries.begin(), sku->entries.end(), [&](const auto &e) {
                         return blockName(e.dataGuid) == block;
                       });
        if (!present) {
          // Relies on BoardModule returning a name for a family whose bit is set, since the module
          // argument becomes a std::string, which cannot be built from null.
          Finding &x = f.add("block-missing", b.Name, BoardModule(b, family),
                             fmt::format("no {} under SKU {:#x}: the board list gives {} the {} module {}", block,
                                         b.SkuId, b.Name, familyName(family), BoardModule(b, family)));
          x.sku = b.SkuId;
          x.block = block;
        }
      }
    }
  }
}

// The sideband entries a hook walked, read back from its accesses: an entry is a read, then, when
// the read completed, the write of the same address; or a wait for an idle interface that gave up
// before the read could start.
struct SidebandEntries {
  size_t walked = 0, timedOut = 0;
  size_t firstTimedOut = 0;              // from 1; 0: none timed out
  std::optional<uint32_t> firstAddress;  // none when its wait gave up before it started
};
SidebandEntries sidebandEntries(const host::HookRun &h) {
  using Step = host::SidebandStep;
  SidebandEntries e;
  const std::vector<Step> steps = host::sidebandSteps(h.accesses, h.rootComplexBase, SidebandPollLimit);
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step &s = steps[i];
    // A write belongs to the entry of the step just before it only if that step was a completed
    // read of the same address. Any other step opens a new entry.
    const bool writeOfTheRead = i > 0 && s.started && s.opcode == SidebandOpcodeWrite && steps[i - 1].started &&
                                steps[i - 1].opcode == SidebandOpcodeRead &&
                                steps[i - 1].result == Step::Result::Completed && steps[i - 1].address == s.address;
    // For read A completed, write A completed, read B gave up, walked goes 1, 1, 2 and the result
    // is 1 timed out of 2, the first being entry 2 at B. A write that gives up after its read is
    // charged to the entry that read opened.
    e.walked += writeOfTheRead ? 0 : 1;
    // The increment sits in the condition so that each wait that gave up is counted, while the
    // position and address are taken from the first one only.
    if (s.result == Step::Result::GaveUp && e.timedOut++ == 0) {
      e.firstTimedOut = e.walked;
      e.firstAddress = s.started ? std::optional(s.address) : std::nullopt;
    }
  }
  return e;
}

// A sideband entry whose wait gave up (EFI_DEVICE_ERROR, passed over by the table walk) is a
// finding even though the hook returns success: the chipset was not programmed as the table says.
// Where the hooks are not traced (under the UEFI firmware), the interface the consumer found still
// busy after them tells it, without how many.
void sidebandFindings(const BootResult &r, Findings &f) {
  const host::ConsumerResult &c = r.consumer;
  // Without a chipset block there are no hook addresses to trace a finding to.
  if (!c.chipsetBlock) {
    return;
  }
  auto add = [&](uintptr_t code, std::string message) {
    const std::string module = moduleAt(r, code);
    f.add("sideband-timeout", module.empty() ? r.board.name : f.boardFor(module), module, std::move(message)).status =
        "EFI_DEVICE_ERROR";
  };
  const uintptr_t late = reinterpret_cast<uintptr_t>(c.chipsetBlock->LateHook);
  if (!r.hookAccessesKnown) {
    constexpr uint16_t busy = 0x01;
    // Both the reading and its busy bit are needed. With no reading, or an idle interface, nothing
    // is reported, which does not prove that no entry timed out.
    if (r.sidebandAfterHooks && (r.sidebandAfterHooks->status & busy) != 0) {
      // One reading taken after both hooks cannot tell which of them left the interface busy. The
      // finding goes to the module that holds LateHook.
      add(late, fmt::format("sideband entries timed out: EFI_DEVICE_ERROR; the interface was still busy after the "
                            "hooks, its last operation at {:#010x} (how many entries is not known: the hooks are "
                            "not traced here)",
                            r.sidebandAfterHooks->address));
    }
    return;
  }
  // Each hook's accesses are counted separately, so entry numbers start again at 1 for LateHook
  // and a boot can give one finding for each hook.
  for (auto [name, run, code] :
       {std::tuple{"EarlyHook", &c.earlyHook, reinterpret_cast<uintptr_t>(c.chipsetBlock->EarlyHook)},
        std::tuple{"LateHook", &c.lateHook, late}}) {
    const SidebandEntries e = sidebandEntries(*run);
    if (e.timedOut == 0) {
      continue;
    }
    const std::string first = e.firstAddress ? fmt::format("at {:#010x}", *e.firstAddress)
                                             : std::string("whose wait for an idle interface gave up");
    add(code, fmt::format("{} of {} sideband entries timed out: EFI_DEVICE_ERROR ({}; the first: entry {}, {})",
                          e.timedOut, e.walked, name, e.firstTimedOut, first));
  }
}

void consumerFindings(const BootResult &r, Findings &f) {
  const host::ConsumerResult &c = r.consumer;
  // The module is found from the hook's code address. Where no module covers that address, the
  // finding goes to the booted board with an empty module.
  auto hook = [&](const char *name, uintptr_t code, EFI_STATUS status) {
    if (EFI_ERROR(status)) {
      std::string module = moduleAt(r, code);
      f.add("hook-failed", module.empty() ? r.board.name : f.boardFor(module), module,
            fmt::format("{} returned {}", name, host::statusName(status)))
          .status = host::statusName(status);
    }
  };
  if (c.chipsetBlock) {
    hook("EarlyHook", reinterpret_cast<uintptr_t>(c.chipsetBlock->EarlyHook), c.earlyHook.status);
    hook("LateHook", reinterpret_cast<uintptr_t>(c.chipsetBlock->LateHook), c.lateHook.status);
  }
  // Everything below reads through the link block, so a boot without one ends here.
  if (!c.linkBlock) {
    return;
  }
  hook("OverrideLinkSettings", reinterpret_cast<uintptr_t>(c.linkBlock->OverrideLinkSettings), c.link.overrideStatus);
  // The status is looked at only when the block has the hook; otherwise there is no call whose
  // result it could be.
  if (c.link.hasOptionalHook) {
    hook("OptionalHook", reinterpret_cast<uintptr_t>(c.linkBlock->OptionalHook), c.link.optionalHookStatus);
  }
  // Link tables hold whole records, and at most the eight links a table can have.
  constexpr size_t kMostLinks = 8;
  // GetLinkTables appears twice because it hands out both the link-wide and the per-lane table,
  // and each is measured against its own record size.
  for (auto [table, name, bytes, code] : {std::tuple{LinkTable::LinkWide, "link-wide", &c.link.linkWide,
                                                     reinterpret_cast<uintptr_t>(c.linkBlock->GetLinkTables)},
                                          std::tuple{LinkTable::PerLane, "per-lane", &c.link.perLane,
                                                     reinterpret_cast<uintptr_t>(c.linkBlock->GetLinkTables)},
                                          std::tuple{LinkTable::Short, "short", &c.link.shortTable,
                                                     reinterpret_cast<uintptr_t>(c.linkBlock->GetShortLinkTable)}}) {
    const size_t size = linkRecordSize(table);
    const std::string module = moduleAt(r, code);
    // An empty table passes. If a record were 16 bytes, 40 bytes would fail for the 8 left over,
    // and 144 bytes would fail as nine records. A table that breaks both rules is reported for the
    // leftover bytes, as the message tests that first.
    if (bytes->size() % size != 0 || bytes->size() / size > kMostLinks) {
      f.add("table-oversize", module.empty() ? r.board.name : f.boardFor(module), module,
            fmt::format("the {} table is {} bytes: {}", name, bytes->size(),
                        bytes->size() % size != 0
                            ? fmt::format("no whole number of {}-byte records", size)
                            : fmt::format("{} records, more than {}", bytes->size() / size, kMostLinks)));
    }
  }
}

void hobFindings(const BootResult &r, Findings &f) {
  // seen counts the HOBs of a label whether or not they decode, and valid counts only those that
  // do.
  std::map<std::string, size_t> seen, valid;
  for (const HobFile &h : r.hobs) {
    // The index is the HOB's position among those with the same label, from 0, as hobMadeBy is
    // given it. The message adds 1, so the first one prints as #1.
    size_t index = seen[h.label]++;
    DecodedHob d = decodeHob(h.bytes);
    if (d.ok) {
      ++valid[h.label];
      continue;
    }
    std::string module = hobMadeBy(r, h.label, index);
    module = module.empty() ? "SkuConfigStore" : module;  // the store publishes at End-of-PEI
    f.add("hob-refused", f.boardFor(module), module,
          fmt::format("{} #{} refused by the reader: {}", h.label, index + 1, d.error))
        .block = h.label;
  }
  // An empty endOfPei means that the callback did not run, which is a different finding from a
  // callback that ran and returned an error.
  if (!r.endOfPei) {
    f.add("boot-error", r.board.name, "SkuConfigStore", metal_report::EndOfPeiNeverRan);
  } else if (EFI_ERROR(*r.endOfPei)) {
    f.add("boot-error", r.board.name, "SkuConfigStore",
          "the store's End-of-PEI callback returned " + host::statusName(*r.endOfPei))
        .status = host::statusName(*r.endOfPei);
  }
  for (const char *label : {"DefaultSkuHob", "CurrentSkuHob"}) {
    // A label that was not seen is created here with a count of 0. A label whose HOBs were all
    // refused also has 0, so it gets hob-missing on top of its hob-refused findings.
    if (valid[label] == 0) {
      f.add("hob-missing", r.board.name, "SkuConfigStore", std::string("no valid ") + label + " was published").block =
          label;
    }
  }
}

// With --ovmf-shell: each way the shell tool's reading after DXE differs from the published HOBs.
void shellFindings(const BootResult &r, Findings &f) {
  // Without a shell reading the loop runs over an empty vector, so a boot without the shell adds
  // nothing.
  for (const std::string &d : r.shell ? r.shell->disagreements : std::vector<std::string>{}) {
    f.add("shell-disagrees", r.board.name, "", d);
  }
}

}  // namespace

std::vector<Finding> findingsOf(const BootResult &r) {
  Findings f(r);
  moduleFindings(r, f);
  pcdFindings(r, f);
  storeFindings(r, f);
  consumerFindings(r, f);
  sidebandFindings(r, f);
  hobFindings(r, f);
  shellFindings(r, f);
  return f.all;
}

// The store pass looks at the whole board list in each boot, so the same finding can come up once
// per boot. With A and B booted, a block missing for A is found twice and kept once, and one
// missing for C is dropped.
std::vector<Finding> checkBoots(const std::vector<BootResult> &boots) {
  std::vector<Finding> out;
  for (const BootResult &r : boots) {
    for (Finding &x : findingsOf(r)) {
      // A finding with no board, or one for "Default", has no boot of its own to wait for and is
      // kept whichever boards were run.
      bool checked =
          x.board.empty() || x.board == "Default" ||
          std::any_of(boots.begin(), boots.end(), [&](const BootResult &b) { return b.board.name == x.board; });
      if (checked && std::find(out.begin(), out.end(), x) == out.end()) {
        out.push_back(std::move(x));
      }
    }
  }
  return out;
}

std::string checkText(const std::vector<Finding> &findings, const RunInfo &run, bool wide) {
  std::string out = boardsLine("peisim check:", run.boards, wide);
  out += runText(run) + "\n";
  // The columns start at the width of their headings and grow to the longest value, so header and
  // rows line up.
  size_t board = 5, module = 6, kind = 4;
  for (const Finding &x : findings) {
    board = std::max(board, x.board.size());
    module = std::max(module, x.module.size());
    kind = std::max(kind, x.kind.size());
  }
  if (!findings.empty()) {
    out += fmt::format("{:<{}}  {:<{}}  {:<{}}  {}\n", "board", board, "module", module, "kind", kind, "what is wrong");
  }
  // Unless wide, the message wraps under itself.
  const size_t indent = board + module + kind + 6;
  // If the columns leave fewer than 40 characters for the message, wrapping would make a thin
  // strip, so it stays on one long line instead.
  const size_t width = wide || indent + 40 > kTextWidth ? std::string::npos : kTextWidth - indent;
  for (const Finding &x : findings) {
    std::vector<std::string> lines = wordWrapped(x.message, width);
    out += fmt::format("{:<{}}  {:<{}}  {:<{}}  {}\n", x.board.empty() ? "-" : x.board, board,
                       x.module.empty() ? "-" : x.module, module, x.kind, kind, lines.front());
    // The first line is already printed beside the columns. The rest are padded by an empty field
    // as wide as those columns.
    for (size_t i = 1; i < lines.size(); ++i) {
      out += fmt::format("{:<{}}{}\n", "", indent, lines[i]);
    }
  }
  out += findings.empty() ? fmt::format("no findings on {} boards\n", run.boards.size())
                          : fmt::format("{} finding{}\n", findings.size(), findings.size() == 1 ? "" : "s");
  return out;
}

Json checkJson(const std::vector<Finding> &findings, const RunInfo &run) {
  Json list = Json::array();
  // Empty strings become null, so a reader can tell "does not apply" from a value. sku and token
  // are optionals for the same reason: a SKU of 0 is printed as 0, not null.
  auto text = [](const std::string &s) { return s.empty() ? Json(nullptr) : Json(s); };
  for (const Finding &x : findings) {
    list.push_back({{"kind", x.kind},
                    {"board", text(x.board)},
                    {"module", text(x.module)},
                    {"sku", x.sku ? Json(*x.sku) : Json(nullptr)},
                    {"block", text(x.block)},
                    {"token", x.token ? Json(*x.token) : Json(nullptr)},
                    {"status", text(x.status)},
                    {"message", x.message}});
  }
  return {{"schema", kSchema}, {"run", runJson(run, false)}, {"findings", list}};
}

}  // namespace peisim

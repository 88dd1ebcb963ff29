/*
 * Boots a board on the emulated machine: the boot options become a command line, QEMU runs, and a
 * BootResult is rebuilt from the records on its serial console. bootOnMetal checks the volume
 * file, if one is used, before QEMU starts, then hands the finished run to readBootReport, which
 * parses the output and calls resultFromReport. There the read functions fill one shared
 * BootResult in a fixed order: modules first, because registrations, errors and PCD sets refer to
 * them, and the store before settings, hooks and links, whose blocks are looked up in it. A field
 * that cannot be read throws, and readBootReport turns the exception into MetalBoot::error.
 */
#include "tools/peisim/targets/MetalBoot.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>

#include "Guids.h"
#include "SkuConfigStorePpi.h"
#include "fwhost/CommandWords.h"
#include "host/Text.h"
#include "fwhost/ReportFormat.h"
#include "tools/peisim/reports/Blocks.h"
#include "tools/peisim/volume/VolumeReport.h"

namespace peisim {
namespace {

// Throws rather than returning a zero GUID, so a damaged field makes the report unreadable instead
// of passing as a value. The message names the record and repeats the text that did not parse.
EFI_GUID guidOf(const qemu::MetalLine &l, const std::string &field) {
  auto guid = host::parseGuid(l[field]);
  if (!guid) {
    throw std::runtime_error("not a GUID in record '" + l.tag + "': " + l[field]);
  }
  return *guid;
}

// An unknown type name throws, as a default type would give the token or set a type the image did
// not report.
host::PcdType pcdTypeOf(const std::string &name) {
  if (std::optional<host::PcdType> type = pcdTypeNamed(name)) {
    return *type;
  }
  throw std::runtime_error("unknown PCD type in the report: " + name);
}

// The block GetData gives the consumer, as the report's store entries hold it.
template <typename Block>
std::optional<Block> blockOf(const BootResult &r, const EFI_GUID &guid) {
  // The size must equal sizeof(Block) exactly, since the bytes are copied straight over the
  // struct: a shorter entry would be read past its end and a longer one would lose its tail. An
  // entry of another size therefore counts as no block at all.
  for (const EffectiveBlock &b : effectiveBlocks(r)) {
    if (GuidEqual(*b.kind->guid, guid) && b.entry != nullptr && b.entry->data.size() == sizeof(Block)) {
      Block block{};
      std::memcpy(&block, b.entry->data.data(), sizeof block);
      return block;
    }
  }
  return std::nullopt;
}

// Turns one access record into the host's form. A kind other than "io" or "mmio" becomes Cpu, and
// a direction other than "write" becomes Read. The repeat count is left to readTrace, which sets
// it from the same record.
host::Access accessOf(const qemu::MetalLine &l) {
  const std::string &kind = l["kind"];
  host::Access a{};
  a.kind = kind == "io" ? host::AccessKind::Io : kind == "mmio" ? host::AccessKind::Mmio : host::AccessKind::Cpu;
  a.direction = l["direction"] == "write" ? host::Direction::Write : host::Direction::Read;
  a.address = static_cast<uint32_t>(l.number("address"));
  a.width = static_cast<uint32_t>(l.number("width"));
  a.value = static_cast<uint32_t>(l.number("value"));
  return a;
}

}  // namespace

// The metal options' own volume wins; next comes the boot options' volume if it is not the
// built-in one. Empty means that no file is loaded and no volume words go on the command line.
std::string metalVolume(const BootOptions &o, const MetalBootOptions &m) {
  return !m.volume.empty() ? m.volume : o.volume != builtInVolumePath() ? o.volume : "";
}

std::string scenarioWord(metal_command::Key key, const std::string &value) {
  return fmt::format(" {}={}", metal_command::NameOf(key), value);
}

// The id is written in hex with its prefix, so board 10 gives the value 0xa. It has no leading
// space because metalCommandLine starts the line with it.
std::string boardWord(const BootOptions &o) {
  return fmt::format("{}={:#x}", metal_command::NameOf(metal_command::Key::Board), o.board.id);
}

// Each byte is written in decimal, unlike the board id and the volume words, and goes out even
// when it is zero. The keys and values are paired here, so a new consumer setting needs its pair
// in this list and its field in scenarioRead.
std::string consumerWords(const BootOptions &o) {
  using metal_command::Key;
  const host::ConsumerSettings &c = o.consumer;
  std::string words;
  for (auto [key, value] : {std::pair{Key::EarlyByte, c.earlyHookByte}, std::pair{Key::SataByte, c.sataByte},
                            std::pair{Key::Sata2Byte, c.secondSataByte}, std::pair{Key::SelectA, c.selectA},
                            std::pair{Key::SelectB, c.selectB}}) {
    words += scenarioWord(key, std::to_string(value));
  }
  return words;
}

// Builds the scenario one word at a time. The optional words (migration, root complex, tracing,
// volume) are left out when they do not apply, so their absence carries the meaning.
std::string metalCommandLine(const BootOptions &o, const MetalBootOptions &m) {
  using metal_command::Key;
  std::string line = boardWord(o);
  line +=
      scenarioWord(Key::PlatformInfo, o.platformInfo == PlatformInfoPoint::AfterSelector ? metal_command::InfoAfter
                                                                                         : metal_command::InfoBefore);
  if (o.migration) {
    int64_t d = o.migration->distance;
    // The sign is written ahead of the prefix by hand, so that the digits are those of the
    // magnitude: a distance of -4096 becomes -0x1000. MetalLine::signedNumber reads the same form
    // back from the report.
    line += scenarioWord(Key::MigrateDistance, fmt::format("{}{:#x}", d < 0 ? "-" : "", d < 0 ? -d : d));
    line += scenarioWord(Key::MigrateAfter, o.migration->afterModule);
  }
  line += consumerWords(o);
  if (o.rootComplexOff) {
    line += scenarioWord(Key::RootComplexOff, "1");
  }
  if (m.traced) {
    line += scenarioWord(Key::Traced, "1");
  }
  if (const std::string volume = metalVolume(o, m); !volume.empty()) {
    std::error_code ec;
    // The error code overload keeps a file that cannot be measured from throwing; the size word is
    // then 0. bootOnMetal has already read the file through metalVolumeProblem by the time it
    // builds this line.
    const auto size = std::filesystem::file_size(volume, ec);
    line += scenarioWord(Key::VolumeAddress, fmt::format("{:#x}", metal_command::VolumeLoadAddress));
    line += scenarioWord(Key::VolumeSize, fmt::format("{:#x}", ec ? 0 : size));
  }
  return line;
}

// Runs the host's own checks on the file before QEMU is started, so a bad volume is reported in
// the host's words and costs no boot. Reading comes first, with its own error; only bytes that
// could be read are examined for damage.
std::optional<std::string> metalVolumeProblem(const std::string &path) {
  // Ties the two limits together at compile time: raising the largest file peisim reads above what
  // the image can be loaded with stops the build here.
  static_assert(kLargestVolumeFile <= metal_command::VolumeLoadCapacity, "the image takes every volume peisim reads");
  std::string error;
  auto bytes = host::readVolumeFile(path, &error);
  if (!bytes) {
    return error;
  }
  if (std::string fault = host::volumeFault(*bytes); !fault.empty()) {
    return "firmware volume " + path + " refused " + fault + "; nothing was dispatched";
  }
  return std::nullopt;
}

namespace {

// The image's report of a processor exception that ended the boot, as the host words a fault.
std::string faultText(const qemu::MetalLine &f) {
  // The table is indexed by the x86 exception vector, with null for those given no name here. It
  // ends at 14, the page fault, so a higher vector is printed as its number alone; the bound is
  // checked before the lookup.
  const uint64_t vector = f.number("vector");
  const char *names[] = {"divide error", nullptr,          nullptr,       "breakpoint",         nullptr,
                         nullptr,        "invalid opcode", nullptr,       "double fault",       nullptr,
                         nullptr,        nullptr,          "stack fault", "general protection", "page fault"};
  const char *name = vector < std::size(names) ? names[vector] : nullptr;
  // A dash in a module field means that the address lies in no named module, and the "(in ...)"
  // part is then dropped.
  auto in = [&](const char *field) { return f.isDash(field) ? std::string() : " (in " + f[field] + ")"; };
  std::string text = fmt::format("the image faulted: vector {:#x}{}, error code {:#x}, at {:#x}{}", vector,
                                 name != nullptr ? fmt::format(" ({})", name) : "", f.number("errorCode"),
                                 f.number("eip"), in("eipModule"));
  // Only a page fault loads CR2 with the address that was touched, so the address is printed for
  // vector 14 alone. Such a text reads "vector 0xe (page fault), error code 0x2, at 0x1234 (in X),
  // on 0x10".
  if (vector == 14) {
    text += fmt::format(", on {:#x}{}", f.number("cr2"), in("addressModule"));
  }
  return text + "; the boot was ended";
}

// An error line of the image: the End-of-PEI errors are the report's own words for them.
BootError imageError(const std::string &text) {
  // The text must match a listed End-of-PEI error in full; anything else is filed as an error of
  // the boot as a whole.
  const bool endOfPei = std::ranges::find(metal_report::EndOfPeiErrors, text) != std::end(metal_report::EndOfPeiErrors);
  return BootError(text, endOfPei ? BootError::About::EndOfPei : BootError::About::Boot);
}

}  // namespace

// Rebuilds the scenario from what the receiving side says it read, not from the options that were
// sent, so a word that was lost or misread shows up as a different scenario text.
std::string scenarioRead(const qemu::MetalLine &begin) {
  std::optional<Migration> move;
  // A distance of zero stands for no migration, and the module name is then not looked at.
  if (const int64_t distance = begin.signedNumber("migrateDistance"); distance != 0) {
    move = Migration{distance, begin["migrateAfter"]};
  }
  const auto byte = [&](const char *field) { return static_cast<uint8_t>(begin.number(field)); };
  return scenarioText(
      byte("board"),
      begin["platformInfo"] == "after" ? PlatformInfoPoint::AfterSelector : PlatformInfoPoint::BeforeSelector, move,
      {.earlyHookByte = byte("earlyByte"),
       .sataByte = byte("sataByte"),
       .secondSataByte = byte("sata2Byte"),
       .selectA = byte("selectA"),
       .selectB = byte("selectB")});
}

namespace {

using qemu::MetalLine;
using qemu::MetalReport;

// The volume's modules in file order, and where the dispatched ones lay.
std::vector<host::LoadedModule> readModules(const MetalReport &report, BootResult &r) {
  // Records keep their order in r.modules, one entry per module line. readErrors relies on this
  // when it pairs the two lists by index.
  std::vector<host::LoadedModule> modules;
  for (const MetalLine *l : report.all("module")) {
    host::DispatchRecord d;
    d.name = (*l)["name"];
    d.depex = l->bytes("depex");
    d.dispatched = l->number("dispatched") != 0;
    // A dash means that the module has no entry point status; it is stored as EFI_NOT_FOUND.
    d.status = l->isDash("status") ? EFI_NOT_FOUND : static_cast<EFI_STATUS>(l->number("status"));
    d.imageBase = static_cast<uintptr_t>(l->number("base"));
    d.imageEnd = static_cast<uintptr_t>(l->number("end"));
    r.modules.push_back(d);
    host::LoadedModule m;
    m.name = d.name;
    m.imageBase = d.imageBase;
    m.imageEnd = d.imageEnd;
    modules.push_back(m);
    // r.images takes the dispatched modules alone, while the returned list holds the others too,
    // for readPcd to search by caller address.
    if (d.dispatched) {
      r.images.push_back({m.name, m.imageBase, m.imageEnd});
    }
  }
  return modules;
}

// What the store held after each entry point, and the dispatch order the registered lines follow.
void readRegistrations(const MetalReport &report, BootResult &r) {
  // One registration per line, in the order the image wrote them; the numbering below depends on
  // that order.
  for (const MetalLine *l : report.all("registered")) {
    r.registrations.push_back(
        {(*l)["module"], static_cast<uint32_t>(l->number("skus")), static_cast<uint32_t>(l->number("nextEntryId")),
         static_cast<uint32_t>(l->number("defaultHobs")), static_cast<uint32_t>(l->number("currentHobs"))});
  }
  uint32_t order = 0;
  for (const Registration &g : r.registrations) {
    for (host::DispatchRecord &d : r.modules) {
      // An order of 0 marks a module not yet placed, so two modules of one name take successive
      // turns in file order. With modules X, X, Y and registered lines X, Y, X, the orders become
      // 1, 3, 2. A line that matches no module uses up no number.
      if (d.name == g.module && d.order == 0) {
        d.order = ++order;
        break;
      }
    }
  }
}

// Collects errors in three groups: those the image wrote, a processor fault, and the modules that
// were not dispatched. It needs r.modules from readModules.
void readErrors(const MetalReport &report, BootResult &r) {
  for (const MetalLine *l : report.all("error")) {
    r.errors.push_back(imageError((*l)["text"]));
  }
  if (const MetalLine *f = report.first("fault")) {
    r.errors.emplace_back(faultText(*f));
  }
  // A module whose DEPEX never held, written out as the host writes it.
  const std::vector<const MetalLine *> lines = report.all("module");
  for (size_t i = 0; i < lines.size(); ++i) {
    // Index i names the same module in both lists, because readModules pushed one entry for each
    // of these lines.
    if (lines[i]->number("depexHeld") == 0) {
      r.errors.emplace_back(notDispatchedText(r.modules[i].name, r.modules[i].depex), BootError::About::Module,
                            r.modules[i].name);
    }
  }
}

// Rebuilds each SKU and picks out its entries by SKU id, so an entry record may stand anywhere in
// the report.
void readStore(const MetalReport &report, BootResult &r) {
  for (const MetalLine *l : report.all("sku")) {
    SkuView s;
    s.id = static_cast<uint32_t>(l->number("id"));
    s.guid = guidOf(*l, "guid");
    // The name travels as hex bytes rather than text, so its spaces do not split the record into
    // extra fields.
    std::vector<uint8_t> name = l->bytes("name");
    s.name.assign(name.begin(), name.end());
    for (const MetalLine *e : report.all("entry")) {
      if (e->number("skuId") == s.id) {
        uint32_t id = static_cast<uint32_t>(e->number("entryId"));
        s.entries.push_back({id, static_cast<uint32_t>(e->number("size")), guidOf(*e, "dataGuid"), e->bytes("data")});
      }
    }
    // The selected SKU is copied before s is moved into the list; the other way round the copy
    // would be taken from an emptied object.
    if (l->number("current") != 0) {
      r.selected = s;
    }
    r.skus.push_back(std::move(s));
  }
  // Asked after the loop, once the SKUs and the selection are in place, since it works on the
  // result built so far. A non-empty answer joins the errors.
  if (std::string error = askGetData(r); !error.empty()) {
    r.errors.emplace_back(std::move(error));
  }
}

// The PCD tokens at the end, and every set with the module whose code made it.
void readPcd(const MetalReport &report, const std::vector<host::LoadedModule> &modules, BootResult &r) {
  for (const MetalLine *l : report.all("pcd")) {
    uint32_t token = static_cast<uint32_t>(l->number("token"));
    const PcdTokenInfo *info = FindPcdToken(token);
    // The maximum size is not in the record, so it comes from peisim's own token table; a token
    // the table does not list gets 0.
    host::PcdToken t{pcdTypeOf((*l)["type"]), info != nullptr ? info->MaxSize : 0u, l->bytes("value")};
    // The value is made exactly as long as the reported size. Three bytes with a size of 8 gain
    // five zero bytes, and surplus bytes are cut.
    t.value.resize(l->number("size"), 0);
    r.pcd[token] = t;
  }
  for (const MetalLine *l : report.all("pcdset")) {
    host::PcdSet s{pcdTypeOf((*l)["operation"]),
                   static_cast<uint32_t>(l->number("token")),
                   static_cast<uint32_t>(l->number("size")),
                   l->bytes("bytes"),
                   static_cast<EFI_STATUS>(l->number("status")),
                   static_cast<uintptr_t>(l->number("caller"))};
    std::string module;
    for (const host::LoadedModule &m : modules) {
      // The set is credited to the module whose image range holds the calling address. A caller
      // outside these ranges leaves the name empty, and the set is still recorded.
      if (m.contains(s.caller)) {
        module = m.name;
      }
    }
    r.pcdSets.push_back({s, module});
  }
}

// The GPIO list as programmed, the clock block and the strap words the consumer made.
void readSettings(const MetalReport &report, BootResult &r) {
  host::ConsumerResult &c = r.consumer;
  c.gpio = blockOf<GpioInitBlock>(r, GpioInitBlockGuid);
  for (const MetalLine *l : report.all("gpioentry")) {
    c.gpioProgrammed.push_back({static_cast<uint32_t>(l->number("port")), static_cast<uint32_t>(l->number("value"))});
  }
  c.clock = blockOf<ClockGenBlock>(r, ClockGenBlockGuid);
  // Without a straps record, or with one that says the table is not present, the strap members
  // keep their defaults and stray field or word records are ignored.
  if (const MetalLine *s = report.first("straps"); s != nullptr && s->number("present") != 0) {
    std::vector<host::StrapField> fields;
    for (const MetalLine *f : report.all("strapfield")) {
      fields.push_back({static_cast<uint8_t>(f->number("word")), static_cast<uint8_t>(f->number("bitOffset")),
                        static_cast<uint8_t>(f->number("bitWidth")), static_cast<uint32_t>(f->number("value"))});
    }
    c.straps = fields;
    c.strapTableUnterminated = s->number("terminated") == 0;
    for (const MetalLine *w : report.all("strapword")) {
      c.strapWords.push_back(static_cast<uint32_t>(w->number("value")));
    }
  }
}

// The accesses of each phase of a traced run, by phase; a run of identical accesses is one record.
std::map<std::string, std::vector<host::Access>> readTrace(const MetalReport &report, BootResult &r) {
  std::map<std::string, std::vector<host::Access>> phases;
  std::string phase;
  for (const MetalLine &l : report.lines) {
    if (l.tag == "phase") {
      phase = l["name"];
      // When the last phase starts at the current end of the trace, nothing was recorded in it, so
      // its entry is renamed instead of leaving an empty range. Phases A and B both starting at 0
      // thus become a single entry B at 0.
      if (!r.phases.empty() && r.phases.back().start == r.trace.size()) {
        r.phases.back().name = phase;  // the phase before made no access
      } else {
        r.phases.push_back({r.trace.size(), phase});
      }
    } else if (l.tag == "access") {
      host::Access a = accessOf(l);
      // A repeated access stays one element here, with its count; the phase offsets therefore
      // count records, not single accesses.
      a.count = static_cast<uint32_t>(l.number("count"));
      phases[phase].push_back(a);
      r.trace.push_back(a);
    }
  }
  return phases;
}

// The chipset hooks, their accesses and the sideband interface as the consumer read it after them.
void readHooks(const MetalReport &report, BootResult &r) {
  host::ConsumerResult &c = r.consumer;
  c.chipsetBlock = blockOf<ChipsetHookBlock>(r, ChipsetHookBlockGuid);
  std::map<std::string, std::vector<host::Access>> phases = readTrace(report, r);
  std::map<std::string, uint64_t> readback;
  for (const MetalLine *l : report.all("readback")) {
    readback[(*l)["name"]] = l->number("value");
  }
  // Both halves must have been reported; one alone would leave the other as a made-up zero.
  if (readback.count("sidebandStatus") != 0 && readback.count("sidebandAddress") != 0) {
    r.sidebandAfterHooks = BootResult::SidebandState{static_cast<uint16_t>(readback["sidebandStatus"]),
                                                     static_cast<uint32_t>(readback["sidebandAddress"])};
  }
  for (const MetalLine *h : report.all("hook")) {
    host::HookRun &run = (*h)["name"] == "early" ? c.earlyHook : c.lateHook;
    run.status = static_cast<EFI_STATUS>(h->number("status"));
    // Bit 0 is masked off, so that a register value of 0xFED1C001 gives the base 0xFED1C000.
    run.rootComplexBase = static_cast<uint32_t>(h->number("rootComplexBase")) & ~1u;
    // In an untraced run the phase has no accesses and the list comes out empty; hookAccessesKnown
    // tells that apart from a hook that made none.
    run.accesses = phases[(*h)["name"] == "early" ? "EarlyHook" : "LateHook"];
  }
}

void readLinks(const MetalReport &report, BootResult &r) {
  host::ConsumerResult &c = r.consumer;
  // The block is filled in even when the link record is missing or marked not present, as it comes
  // from the store and not from that record.
  c.linkBlock = blockOf<LinkConfigBlock>(r, LinkConfigBlockGuid);
  const MetalLine *l = report.first("link");
  if (l == nullptr || l->number("present") == 0) {
    return;
  }
  host::LinkUse &u = c.link;
  u.overrideStatus = static_cast<EFI_STATUS>(l->number("overrideStatus"));
  u.hasOptionalHook = l->number("optionalPresent") != 0;
  u.optionalHookStatus = static_cast<EFI_STATUS>(l->number("optionalStatus"));
  u.selectA = static_cast<uint8_t>(l->number("selectA"));
  u.selectB = static_cast<uint8_t>(l->number("selectB"));
  u.perLanePresent = l->number("perLanePresent") != 0;
  for (const MetalLine *ch : report.all("linkchange")) {
    u.changes.push_back({static_cast<uint32_t>(ch->number("offset")), static_cast<uint32_t>(ch->number("width")),
                         static_cast<uint32_t>(ch->number("before")), static_cast<uint32_t>(ch->number("after"))});
  }
  for (const MetalLine *t : report.all("linktable")) {
    // Chooses the destination by name and then assigns to it. A name other than "linkWide" or
    // "perLane" goes to the short table, and a repeated name overwrites the earlier bytes.
    const std::string &name = (*t)["name"];
    (name == "linkWide" ? u.linkWide : name == "perLane" ? u.perLane : u.shortTable) = t->bytes("bytes");
  }
}

void readEndOfPei(const MetalReport &report, BootResult &r) {
  // A dash means that there is no End-of-PEI status, and the member then stays unset rather than
  // holding a success code.
  if (const MetalLine *e = report.first("endofpei"); e != nullptr && !e->isDash("status")) {
    r.endOfPei = static_cast<EFI_STATUS>(e->number("status"));
  }
  for (const MetalLine *h : report.all("hob")) {
    const std::string &label = (*h)["label"];
    // The record gives a label, not a GUID: "DefaultSkuHob" selects the default GUID and any other
    // label the current one.
    r.hobs.push_back({label, label == "DefaultSkuHob" ? DefaultSkuHobGuid : CurrentSkuHobGuid, h->bytes("bytes")});
  }
}

}  // namespace

BootResult resultFromReport(const BootOptions &o, const qemu::MetalReport &report) {
  BootResult r;
  r.board = o.board;
  r.target = "qemu";
  r.run = newRun(r.target);
  // The scenario and the traced flag come from the begin record, while the board, module directory
  // and volume are taken from the caller's options, which must be those of this run.
  r.scenario = scenarioRead(*report.first("begin"));
  r.hardware = HardwareProfile::Q35;
  r.moduleDir = o.moduleDir;  // the symbol files of the images it dispatched
  r.volume = o.volume;
  r.hookAccessesKnown = report.first("begin")->number("traced") != 0;
  r.sidebandKnown = false;  // the host model's record; the machine keeps none
  // This order matters: readErrors indexes r.modules, readPcd searches the returned list, and
  // readSettings, readHooks and readLinks look for their blocks in the store that readStore fills.
  const std::vector<host::LoadedModule> modules = readModules(report, r);
  readRegistrations(report, r);
  readErrors(report, r);
  readStore(report, r);
  readPcd(report, modules, r);
  readSettings(report, r);
  readHooks(report, r);
  readLinks(report, r);
  readEndOfPei(report, r);
  return r;
}

// A refused volume returns early with boot.error set and boot.run.started still false, before a
// QEMU process exists.
MetalBoot bootOnMetal(const BootOptions &o, const MetalBootOptions &m) {
  MetalBoot boot;
  const std::string volume = metalVolume(o, m);
  if (!volume.empty()) {
    if (auto problem = metalVolumeProblem(volume)) {
      boot.error = *problem;
      return boot;
    }
  }
  boot.run = qemu::runMetal(m.image, metalCommandLine(o, m), m.timeoutSeconds, volume);
  readBootReport(o, "the bare-metal report", boot);
  return boot;
}

void readBootReport(const BootOptions &o, const std::string &reportName, MetalBoot &boot) {
  if (!boot.run.started) {
    boot.error = boot.run.error;
    return;
  }
  std::string why;
  boot.report = qemu::parseMetalReport(boot.run.output, &why);
  if (!boot.report) {
    // How QEMU ended and what it said explain a missing report better than the report can, and
    // a report cut off inside an entry point names its module.
    const std::string stuck = qemu::moduleStillRunning(boot.run.output);
    boot.error = boot.run.ending() + (stuck.empty() ? "" : "; module " + stuck + ": entry point never returned") +
                 " (" + reportName + " is unreadable: " + why + ")";
    return;
  }
  try {
    // The accessors and the number conversions throw on a missing field or bad digits. The
    // assignment happens only after the whole result is built, so a half-filled one is not left
    // behind.
    boot.result = resultFromReport(o, *boot.report);
  } catch (const std::exception &e) {
    boot.error = reportName + " is unreadable: " + e.what();
  }
}

}  // namespace peisim

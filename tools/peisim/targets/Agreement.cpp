/*
 * Compares two boot reports of different targets, field by field. Each report is first reduced by
 * comparedFields to a fixed sequence of field classes, where a field is a name and a text value;
 * classRows then pairs the classes by position and their fields by name into two-cell matrix rows.
 * Names must therefore be the same on both targets and unique within a class, and values must
 * leave out what changes from boot to boot. agreementOf refuses unsuitable pairs before any row is
 * made, and brings both reports to the same view when one of them was recorded from outside.
 */
#include "tools/peisim/targets/Agreement.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "Guids.h"
#include "HostCpu.h"
#include "SkuHob.h"
#include "boards/chipset/Sideband.h"
#include "host/SidebandSteps.h"
#include "host/Text.h"
#include "tools/peisim/reports/Blocks.h"
#include "tools/peisim/targets/QemuTrace.h"

namespace peisim {
namespace {

constexpr const char *kAbsent = "-";  // the cell of a field the other report has and this one lacks

// Collects one class of fields. When the class is not known for this report, add drops what it is
// given, so the builders can add fields without testing for that case, and classRows falls back on
// the summary.
class ClassOf {
 public:
  ClassOf(std::string name, bool known, std::string summary) { c_ = {std::move(name), known, std::move(summary), {}}; }
  void add(std::string name, std::string value) {
    if (c_.known) {
      c_.fields.push_back({std::move(name), std::move(value)});
    }
  }
  // Callable on an rvalue, hence std::move(c).done() in the builders: the fields are moved out and
  // the collector is not to be used afterwards.
  FieldClass done() && { return std::move(c_); }

 private:
  FieldClass c_;
};

std::string number(uint64_t v) {
  return fmt::format("{:#x}", v);
}

// Words in hex, a code address as its module and offset, and the bytes after the last whole word.
std::string wordsText(const CodeMap &map, const std::vector<uint8_t> &bytes, size_t from, size_t to) {
  std::string out;
  size_t at = from;
  for (; at + 4 <= to; at += 4) {
    uint32_t w;
    // Copied, not read through a cast, because the offset need not be aligned for a 32-bit word.
    std::memcpy(&w, &bytes[at], 4);
    // Images may lie at different addresses on the two targets, so a word that points into one is
    // written as module and offset, which can match where the raw address would not.
    const auto place = map.place(w);
    out += (out.empty() ? "" : " ") +
           (place ? fmt::format("{}+{:#x}", place->module, place->offset) : fmt::format("{:08x}", w));
  }
  if (at < to) {
    out += (out.empty() ? "" : " ") +
           hex(std::vector<uint8_t>(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(to)));
  }
  return out;
}

// A decoded block's fields by their JSON names; a code address as its module and offset.
void flatten(ClassOf &c, const std::string &name, const Json &j) {
  // This must come before the general object case, which would otherwise split a code address into
  // three fields and compare the raw address too.
  if (j.is_object() && j.contains("address") && j.contains("module") && j.contains("offset")) {
    c.add(name, j["module"].is_null()
                    ? fmt::format("{:#010x} (in no module)", j["address"].get<uint32_t>())
                    : fmt::format("{}+{:#x}", j["module"].get<std::string>(), j["offset"].get<uint32_t>()));
  } else if (j.is_object()) {
    for (const auto &[key, value] : j.items()) {
      // Names grow along the path: key Port in the second element of a list called X becomes "X[1]
      // Port". The same position then has the same name in both reports, which is what the rows
      // are paired by.
      flatten(c, name + " " + key, value);
    }
  } else if (j.is_array()) {
    // The count is a field too, so an empty list still leaves something to compare, and a
    // difference in length shows before the elements one side lacks.
    c.add(name + " count", std::to_string(j.size()));
    for (size_t i = 0; i < j.size(); ++i) {
      flatten(c, fmt::format("{}[{}]", name, i), j[i]);
    }
  } else if (j.is_number_unsigned()) {
    c.add(name, number(j.get<uint64_t>()));
  } else {
    // What is left, such as strings, booleans, null and negative numbers, is compared in its JSON
    // spelling.
    c.add(name, j.dump());
  }
}

// A block field by field, then every byte of it as words (what no field names, such as the GPIO
// slots after the end marker, counts too).
void blockFields(ClassOf &c, const std::string &name, const EFI_GUID &guid, const std::vector<uint8_t> &bytes,
                 const CodeMap &map) {
  const DecodedBlock &d = map.decoded(guid, bytes, true);
  // A block without decoded fields is compared by its one-line form; the words added below still
  // cover its bytes.
  if (d.fields == "null") {
    c.add(name, d.oneLine());
  } else {
    flatten(c, name, Json::parse(d.fields));
  }
  c.add(name + " words", wordsText(map, bytes, 0, bytes.size()));
}

// A SKU GUID by its form: its last eight bytes come from the time-stamp counter.
std::string guidForm(const EFI_GUID &g) {
  // Data4, the last eight bytes, is replaced by a fixed word, since a counter value would differ
  // between any two boots and report a difference that means nothing.
  return fmt::format("{:08x}-{:04x}-{:04x}-(counter)", g.Data1, g.Data2, g.Data3);
}

// Text in quotes, a byte outside printable ASCII as \xHH.
std::string quoted(const std::string &text) {
  std::string out = "\"";
  for (unsigned char ch : text) {
    // The quote and the backslash are escaped as well, as \x22 and \x5c, so different texts cannot
    // end up with the same quoted form.
    out += ch >= 0x20 && ch < 0x7F && ch != '"' && ch != '\\' ? std::string(1, static_cast<char>(ch))
                                                              : fmt::format("\\x{:02x}", ch);
  }
  return out + "\"";
}

// A name field up to its terminating zero: the store writes nothing after it.
std::string nameText(const char *name, size_t size) {
  // strnlen stops at size, so a name that fills its array with no terminating zero is still read
  // within bounds. Bytes after the zero are not compared.
  return quoted(std::string(name, strnlen(name, size)));
}

// The target and the run's own name are not fields here: agreementOf accepts only reports in which
// both differ, so they would show up as differences in every comparison.
FieldClass runClass(const BootResult &r) {
  ClassOf c("run", true, "");
  c.add("board type", number(r.board.id));
  c.add("scenario", r.scenario);
  return std::move(c).done();
}

FieldClass dispatchClass(const BootResult &r) {
  ClassOf c("module dispatch", true, "");
  c.add("module count", std::to_string(r.modules.size()));
  for (size_t i = 0; i < r.modules.size(); ++i) {
    // Named by position and not by module, so the same modules dispatched in another order count
    // as a difference.
    c.add(fmt::format("module #{}", i + 1),
          r.modules[i].name + (r.modules[i].dispatched ? " dispatched" : " not dispatched"));
  }
  return std::move(c).done();
}

FieldClass statusClass(const BootResult &r) {
  // Statuses may be unknown for a report; the class then shrinks to a single row with this summary
  // on the side that has them.
  ClassOf c("module statuses", r.moduleStatusesKnown, fmt::format("{} statuses", r.modules.size()));
  for (const host::DispatchRecord &m : r.modules) {
    c.add("module " + m.name + " status", m.dispatched ? host::statusName(m.status) : "not run");
  }
  return std::move(c).done();
}

FieldClass storeClass(const BootResult &r, const CodeMap &map) {
  ClassOf c("store", true, "");
  c.add("selected SKU", r.selected ? number(r.selected->id) : "none");
  c.add("store SKU count", std::to_string(r.skus.size()));
  for (size_t i = 0; i < r.skus.size(); ++i) {
    const SkuView &s = r.skus[i];
    const std::string sku = fmt::format("store SKU #{}", i + 1);
    c.add(sku, fmt::format("{:#x} {}", s.id, quoted(s.name)));
    c.add(sku + " GUID", guidForm(s.guid));
    c.add(sku + " entry count", std::to_string(s.entries.size()));
    for (size_t e = 0; e < s.entries.size(); ++e) {
      const SkuView::Entry &x = s.entries[e];
      const std::string entry = fmt::format("{} entry #{}", sku, e + 1);
      c.add(entry, fmt::format("id {}, {} bytes, {}", x.id, x.size, blockName(x.dataGuid)));
      // The block's name is part of the field name, so if the two reports hold different blocks at
      // one position, their fields appear as separate rows with one side absent instead of being
      // matched against each other.
      blockFields(c, entry + " " + blockName(x.dataGuid), x.dataGuid, x.data, map);
    }
  }
  return std::move(c).done();
}

FieldClass pcdClass(const BootResult &r) {
  ClassOf c("PCD values", true, "");
  for (const auto &[token, t] : r.pcd) {
    // The value is given as type and raw bytes, so two tokens that would print alike but differ in
    // type or length still differ.
    c.add("PCD " + pcdTokenLabel(token), fmt::format("{} {}", pcdTypeWord(t.type), hex(t.value)));
  }
  c.add("PCD set count", std::to_string(r.pcdSets.size()));
  // The calls are compared in order, refused ones included, so a different route to the same final
  // value is seen.
  for (size_t i = 0; i < r.pcdSets.size(); ++i) {
    const host::PcdSet &s = r.pcdSets[i].set;
    c.add(fmt::format("PCD set #{}", i + 1),
          fmt::format("{} of token {}, {} bytes [{}]: {}, by {}", pcdTypeWord(s.op), pcdTokenLabel(s.token), s.size,
                      hex(s.bytes), host::statusName(s.status), r.pcdSets[i].module));
  }
  return std::move(c).done();
}

FieldClass consumerClass(const BootResult &r, const CodeMap &map) {
  const host::ConsumerResult &k = r.consumer;
  ClassOf c("GPIO list, clock block and straps", true, "");
  c.add("GPIO registers programmed", std::to_string(k.gpioProgrammed.size()));
  for (size_t i = 0; i < k.gpioProgrammed.size(); ++i) {
    c.add(fmt::format("GPIO #{}", i + 1),
          fmt::format("{:#06x}={:#010x}", k.gpioProgrammed[i].Port, k.gpioProgrammed[i].Value));
  }
  c.add("consumer ClockGenBlock", k.clock ? "present" : "none");
  if (k.clock) {
    // The consumer's copy of the block is turned back into bytes so that it goes through the same
    // decoding and word listing as a block in the store.
    const auto *p = reinterpret_cast<const uint8_t *>(&*k.clock);
    blockFields(c, "consumer ClockGenBlock", ClockGenBlockGuid, std::vector<uint8_t>(p, p + sizeof *k.clock), map);
  }
  // A table that stops without its end entry is told apart from one with the same fields that has
  // it.
  c.add("strap table", !k.straps                  ? "none"
                       : k.strapTableUnterminated ? fmt::format("{} fields, no end entry", k.straps->size())
                                                  : fmt::format("{} fields, then the end entry", k.straps->size()));
  // The test of k.straps comes first in the condition because the optional may be empty; the loop
  // then does not run and nothing is dereferenced.
  for (size_t i = 0; k.straps && i < k.straps->size(); ++i) {
    const host::StrapField &f = (*k.straps)[i];
    c.add(fmt::format("strap field #{}", i + 1),
          fmt::format("word {} bits {}+{} = {:#x}", f.word, f.offset, f.width, f.value));
  }
  for (size_t w = 0; w < k.strapWords.size(); ++w) {
    c.add(fmt::format("strap word {}", w), fmt::format("{:#010x}", k.strapWords[w]));
  }
  return std::move(c).done();
}

FieldClass hookStatusClass(const BootResult &r) {
  const host::ConsumerResult &k = r.consumer;
  ClassOf c("hook statuses", true, "");
  c.add("ChipsetHookBlock", k.chipsetBlock ? "present" : "none");
  c.add("EarlyHook status", host::statusName(k.earlyHook.status));
  c.add("LateHook status", host::statusName(k.lateHook.status));
  c.add("LateHook root-complex base", number(k.lateHook.rootComplexBase));
  return std::move(c).done();
}

// Access by access; of a PUSHF only the interrupt flag (the other flags are the processor's own
// state at that instruction).
FieldClass accessClass(const BootResult &r, const char *hook, const host::HookRun &h) {
  ClassOf c(fmt::format("{} accesses", hook), r.hookAccessesKnown, fmt::format("{} accesses", h.accesses.size()));
  c.add(fmt::format("{} access count", hook), std::to_string(h.accesses.size()));
  for (size_t i = 0; i < h.accesses.size(); ++i) {
    // A copy, since the value may be masked below and the report must keep what was read.
    host::Access a = h.accesses[i];
    if (a.kind == host::AccessKind::Cpu && a.address == static_cast<uint32_t>(host::CpuEvent::ReadEflags)) {
      // Flags of 0x246 and 0x202 both become 0x200 here and so agree, while a difference in
      // whether interrupts were enabled still shows.
      a.value &= EFLAGS_IF;
    }
    c.add(fmt::format("{} access #{}", hook, i + 1), host::describe(a));
  }
  return std::move(c).done();
}

// The module and hook of every traced access a hook or link operation made, in order.
FieldClass originClass(const BootResult &r) {
  std::vector<std::string> origins;
  for (const AccessOrigin &o : traceOrigins(r)) {
    // Accesses with no hook name are passed over, so the numbering counts those made inside hooks
    // and link operations and does not shift with what the module did elsewhere.
    if (!o.hook.empty()) {
      origins.push_back(o.module + " " + o.hook);
    }
  }
  ClassOf c("who made each access inside a hook", r.hookAccessesKnown, fmt::format("{} accesses", origins.size()));
  c.add("hook access origin count", std::to_string(origins.size()));
  for (size_t i = 0; i < origins.size(); ++i) {
    c.add(fmt::format("hook access origin #{}", i + 1), origins[i]);
  }
  return std::move(c).done();
}

// What the sideband interface did, read from the hook's accesses (the same reading on every target):
// each operation the hook started and how it ended, and each wait that gave up before one started.
FieldClass sidebandClass(const BootResult &r, const char *hook, const host::HookRun &h) {
  using Result = host::SidebandStep::Result;
  const std::vector<host::SidebandStep> steps =
      r.hookAccessesKnown ? host::sidebandSteps(h.accesses, h.rootComplexBase, SidebandPollLimit)
                          : std::vector<host::SidebandStep>{};
  ClassOf c(fmt::format("{} sideband", hook), r.hookAccessesKnown, fmt::format("{} operations", steps.size()));
  c.add(fmt::format("{} sideband operation count", hook), std::to_string(steps.size()));
  for (size_t i = 0; i < steps.size(); ++i) {
    const host::SidebandStep &op = steps[i];
    // The value is given for a completed operation; for another outcome the name of the result
    // stands in its place, so a read that failed is not compared by a value.
    c.add(fmt::format("{} sideband #{}", hook, i + 1),
          !op.started ? std::string("wait given up")
                      : fmt::format("{} {:#010x} {}", op.opcode == SidebandOpcodeRead ? "read" : "write", op.address,
                                    op.result == Result::Completed ? fmt::format("{:#x}", op.value)
                                                                   : host::sidebandResultName(op.result)));
  }
  return std::move(c).done();
}

void linkTableFields(ClassOf &c, LinkTable table, const char *name, const std::vector<uint8_t> &bytes) {
  c.add(fmt::format("{} table bytes", name), std::to_string(bytes.size()));
  for (const auto &[field, value] : linkRecordFields(table, bytes)) {
    c.add(fmt::format("{} {}", name, field), value);
  }
  // The whole table in hex follows its fields, so a byte that no field names is compared as well.
  c.add(fmt::format("{} table", name), hex(bytes, ""));
}

FieldClass linkClass(const BootResult &r) {
  const host::LinkUse &l = r.consumer.link;
  ClassOf c("link operations", true, "");
  c.add("LinkConfigBlock", r.consumer.linkBlock ? "present" : "none");
  c.add("link selectors", fmt::format("{:#x} {:#x}", l.selectA, l.selectB));
  c.add("link override status", host::statusName(l.overrideStatus));
  c.add("link change count", std::to_string(l.changes.size()));
  for (size_t i = 0; i < l.changes.size(); ++i) {
    const host::LinkFieldChange &f = l.changes[i];
    c.add(fmt::format("link change #{}", i + 1),
          fmt::format("{:#05x} u{} {:#x} -> {:#x}", f.offset, f.width * 8, f.before, f.after));
  }
  c.add("OptionalHook", l.hasOptionalHook ? "present, " + host::statusName(l.optionalHookStatus) : "null");
  // The tables are added whether or not they are present; one that is empty gives a byte count of
  // 0, and the per-lane table has its own field for presence.
  linkTableFields(c, LinkTable::LinkWide, "link-wide", l.linkWide);
  c.add("per-lane table present", l.perLanePresent ? "yes" : "no");
  linkTableFields(c, LinkTable::PerLane, "per-lane", l.perLane);
  linkTableFields(c, LinkTable::Short, "short", l.shortTable);
  return std::move(c).done();
}

FieldClass endClass(const BootResult &r) {
  ClassOf c("End-of-PEI", true, "");
  // A report without a status says "never ran", so a step that did not run cannot match one that
  // ran and failed.
  c.add("End-of-PEI status", r.endOfPei ? host::statusName(*r.endOfPei) : "never ran");
  return std::move(c).done();
}

FieldClass registrationClass(const BootResult &r) {
  // Describes the state module by module, so the first row that differs points to the module after
  // which the two boots part.
  ClassOf c("what each module left in the store and the HOB list", r.registrationsKnown,
            fmt::format("{} modules", r.registrations.size()));
  c.add("registration count", std::to_string(r.registrations.size()));
  for (size_t i = 0; i < r.registrations.size(); ++i) {
    const Registration &g = r.registrations[i];
    c.add(fmt::format("registration #{}", i + 1),
          fmt::format("{}: {} SKUs, next entry id {}, {} default and {} current SKU HOBs", g.module, g.skuCount,
                      g.nextEntryId, g.defaultHobs, g.currentHobs));
  }
  return std::move(c).done();
}

// Every byte the store writes into a published HOB: the GUID HOB's header, the image's header (the
// SKU GUID by its form, the name up to its zero), each entry's descriptor, each block field by
// field, and every byte after the descriptors up to TotalSize as words.
void hobFields(ClassOf &c, const std::string &label, const std::vector<uint8_t> &hob, const CodeMap &map) {
  constexpr size_t kImage = SkuHobGuidHeaderSize;
  // A HOB too short for both headers is compared as plain bytes; this test is what lets the two
  // copies below read without going past the end.
  if (hob.size() < kImage + sizeof(SkuHobImage)) {
    c.add(label + " bytes", hex(hob));
    return;
  }
  EFI_HOB_GUID_TYPE g;
  std::memcpy(&g, hob.data(), sizeof g);
  SkuHobImage h;
  std::memcpy(&h, hob.data() + kImage, sizeof h);
  for (auto [field, value] :
       {std::pair{"HobType", number(g.Header.HobType)}, std::pair{"HobLength", number(g.Header.HobLength)},
        std::pair{"Reserved", number(g.Header.Reserved)}, std::pair{"HOB name", host::formatGuid(g.Name)},
        std::pair{"Signature", number(h.Signature)}, std::pair{"Version", number(h.Version)},
        std::pair{"HobGuid", host::formatGuid(h.HobGuid)}, std::pair{"TotalSize", number(h.TotalSize)},
        std::pair{"SkuId", number(h.SkuId)}, std::pair{"SkuGuid", guidForm(h.SkuGuid)},
        std::pair{"Name", nameText(h.Name, sizeof h.Name)}, std::pair{"EntryCount", number(h.EntryCount)}}) {
    c.add(label + " " + field, value);
  }
  // Bounded by the real size as well as by the TotalSize the image claims, so a claim that is too
  // large cannot lead the reads below out of the buffer.
  const size_t end = std::min(hob.size(), kImage + h.TotalSize);
  size_t at = kImage + sizeof h;
  std::vector<SkuHobEntry> entries;
  // Stops at the claimed count or at the last descriptor that fits, whichever comes first. at is
  // declared outside the loop because it ends up just past the descriptors read, where the closing
  // word listing begins.
  for (uint32_t i = 0; i < h.EntryCount && at + sizeof(SkuHobEntry) <= end; ++i, at += sizeof(SkuHobEntry)) {
    SkuHobEntry e;
    std::memcpy(&e, hob.data() + at, sizeof e);
    const std::string entry = fmt::format("{} entry #{} ", label, i + 1);
    c.add(entry + "Signature", number(e.Signature));
    c.add(entry + "Version", number(e.Version));
    c.add(entry + "DataGuid", host::formatGuid(e.DataGuid));
    c.add(entry + "DataOffset", number(e.DataOffset));
    c.add(entry + "Size", number(e.Size));
    entries.push_back(e);
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    const SkuHobEntry &e = entries[i];
    // Written as a subtraction after the offset is checked, so offset plus size cannot overflow 32
    // bits. With a TotalSize of 0x100, offset 0xf0 and size 0x20 fail because just 0x10 are left.
    // An entry that fails keeps its descriptor fields and has no block fields.
    if (e.DataOffset <= h.TotalSize && e.Size <= h.TotalSize - e.DataOffset && kImage + e.DataOffset + e.Size <= end) {
      const auto from = hob.begin() + static_cast<long>(kImage + e.DataOffset);
      blockFields(c, fmt::format("{} entry #{} {}", label, i + 1, blockName(e.DataGuid)), e.DataGuid,
                  std::vector<uint8_t>(from, from + e.Size), map);
    }
  }
  // std::max covers a TotalSize smaller than the image header, where end lies before at: the range
  // is then empty instead of reversed.
  c.add(label + " bytes after the descriptors", wordsText(map, hob, at, std::max(at, end)));
}

FieldClass hobClass(const BootResult &r, const CodeMap &map) {
  ClassOf c("published HOBs", true, "");
  c.add("published HOB count", std::to_string(r.hobs.size()));
  std::map<std::string, int> seen;
  for (size_t i = 0; i < r.hobs.size(); ++i) {
    const std::string &label = r.hobs[i].label;
    c.add(fmt::format("HOB #{}", i + 1), label);
    // A label met again gets its number, as in "X" and then "X #2". Without this, two HOBs would
    // share field names and classRows would pair the fields of just one of them.
    const int n = ++seen[label];
    hobFields(c, n > 1 ? fmt::format("{} #{}", label, n) : label, r.hobs[i].bytes, map);
  }
  return std::move(c).done();
}

// The hooks' and link operations' accesses as a recording from outside sees them: device accesses
// only, runs merged, the link operations one step, one phase per step (so who made each access is
// read the same way). A report whose hooks were recorded is already so; beside one, the other
// report is compared in that view.
BootResult asRecorded(const BootResult &r) {
  // A report with unknown accesses has nothing to convert, and one recorded from outside already
  // has this form; both come back unchanged.
  if (!r.hookAccessesKnown || r.hookAccessesRecorded) {
    return r;
  }
  BootResult view = r;
  std::vector<AccessStep> steps = hostSteps(r);
  // Modules' own steps are dropped so that the hooks and the link operations are what is left to
  // be written into the view.
  std::erase_if(steps, [](const AccessStep &s) {
    return s.name != "EarlyHook" && s.name != "LateHook" && s.name != kLinkOperations;
  });
  withRecordedHooks(view, steps);
  // Taken from r and not from view, which withRecordedHooks has just changed. With processor
  // events filtered out, access #n means the same access in both reports.
  view.consumer.earlyHook.accesses = deviceAccesses(r.consumer.earlyHook.accesses);
  view.consumer.lateHook.accesses = deviceAccesses(r.consumer.lateHook.accesses);
  return view;
}

// One class's rows: every field of either report, in a's order, a field only b has after the
// field b gave before it.
void classRows(const FieldClass &x, const FieldClass &y, std::vector<Matrix::Row> &rows) {
  // If either side is unknown the whole class becomes one row. Comparing field by field would
  // instead report everything the known side has as absent from the other.
  if (!x.known || !y.known) {
    rows.push_back({x.name, {x.known ? x.summary : kUnknownCell, y.known ? y.summary : kUnknownCell}, {}});
    return;
  }
  const size_t first = rows.size();
  // Row index by field name, for the rows of this class; it has to follow the insertions below.
  std::map<std::string, size_t> at;
  for (const ComparedField &f : x.fields) {
    at[f.name] = rows.size();
    rows.push_back({f.name, {f.value, kAbsent}, {}});
  }
  // Where a field that only y has would go. For x with A, B, C and y with A, D, C: A matches and
  // sets next to 1, D is inserted there, B and C move to 2 and 3, and C is then found at 3. The
  // rows read A, D, B, C.
  size_t next = first;
  for (const ComparedField &f : y.fields) {
    if (auto it = at.find(f.name); it != at.end()) {
      rows[it->second].cells[1] = f.value;
      next = it->second + 1;
      continue;
    }
    rows.insert(rows.begin() + static_cast<long>(next), Matrix::Row{f.name, {kAbsent, f.value}, {}});
    // Rows at or after the insertion have moved down by one, so their stored indexes must follow,
    // or a later match would write its value into the wrong row.
    for (auto &[name, index] : at) {
      index += index >= next ? 1 : 0;
    }
    at[f.name] = next++;
  }
}

}  // namespace

std::vector<FieldClass> comparedFields(const BootResult &r) {
  const CodeMap map(r.images, r.moduleDir);
  const host::ConsumerResult &k = r.consumer;
  // The order and number of classes are fixed and do not depend on the report, because agreementOf
  // pairs them by position. A class that cannot be given is still returned, marked as not known.
  return {runClass(r),
          dispatchClass(r),
          statusClass(r),
          storeClass(r, map),
          pcdClass(r),
          consumerClass(r, map),
          hookStatusClass(r),
          accessClass(r, "EarlyHook", k.earlyHook),
          accessClass(r, "LateHook", k.lateHook),
          originClass(r),
          sidebandClass(r, "EarlyHook", k.earlyHook),
          sidebandClass(r, "LateHook", k.lateHook),
          linkClass(r),
          endClass(r),
          registrationClass(r),
          hobClass(r, map)};
}

// Reads the first two columns, so the matrix needs both names set, as agreementOf does before
// anything else.
std::vector<std::string> Agreement::differences() const {
  std::vector<std::string> out;
  for (const Matrix::Row &r : matrix.rows) {
    if (r.differs()) {
      out.push_back(
          fmt::format("{}: {} {}, {} {}", r.name, matrix.columns[0], r.cells[0], matrix.columns[1], r.cells[1]));
    }
  }
  return out;
}

std::vector<std::string> Agreement::notComparable() const {
  std::vector<std::string> out;
  for (const Matrix::Row &r : matrix.rows) {
    if (!r.comparable()) {
      out.push_back(r.name);
    }
  }
  return out;
}

// A refusal comes before any difference, since a refused comparison has no rows and would
// otherwise look like agreement. An empty string means neither was found.
std::string Agreement::first() const {
  if (!refused.empty()) {
    return "refused: " + refused;
  }
  const std::vector<std::string> all = differences();
  return all.empty() ? "" : all.front();
}

Agreement agreementOf(const BootResult &a, const BootResult &b, const std::string &targetA, const std::string &targetB,
                      std::vector<std::string> columns) {
  Agreement out;
  // The column names are for display; the checks below use targetA and targetB. Given names must
  // be two, one for each report.
  out.matrix.columns = columns.empty() ? std::vector<std::string>{targetA, targetB} : std::move(columns);
  // The run is checked before the targets, so a report compared with itself is refused for that
  // reason and not as two reports of one target.
  if (a.run.empty() || b.run.empty() || a.run == b.run) {
    out.refused = a.run.empty() || b.run.empty() ? "a report that does not say which run made it"
                                                 : "the report of " + a.run + " compared with itself";
  } else if (a.target == b.target) {
    out.refused = "two reports of one target, " + a.target;
  } else if (a.target != targetA || b.target != targetB) {
    out.refused =
        fmt::format("asked to compare {} with {}, given reports of {} and {}", targetA, targetB, a.target, b.target);
  }
  if (!out.refused.empty()) {
    return out;
  }
  // One recorded report is enough to convert both, as the other one holds accesses that a
  // recording from outside cannot see. The conversion leaves the recorded one as it is.
  const bool recorded = a.hookAccessesRecorded || b.hookAccessesRecorded;
  const std::vector<FieldClass> x = comparedFields(recorded ? asRecorded(a) : a),
                                y = comparedFields(recorded ? asRecorded(b) : b);
  for (size_t i = 0; i < x.size(); ++i) {
    classRows(x[i], y[i], out.matrix.rows);
  }
  return out;
}

}  // namespace peisim

// The JSON form of a boot; its schema is described in the README and versioned by "schema".
#include <fmt/format.h>

#include <functional>
#include <unordered_map>

#include "boards/chipset/Sideband.h"
#include "host/SidebandSteps.h"
#include "host/Text.h"
#include "tools/peisim/reports/Blocks.h"
#include "tools/peisim/reports/JsonWriter.h"
#include "tools/peisim/reports/Report.h"
#include "tools/peisim/targets/ShellTool.h"
#include "tools/peisim/volume/VolumeReport.h"

namespace peisim {
namespace {

// A value or null: the JSON of an optional field.
template <typename T>
void valueOrNull(JsonWriter &w, bool present, const T &v) {
  // The caller computes v before this test runs, so the argument must be computable even when
  // present is false. That is why callers with an optional value pass a fallback, such as
  // value_or(""), that is never printed.
  if (present) {
    w.value(v);
  } else {
    w.value(nullptr);
  }
}

// The board member holds what skuOwner finds for the SKU's id and is null when that is empty. An
// SKU without entries still gets an empty entries array.
void writeSku(JsonWriter &w, const SkuView &s) {
  std::string owner = skuOwner(s.id);
  w.beginObject();
  w.member("id", s.id);
  w.member("guid", host::formatGuid(s.guid));
  w.member("name", s.name);
  w.key("board");
  valueOrNull(w, !owner.empty(), owner);
  w.key("entries").beginArray();
  for (const SkuView::Entry &e : s.entries) {
    w.beginObject();
    w.member("entryId", e.id);
    w.member("block", blockName(e.dataGuid));
    w.member("dataGuid", dataGuidText(e.dataGuid));
    w.member("size", e.size);
    w.end();
  }
  w.end();
  w.end();
}

// Adds only the name member to an object the caller has opened; a token that pcdTokenName cannot
// name gets null, so the key is there either way.
void writeTokenName(JsonWriter &w, uint32_t token) {
  std::string name = pcdTokenName(token);
  w.key("name");
  valueOrNull(w, !name.empty(), name);
}

// The fields of an access, in an object the caller opened (a trace adds its own after them).
void writeAccessFields(JsonWriter &w, const host::Access &a) {
  using Text = JsonWriter::Key;
  const Text kind = a.kind == host::AccessKind::Io     ? Text("io")
                    : a.kind == host::AccessKind::Mmio ? Text("mmio")
                                                       : Text("cpu");
  w.member("kind", kind);
  w.member("direction", a.direction == host::Direction::Read ? Text("read") : Text("write"));
  // For a CPU access the address field holds a CpuEvent number, so it is written as an event name,
  // and the early return leaves out address, width and count. A number matching neither of the two
  // tested events comes out as enableInterrupts.
  if (a.kind == host::AccessKind::Cpu) {
    const Text event = a.address == static_cast<uint32_t>(host::CpuEvent::ReadEflags) ? Text("readEflags")
                       : a.address == static_cast<uint32_t>(host::CpuEvent::DisableInterrupts)
                           ? Text("disableInterrupts")
                           : Text("enableInterrupts");
    w.member("event", event);
    w.member("value", a.value);
    return;
  }
  w.member("address", a.address);
  w.member("width", a.width);
  w.member("value", a.value);
  // The count is written only above 1, so a reader must take an access without one as a single
  // access.
  if (a.count > 1) {
    w.member("count", a.count);
  }
}

// A hook's accesses by what they are, to write each distinct one once: their fields mixed, each
// after a multiplication (FNV-1's), into one word.
struct AccessHash {
  size_t operator()(const host::Access &a) const {
    // Packs three small fields into one word: a kind numbered 2, a direction numbered 1 and a
    // width of 4 give 0x214. A collision costs only time, because the map still compares whole
    // accesses; but every field hashed here must take part in that comparison, or equal accesses
    // could hash differently.
    const uint32_t kind = static_cast<uint32_t>(a.kind) << 8 | static_cast<uint32_t>(a.direction) << 4 | a.width;
    uint32_t hash = 0x811C9DC5u;
    for (uint32_t field : {a.address, a.value, kind, a.count}) {
      // The unsigned product wraps modulo 2^32 by design: with a first field of 0 the start value
      // becomes 0x050C5D1F. Because each field is mixed in before a multiplication, swapping
      // address and value normally changes the result.
      hash = (hash ^ field) * 0x01000193u;
    }
    return hash;
  }
};

// Opcodes besides 6 and 7 are not an error here; they are reported as other.
JsonWriter::Key sidebandOperation(uint8_t opcode) {
  using Text = JsonWriter::Key;
  return opcode == 6 ? Text("read") : opcode == 7 ? Text("write") : Text("other");
}

// On the bare-metal target the accesses are known only from a traced run, and there is no model
// that records sideband operations: those fields are null there.
void writeHook(JsonWriter &w, const host::HookRun &h, bool accessesKnown, bool sidebandKnown) {
  w.beginObject();
  w.member("status", host::statusName(h.status));
  w.key("accesses");
  // An empty array says the hook made no accesses, while null says they are not known; the two
  // must stay distinct for a reader comparing runs.
  if (accessesKnown) {
    w.beginArray();
    // The map lives for one hook and is keyed by the whole access, so the text of a repeated
    // access can be reused. The lambda must therefore write only what follows from the access
    // itself, never its position or anything else that differs between repeats.
    std::unordered_map<host::Access, std::string, AccessHash> written;
    for (const host::Access &a : h.accesses) {
      w.repeatable(written, a, [&](JsonWriter &out) {
        out.beginObject();
        writeAccessFields(out, a);
        out.end();
      });
    }
    w.end();
  } else {
    w.value(nullptr);
  }
  w.key("sideband");
  if (sidebandKnown) {
    w.beginArray();
    for (const auto &op : h.sideband) {
      w.beginObject();
      w.member("address", op.address);
      w.member("operation", sidebandOperation(op.opcode));
      w.member("value", op.value);
      w.member("failed", op.failed);
      w.end();
    }
    w.end();
  } else {
    w.value(nullptr);
  }
  w.key("sidebandSteps");
  // The steps are worked out from the register accesses, not from the recorded sideband
  // operations, so they depend on accessesKnown. A traced run can thus have sidebandSteps while
  // sideband is null.
  if (accessesKnown) {
    w.beginArray();
    for (const host::SidebandStep &s : host::sidebandSteps(h.accesses, h.rootComplexBase, SidebandPollLimit)) {
      w.beginObject();
      w.member("started", s.started);
      w.key("address");
      // A step that did not start has neither an address nor an operation to show, so both are
      // null; its result is written all the same.
      valueOrNull(w, s.started, s.address);
      w.key("operation");
      valueOrNull(w, s.started, sidebandOperation(s.opcode));
      w.member("result", host::sidebandResultName(s.result));
      w.end();
    }
    w.end();
  } else {
    w.value(nullptr);
  }
  w.end();
}

void writeTable(JsonWriter &w, LinkTable table, const std::vector<uint8_t> &bytes) {
  const size_t recordSize = linkRecordSize(table);
  w.beginObject();
  w.member("size", bytes.size());
  w.key("records").beginArray();
  // Only whole records are written: with a record size of 4, 10 bytes give records at 0 and 4, and
  // the last 2 bytes show up only in size. The record size must not be zero, since it is what
  // moves the loop on.
  for (size_t at = 0; at + recordSize <= bytes.size(); at += recordSize) {
    w.value(hex(
        std::vector<uint8_t>(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + recordSize)),
        ""));
  }
  w.end();
  w.key("decoded");
  writeLinkRecords(w, table, bytes);
  w.end();
}

// Dereferences c.straps, so the caller must have checked it, as writeConsumer does.
void writeStraps(JsonWriter &w, const host::ConsumerResult &c) {
  w.beginObject();
  w.key("fields").beginArray();
  for (const host::StrapField &f : *c.straps) {
    w.beginObject();
    w.member("word", f.word);
    w.member("bitOffset", f.offset);
    w.member("bitWidth", f.width);
    w.member("value", f.value);
    w.end();
  }
  w.end();
  w.key("words").beginArray();
  // Only the words that strapWordsWithFields returns are listed, so the position in the array is
  // not the word number: words 0 and 2 would be elements 0 and 1, and index tells them apart.
  for (uint32_t word : c.strapWordsWithFields()) {
    w.beginObject();
    w.member("index", word);
    w.member("value", c.strapWords[word]);
    w.end();
  }
  w.end();
  w.member("terminated", !c.strapTableUnterminated);
  w.end();
}

void writeLink(JsonWriter &w, const host::ConsumerResult &c) {
  w.beginObject();
  w.key("override").beginObject();
  w.member("status", host::statusName(c.link.overrideStatus));
  w.key("changes").beginArray();
  for (const host::LinkFieldChange &f : c.link.changes) {
    w.beginObject();
    w.member("offset", f.offset);
    w.member("width", f.width);
    w.member("before", f.before);
    w.member("after", f.after);
    w.end();
  }
  w.end();
  w.end();
  w.key("optionalHook");
  valueOrNull(w, c.link.hasOptionalHook, host::statusName(c.link.optionalHookStatus));
  w.member("selectA", c.link.selectA);
  w.member("selectB", c.link.selectB);
  w.key("linkWide");
  writeTable(w, LinkTable::LinkWide, c.link.linkWide);
  w.key("perLane");
  // Null marks a per-lane table that was not there, as opposed to one that was present but empty.
  // The other two tables have no such flag and are written in every case.
  if (c.link.perLanePresent) {
    writeTable(w, LinkTable::PerLane, c.link.perLane);
  } else {
    w.value(nullptr);
  }
  w.key("short");
  writeTable(w, LinkTable::Short, c.link.shortTable);
  w.end();
}

// What the consumer received: gpio, straps, clock, chipset and link, each null when absent.
void writeConsumer(JsonWriter &w, const BootResult &r) {
  const host::ConsumerResult &c = r.consumer;
  w.key("gpio");
  // c.gpio only decides whether there is anything to report; the entries come from gpioProgrammed.
  if (c.gpio) {
    writeGpioEntries(w, c.gpioProgrammed);
  } else {
    w.value(nullptr);
  }
  w.key("straps");
  if (c.straps) {
    writeStraps(w, c);
  } else {
    w.value(nullptr);
  }
  w.key("clock");
  if (c.clock) {
    w.beginObject();
    w.member("param0", c.clock->Param0);
    w.member("param1", c.clock->Param1);
    w.member("param2", c.clock->Param2);
    w.member("param3", c.clock->Param3);
    // The length is written out by hand, so it must stay within the ClockBytes array if that ever
    // changes.
    w.member("clockBytes", hex(std::vector<uint8_t>(c.clock->ClockBytes, c.clock->ClockBytes + 24), ""));
    w.end();
  } else {
    w.value(nullptr);
  }
  w.key("chipset");
  if (c.chipsetBlock) {
    w.beginObject();
    w.key("earlyHook");
    writeHook(w, c.earlyHook, r.hookAccessesKnown, r.sidebandKnown);
    w.key("lateHook");
    writeHook(w, c.lateHook, r.hookAccessesKnown, r.sidebandKnown);
    w.end();
  } else {
    w.value(nullptr);
  }
  w.key("link");
  if (c.linkBlock) {
    writeLink(w, c);
  } else {
    w.value(nullptr);
  }
}

// Writes two views: pcd gives tokens with their value and where it came from, and pcdSets lists
// the recorded set operations in order, each with its own status, so one token can appear there
// several times.
void writePcd(JsonWriter &w, const BootResult &r) {
  w.key("pcd").beginArray();
  for (const auto &[token, t] : r.pcd) {
    PcdOrigin origin = pcdOrigin(r, token);
    w.beginObject();
    w.member("token", token);
    writeTokenName(w, token);
    w.member("type", pcdTypeWord(t.type));
    w.member("size", t.value.size());
    w.member("bytes", hex(t.value, ""));
    w.member("value", pcdValue(t));
    w.key("setBy");
    // A token with no recorded set has setBy null and sets 0.
    valueOrNull(w, origin.sets != 0, origin.module);
    w.member("sets", origin.sets);
    w.end();
  }
  w.end();
  w.key("pcdSets").beginArray();
  for (const PcdSetView &s : r.pcdSets) {
    w.beginObject();
    w.member("operation", host::pcdTypeName(s.set.op));
    w.member("token", s.set.token);
    writeTokenName(w, s.set.token);
    w.member("size", s.set.size);
    w.member("bytes", hex(s.set.bytes, ""));
    w.member("status", host::statusName(s.set.status));
    w.member("module", s.module);
    w.end();
  }
  w.end();
}

void writeTrace(JsonWriter &w, const BootResult &r, const ReportOptions &o) {
  // Origins are worked out over the whole trace and matched to it by index, before the filter is
  // applied. Filtering first would shift the indexes and could take away accesses that the
  // attribution relies on.
  std::vector<AccessOrigin> origins = traceOrigins(r);
  w.key("trace").beginArray();
  for (size_t i = 0; i < r.trace.size(); ++i) {
    if (o.filter.matches(r.trace[i], origins[i])) {
      w.beginObject();
      writeAccessFields(w, r.trace[i]);
      w.key("module");
      valueOrNull(w, !origins[i].module.empty(), origins[i].module);
      w.key("hook");
      valueOrNull(w, !origins[i].hook.empty(), origins[i].hook);
      w.end();
    }
  }
  w.end();
}

// {tool, ran, status, returned, lines, fields: [{hob, entry, block, field, value, place}], agrees,
// disagreements}.
void writeShell(JsonWriter &w, const ShellReading &s) {
  w.beginObject();
  w.member("tool", kShellTool);
  w.member("ran", s.ran);
  w.key("status");
  valueOrNull(w, s.status.has_value(), s.status.value_or(""));
  w.key("returned");
  valueOrNull(w, !s.returned.empty(), s.returned);
  w.key("lines").beginArray();
  for (const std::string &l : s.lines) {
    w.value(l);
  }
  w.end();
  w.key("fields").beginArray();
  for (const ShellReading::Field &f : s.fields) {
    w.beginObject();
    w.member("hob", f.hob);
    w.key("entry");
    // A negative entry marks a field that belongs to no entry: -1 becomes null, while 0 is a real
    // index and is written as 0.
    if (f.entry < 0) {
      w.value(nullptr);
    } else {
      w.value(f.entry);
    }
    w.key("block");
    valueOrNull(w, !f.block.empty(), f.block);
    w.member("field", f.name);
    w.member("value", f.value);
    w.key("place");
    valueOrNull(w, !f.place.empty(), f.place);
    w.end();
  }
  w.end();
  // Derived from the list below, so the two cannot contradict each other. It says only that no
  // disagreement was recorded, so read it together with ran.
  w.member("agrees", s.disagreements.empty());
  w.key("disagreements").beginArray();
  for (const std::string &d : s.disagreements) {
    w.value(d);
  }
  w.end();
  w.end();
}

}  // namespace

void writeHob(JsonWriter &w, const DecodedHob &d, const CodeMap &map) {
  w.beginObject();
  // A HOB that failed to decode becomes a short object with the error, and none of its header is
  // read. This early return has to close the object itself.
  if (!d.ok) {
    w.member("valid", false);
    w.member("error", d.error);
    w.end();
    return;
  }
  std::string owner = skuOwner(d.header.SkuId);
  w.member("valid", true);
  w.member("hob", d.hobLabel);
  w.member("hobGuid", host::formatGuid(d.hobName));
  w.member("hobLength", d.hobLength);
  w.member("totalSize", d.header.TotalSize);
  w.member("skuId", d.header.SkuId);
  w.member("skuGuid", host::formatGuid(d.header.SkuGuid));
  w.member("name", std::string(d.header.Name));
  w.key("board");
  valueOrNull(w, !owner.empty(), owner);
  w.key("entries").beginArray();
  for (const SkuHobEntryView &e : d.entries) {
    std::vector<uint8_t> data(e.Data, e.Data + e.Size);
    w.beginObject();
    w.member("block", blockName(e.DataGuid));
    w.member("dataGuid", dataGuidText(e.DataGuid));
    w.member("dataOffset", e.DataOffset);
    w.member("size", e.Size);
    w.member("data", hex(data, ""));
    // decodeBlock hands back its fields as a finished value, so they are embedded instead of being
    // written member by member.
    w.key("fields").embed(decodeBlock(e.DataGuid, data, map).fields);
    w.end();
  }
  w.end();
  w.end();
}

// Prints the HOB and parses the text back, so writeHob stays the one definition of the form, at
// the cost of a parse.
Json hobJson(const DecodedHob &d, const CodeMap &map) {
  JsonWriter w;
  writeHob(w, d, map);
  return Json::parse(std::move(w).printed());
}

namespace {

// The board, the SKU selected and the heap's move.
void writeBoard(JsonWriter &w, const BootResult &r) {
  // Writes board, selectedSku and migration into the object the caller has open, so it must be
  // called between two complete members.
  w.key("board").beginObject();
  w.member("name", r.board.name);
  w.member("id", r.board.id);
  w.member("model", r.board.model);
  w.end();
  w.key("selectedSku");
  if (r.selected) {
    writeSku(w, *r.selected);
  } else {
    w.value(nullptr);
  }
  w.key("migration");
  if (const auto &move = r.heapMove) {
    w.beginObject();
    w.member("from", move->from);
    w.member("to", move->to);
    w.member("after", move->afterModule);
    w.end();
  } else {
    w.value(nullptr);
  }
}

// Each module of the volume: where its image lay, its DEPEX, whether and how it ran.
void writeModules(JsonWriter &w, const BootResult &r) {
  w.key("modules").beginArray();
  for (const host::DispatchRecord &m : r.modules) {
    w.beginObject();
    w.member("name", m.name);
    w.key("image");
    // An end address of 0 means that no image range was recorded, and the image is then null.
    if (m.imageEnd != 0) {
      w.beginObject();
      w.member("start", m.imageBase);
      w.member("end", m.imageEnd);
      w.end();
    } else {
      w.value(nullptr);
    }
    w.key("depex");
    // The emptiness test is repeated inside the argument because arguments are evaluated before
    // the call; without it depexText would run on an empty DEPEX.
    valueOrNull(w, !m.depex.empty(),
                m.depex.empty() ? std::string() : depexText(m.depex.data(), static_cast<uint32_t>(m.depex.size())));
    w.member("dispatched", m.dispatched);
    w.key("status");
    // A status counts only for a module that was dispatched and not abandoned. An abandoned one
    // still shows dispatched as true, with a null status.
    valueOrNull(w, m.dispatched && !m.abandoned, host::statusName(m.status));
    w.key("error");
    valueOrNull(w, !m.error.empty(), m.error);
    w.end();
  }
  w.end();
}

}  // namespace

// Streams the report in one pass, so the order of the calls is the order of the members, and each
// helper must close what it opens before the next one starts.
std::string bootJsonText(const BootResult &r, const ReportOptions &o) {
  // Built once and shared by the blocks and by every HOB.
  const CodeMap map(r.images, r.moduleDir);
  JsonWriter w(1 << 18);  // a boot's report with the hook accesses
  w.beginObject();
  w.member("schema", kSchema);
  w.member("run", runJson(o.run, true));
  w.member("target", r.target);
  w.member("hardware", hardwareName(r.hardware));
  writeBoard(w, r);
  w.key("store").beginObject();
  w.key("skus").beginArray();
  for (const SkuView &s : r.skus) {
    writeSku(w, s);
  }
  w.end();
  w.end();
  writePcd(w, r);
  writeConsumer(w, r);
  w.key("blocks");
  writeBlocks(w, r, map);
  w.key("endOfPei");
  // The conditional keeps an empty optional from being dereferenced, since this argument is
  // evaluated even when the result is null.
  valueOrNull(w, r.endOfPei.has_value(), r.endOfPei ? host::statusName(*r.endOfPei) : "");
  w.key("hobs").beginArray();
  for (const HobFile &h : r.hobs) {
    // A HOB that cannot be decoded still takes its place in the array, so the elements line up
    // with r.hobs.
    writeHob(w, decodeHob(h.bytes), map);
  }
  w.end();
  // Unlike the consumer's members, shell is left out altogether when there is no reading, and so
  // is trace when it was not asked for; a reader must test for the key.
  if (r.shell) {
    w.key("shell");
    writeShell(w, *r.shell);
  }
  writeModules(w, r);
  w.key("errors").beginArray();
  for (const BootError &e : r.errors) {
    w.value(e.text);
  }
  w.end();
  if (o.trace) {
    writeTrace(w, r, o);
  }
  w.end();
  return std::move(w).printed();
}

// Parses the text form back, so both forms of the report carry the same content; a caller that
// only needs text avoids the parse by using bootJsonText.
Json bootJson(const BootResult &r, const ReportOptions &o) {
  return Json::parse(bootJsonText(r, o));
}

}  // namespace peisim

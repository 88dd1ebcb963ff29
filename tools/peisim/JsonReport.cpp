// The JSON form of a boot; its schema is described in the README and versioned by "schema".
#include <fmt/format.h>

#include "boards/chipset/Sideband.h"
#include "host/SidebandSteps.h"
#include "host/Text.h"
#include "tools/peisim/Blocks.h"
#include "tools/peisim/Report.h"
#include "tools/peisim/VolumeReport.h"

namespace peisim {
namespace {

// Builds the Json tree for one boot from a BootResult. bootJson sets the top-level keys in turn
// and calls a helper for each nested part; consumerJson returns an object whose keys bootJson
// copies up to the top level, and one CodeMap made at the start serves the decoding of the HOBs.
// Parts that are absent or could not be known mostly keep their key with the value null, so an
// empty array means "looked at, and nothing there". The trace and the count of an access are
// different: their keys are left out.
Json skuJson(const SkuView &s) {
  Json entries = Json::array();
  for (const SkuView::Entry &e : s.entries) {
    entries.push_back({{"entryId", e.id},
                       {"block", blockName(e.dataGuid)},
                       {"dataGuid", host::formatGuid(e.dataGuid)},
                       {"size", e.size}});
  }
  // skuOwner gives an empty string for an id it has no board for; that becomes null below, not "".
  std::string owner = skuOwner(s.id);
  return {{"id", s.id},
          {"guid", host::formatGuid(s.guid)},
          {"name", s.name},
          {"board", owner.empty() ? Json(nullptr) : Json(owner)},
          {"entries", entries}};
}

// Used for both the token values and the set operations, so a token without a name is null in both
// places.
Json tokenName(uint32_t token) {
  std::string name = pcdTokenName(token);
  return name.empty() ? Json(nullptr) : Json(name);
}

// The keys depend on the kind: a cpu record has event and value but no address or width, since its
// address field holds the CpuEvent number. Io and mmio records have address, width and value, and
// no event.
Json accessJson(const host::Access &a) {
  const char *kind = a.kind == host::AccessKind::Io ? "io" : a.kind == host::AccessKind::Mmio ? "mmio" : "cpu";
  Json j = {{"kind", kind}, {"direction", a.direction == host::Direction::Read ? "read" : "write"}};
  if (a.kind == host::AccessKind::Cpu) {
    // Two events are tested by name and whatever is left is written as enableInterrupts, so a new
    // CpuEvent needs its own test here.
    const char *event = a.address == static_cast<uint32_t>(host::CpuEvent::ReadEflags)          ? "readEflags"
                        : a.address == static_cast<uint32_t>(host::CpuEvent::DisableInterrupts) ? "disableInterrupts"
                                                                                                : "enableInterrupts";
    j["event"] = event;
    j["value"] = a.value;
    return j;
  }
  j["address"] = a.address;
  j["width"] = a.width;
  j["value"] = a.value;
  // A count of 3 is written as "count": 3; for a count of 1 the key is missing, and readers have
  // to take that as a single access.
  if (a.count > 1) {
    j["count"] = a.count;
  }
  return j;
}

// On the bare-metal target the accesses are known only from a traced run, and there is no model
// that records sideband operations: those fields are null there.
Json hookJson(const host::HookRun &h, bool accessesKnown, bool sidebandKnown) {
  // Both arrays are filled whatever the flags say; the flags only choose between array and null in
  // the return.
  Json accesses = Json::array(), sideband = Json::array();
  for (const host::Access &a : h.accesses) {
    accesses.push_back(accessJson(a));
  }
  for (size_t i = 0; i < h.sideband.size(); ++i) {
    const auto &op = h.sideband[i];
    sideband.push_back({{"address", op.address},
                        {"operation", op.opcode == 6   ? "read"
                                      : op.opcode == 7 ? "write"
                                                       : "other"},
                        {"value", op.value},
                        {"failed", op.failed}});
  }
  Json steps = Json::array();
  // The steps are worked out from the raw accesses, not from h.sideband. That is why they follow
  // accessesKnown and can be present for a traced run that has no sideband records.
  for (const host::SidebandStep &s : host::sidebandSteps(h.accesses, h.rootComplexBase, SidebandPollLimit)) {
    // A step that did not start has no address or opcode to show, so both are null, but it still
    // carries a result name.
    steps.push_back({{"started", s.started},
                     {"address", s.started ? Json(s.address) : Json(nullptr)},
                     {"operation", !s.started      ? Json(nullptr)
                                   : s.opcode == 6 ? Json("read")
                                   : s.opcode == 7 ? Json("write")
                                                   : Json("other")},
                     {"result", host::sidebandResultName(s.result)}});
  }
  return {{"status", host::statusName(h.status)},
          {"accesses", accessesKnown ? accesses : Json(nullptr)},
          {"sideband", sidebandKnown ? sideband : Json(nullptr)},
          {"sidebandSteps", accessesKnown ? steps : Json(nullptr)}};
}

// Cuts the bytes into whole records. With 20 bytes and a record size of 8 it takes offsets 0 and
// 8, then stops because 16 + 8 is more than 20, and the last 4 bytes are not listed. recordSize
// must not be 0, or the loop would never advance.
Json recordsJson(const std::vector<uint8_t> &bytes, size_t recordSize) {
  Json records = Json::array();
  for (size_t at = 0; at + recordSize <= bytes.size(); at += recordSize) {
    records.push_back(hex(
        std::vector<uint8_t>(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + recordSize)),
        ""));
  }
  return records;
}

// size counts all the bytes, so a tail that recordsJson leaves out can still be noticed by
// comparing it with the records.
Json tableJson(LinkTable table, const std::vector<uint8_t> &bytes) {
  return {{"size", bytes.size()},
          {"records", recordsJson(bytes, linkRecordSize(table))},
          {"decoded", linkRecordsJson(table, bytes)}};
}

// Each section is written in both cases, as an object or array when its block was there and as
// null when not, so the set of keys is the same for every board.
Json consumerJson(const BootResult &r) {
  const host::ConsumerResult &c = r.consumer;
  Json out;
  // The test is on the block itself, not on the list: a block that programmed no register gives an
  // empty array, not null.
  if (c.gpio) {
    Json gpio = Json::array();
    for (const GpioRegisterEntry &e : c.gpioProgrammed) {
      gpio.push_back({{"port", e.Port}, {"value", e.Value}});
    }
    out["gpio"] = gpio;
  } else {
    out["gpio"] = nullptr;
  }
  if (c.straps) {
    Json fields = Json::array(), words = Json::array();
    for (const host::StrapField &f : *c.straps) {
      fields.push_back({{"word", f.word}, {"bitOffset", f.offset}, {"bitWidth", f.width}, {"value", f.value}});
    }
    // Only words that some field touches are listed, so each carries its own index; the position
    // in the array is not the word number.
    for (uint32_t w : c.strapWordsWithFields()) {
      words.push_back({{"index", w}, {"value", c.strapWords[w]}});
    }
    out["straps"] = {{"fields", fields}, {"words", words}, {"terminated", !c.strapTableUnterminated}};
  } else {
    out["straps"] = nullptr;
  }
  if (c.clock) {
    // ClockBytes is read as a plain run of 24 bytes, so this number has to stay within the array
    // the block declares.
    out["clock"] = {{"param0", c.clock->Param0},
                    {"param1", c.clock->Param1},
                    {"param2", c.clock->Param2},
                    {"param3", c.clock->Param3},
                    {"clockBytes", hex(std::vector<uint8_t>(c.clock->ClockBytes, c.clock->ClockBytes + 24), "")}};
  } else {
    out["clock"] = nullptr;
  }
  if (c.chipsetBlock) {
    // Both hooks belong to the same run and get the same two flags. Sideband operations are
    // written for the target "host" and are null for any other.
    out["chipset"] = {{"earlyHook", hookJson(c.earlyHook, r.hookAccessesKnown, r.target == "host")},
                      {"lateHook", hookJson(c.lateHook, r.hookAccessesKnown, r.target == "host")}};
  } else {
    out["chipset"] = nullptr;
  }
  if (c.linkBlock) {
    Json changes = Json::array();
    for (const host::LinkFieldChange &f : c.link.changes) {
      changes.push_back({{"offset", f.offset}, {"width", f.width}, {"before", f.before}, {"after", f.after}});
    }
    // A null optionalHook means there was no hook, which is different from a hook with a failing
    // status. In the same way a null perLane means no table, while a table without bytes is an
    // object with size 0.
    out["link"] = {
        {"override", {{"status", host::statusName(c.link.overrideStatus)}, {"changes", changes}}},
        {"optionalHook", c.link.hasOptionalHook ? Json(host::statusName(c.link.optionalHookStatus)) : Json(nullptr)},
        {"selectA", c.link.selectA},
        {"selectB", c.link.selectB},
        {"linkWide", tableJson(LinkTable::LinkWide, c.link.linkWide)},
        {"perLane", c.link.perLanePresent ? tableJson(LinkTable::PerLane, c.link.perLane) : Json(nullptr)},
        {"short", tableJson(LinkTable::Short, c.link.shortTable)},
    };
  } else {
    out["link"] = nullptr;
  }
  return out;
}

}  // namespace

// A HOB that failed to decode yields just valid and error, so a reader has to check valid before
// using any other key.
Json hobJson(const DecodedHob &d, const CodeMap &map) {
  if (!d.ok) {
    return {{"valid", false}, {"error", d.error}};
  }
  Json entries = Json::array();
  for (const SkuHobEntryView &e : d.entries) {
    // hex and decodeBlock both work on a vector, so the entry's bytes are copied into one and used
    // for both.
    std::vector<uint8_t> data(e.Data, e.Data + e.Size);
    entries.push_back({{"block", blockName(e.DataGuid)},
                       {"dataGuid", host::formatGuid(e.DataGuid)},
                       {"dataOffset", e.DataOffset},
                       {"size", e.Size},
                       {"data", hex(data, "")},
                       {"fields", decodeBlock(e.DataGuid, data, map).fields}});
  }
  std::string owner = skuOwner(d.header.SkuId);
  return {{"valid", true},
          {"hob", d.hobLabel},
          {"hobGuid", host::formatGuid(d.hobName)},
          {"hobLength", d.hobLength},
          {"totalSize", d.header.TotalSize},
          {"skuId", d.header.SkuId},
          {"skuGuid", host::formatGuid(d.header.SkuGuid)},
          {"name", std::string(d.header.Name)},
          {"board", owner.empty() ? Json(nullptr) : Json(owner)},
          {"entries", entries}};
}

Json bootJson(const BootResult &r, const ReportOptions &o) {
  const CodeMap map(r.images, r.moduleDir);
  Json j;
  j["schema"] = kSchema;
  j["run"] = runJson(o.run, true);
  j["target"] = r.target;
  j["hardware"] = hardwareName(r.hardware);
  j["board"] = {{"name", r.board.name}, {"id", r.board.id}, {"model", r.board.model}};
  j["selectedSku"] = r.selected ? skuJson(*r.selected) : Json(nullptr);
  const auto &move = r.heapMove;
  // A null here means no heap move was recorded; the fields may be read only after that test.
  j["migration"] = move ? Json{{"from", move->from}, {"to", move->to}, {"after", move->afterModule}} : Json(nullptr);
  Json skus = Json::array();
  for (const SkuView &s : r.skus) {
    skus.push_back(skuJson(s));
  }
  j["store"] = {{"skus", skus}};

  Json pcd = Json::array();
  for (const auto &[token, t] : r.pcd) {
    // With no recorded set there is no module to name, so setBy is null and sets is 0.
    PcdOrigin origin = pcdOrigin(r, token);
    pcd.push_back({{"token", token},
                   {"name", tokenName(token)},
                   {"type", pcdTypeWord(t.type)},
                   {"size", t.value.size()},
                   {"bytes", hex(t.value, "")},
                   {"value", pcdValue(t)},
                   {"setBy", origin.sets != 0 ? Json(origin.module) : Json(nullptr)},
                   {"sets", origin.sets}});
  }
  j["pcd"] = pcd;
  Json pcdSets = Json::array();
  for (const PcdSetView &s : r.pcdSets) {
    pcdSets.push_back({{"operation", host::pcdTypeName(s.set.op)},
                       {"token", s.set.token},
                       {"name", tokenName(s.set.token)},
                       {"size", s.set.size},
                       {"bytes", hex(s.set.bytes, "")},
                       {"status", host::statusName(s.set.status)},
                       {"module", s.module}});
  }
  j["pcdSets"] = pcdSets;

  Json consumer = consumerJson(r);
  // The sections land beside the keys set above. A new key in consumerJson must not reuse one of
  // those names, or it would replace the value already there.
  for (auto &[key, value] : consumer.items()) {
    j[key] = value;
  }
  j["blocks"] = blocksJson(r);

  Json hobs = Json::array();
  for (const HobFile &h : r.hobs) {
    // The decoded HOB is a temporary that lives until the whole statement ends, so hobJson can
    // safely refer to it, but must not keep references to it.
    hobs.push_back(hobJson(decodeHob(h.bytes), map));
  }
  j["endOfPei"] = r.endOfPei ? Json(host::statusName(*r.endOfPei)) : Json(nullptr);
  j["hobs"] = hobs;
  Json modules = Json::array();
  for (const host::DispatchRecord &m : r.modules) {
    Json image = nullptr;
    // An end address of 0 marks a module with no known image range; start is not tested.
    if (m.imageEnd != 0) {
      image = Json::object();
      image["start"] = m.imageBase;
      image["end"] = m.imageEnd;
    }
    // The status is given only for a module that was dispatched and not abandoned. Otherwise it is
    // null, so that a leftover value is not taken for a result.
    modules.push_back(
        {{"name", m.name},
         {"image", image},
         {"depex",
          m.depex.empty() ? Json(nullptr) : Json(depexText(m.depex.data(), static_cast<uint32_t>(m.depex.size())))},
         {"dispatched", m.dispatched},
         {"status", m.dispatched && !m.abandoned ? Json(host::statusName(m.status)) : Json(nullptr)},
         {"error", m.error.empty() ? Json(nullptr) : Json(m.error)}});
  }
  j["modules"] = modules;
  j["errors"] = r.errors;
  // Without the option the trace key is missing altogether, not null.
  if (o.trace) {
    Json trace = Json::array();
    // origins is read with the same index as r.trace, so it has to hold one entry for each access
    // in the same order, and the filter must be applied after the pairing, not before.
    std::vector<AccessOrigin> origins = traceOrigins(r);
    for (size_t i = 0; i < r.trace.size(); ++i) {
      if (o.filter.matches(r.trace[i], origins[i])) {
        Json a = accessJson(r.trace[i]);
        a["module"] = origins[i].module.empty() ? Json(nullptr) : Json(origins[i].module);
        a["hook"] = origins[i].hook.empty() ? Json(nullptr) : Json(origins[i].hook);
        trace.push_back(a);
      }
    }
    j["trace"] = trace;
  }
  return j;
}

}  // namespace peisim

// The blocks of a boot and of HOBs in the reports, field by field.
#include <fmt/compile.h>
#include <fmt/format.h>

#include "host/Text.h"
#include "tools/peisim/reports/Blocks.h"
#include "tools/peisim/reports/JsonWriter.h"
#include "tools/peisim/reports/Report.h"

namespace peisim {
namespace {

// A block as the consumer receives it: which SKU's entry, its bytes and its fields; null for none.
void writeEffective(JsonWriter &w, const EffectiveBlock &b, const CodeMap &map) {
  // effectiveBlocks leaves entry null when GetData gave nothing for this kind. b.sku may be read
  // only after this test, as the two are set together.
  if (b.entry == nullptr) {
    w.value(nullptr);
    return;
  }
  std::string owner = skuOwner(b.sku->id);
  w.beginObject();
  w.member("skuId", b.sku->id);
  w.key("board");
  if (owner.empty()) {
    w.value(nullptr);
  } else {
    w.value(owner);
  }
  w.member("entryId", b.entry->id);
  w.member("size", b.entry->size);
  w.member("data", hex(b.entry->data, ""));
  // The decoded fields are a finished JSON fragment from the map's cache, so they are embedded as
  // they are and not built again.
  w.key("fields").embed(decodeBlock(*b.kind->guid, b.entry->data, map).fields);
  w.end();
}

std::string skuWithOwner(uint32_t skuId) {
  std::string owner = skuOwner(skuId);
  return fmt::format(FMT_COMPILE("SKU {:#010x} ({})"), skuId, owner.empty() ? "no board" : owner);
}

void effectiveText(std::string &out, const EffectiveBlock &b, const CodeMap &map) {
  if (b.entry == nullptr) {
    append(out, FMT_COMPILE("  {} none\n"), left(b.kind->name, 17));
    return;
  }
  append(out, FMT_COMPILE("  {} #{} of {}, {} bytes\n"), left(b.kind->name, 17), b.entry->id, skuWithOwner(b.sku->id),
         b.entry->size);
  for (const std::string &line : decodedLines(*b.kind->guid, b.entry->data, map)) {
    // The decoder names code as module+offset; the function name is put in here. The cached lines
    // stay unchanged, since withFunctionNames returns a new string.
    append(out, FMT_COMPILE("    {}\n"), map.withFunctionNames(line));
  }
}

}  // namespace

// Each block kind gets a key even when the consumer received none of it; the value is then null.
void writeBlocks(JsonWriter &w, const BootResult &r, const CodeMap &map) {
  w.beginObject();
  for (const EffectiveBlock &b : effectiveBlocks(r)) {
    w.textKey(b.kind->name);
    writeEffective(w, b, map);
  }
  w.end();
}

// Wants the name exactly as blockKinds() spells it, which main ensures by passing block->name. An
// unknown name gives null, and so does a block that was not received.
Json blockJson(const BootResult &r, const std::string &name) {
  const CodeMap map(r.images, r.moduleDir);
  for (const EffectiveBlock &b : effectiveBlocks(r)) {
    if (name == b.kind->name) {
      JsonWriter w;
      writeEffective(w, b, map);
      // Prints the block and parses it back, so a single block has the same members as in the full
      // report. They are then merged beside "block" in one flat object.
      Json fields = Json::parse(std::move(w).printed());
      if (fields.is_null()) {
        return nullptr;
      }
      Json j = {{"block", name}};
      j.update(fields);
      return j;
    }
  }
  return nullptr;
}

std::string blocksText(const BootResult &r, const std::string &only) {
  return blocksText(r, only, CodeMap(r.images, r.moduleDir));
}

std::string blocksText(const BootResult &r, const std::string &only, const CodeMap &map) {
  std::string out;
  for (const EffectiveBlock &b : effectiveBlocks(r)) {
    // An empty `only` selects all the blocks.
    if (only.empty() || only == b.kind->name) {
      effectiveText(out, b, map);
    }
  }
  return out;
}

std::string hobText(const DecodedHob &d, const std::string &indent, const CodeMap &map) {
  // A failed decode gives one line with the error; the header and entries below are read only when
  // d.ok is set.
  if (!d.ok) {
    return fmt::format(FMT_COMPILE("{}malformed: {}\n"), indent, d.error);
  }
  std::string out = fmt::format(FMT_COMPILE("{}{} {}  HOB length {}, image {} bytes\n"), indent,
                                d.hobLabel.empty() ? "GUID HOB" : d.hobLabel, host::formatGuid(d.hobName), d.hobLength,
                                d.header.TotalSize);
  std::string owner = skuOwner(d.header.SkuId);
  append(out, FMT_COMPILE("{}  SKU {:#010x} \"{}\"  {}  {}, {} entries\n"), indent, d.header.SkuId, d.header.Name,
         host::formatGuid(d.header.SkuGuid), owner.empty() ? "no board" : owner, d.entries.size());
  for (const SkuHobEntryView &e : d.entries) {
    append(out, FMT_COMPILE("{}    {} offset {:>4}, {:>3} bytes\n"), indent, left(blockName(e.DataGuid), 16),
           e.DataOffset, e.Size);
    // The entry is a pointer and a size into the HOB, while the decoder's cache takes a vector,
    // hence the copy.
    for (const std::string &line : decodedLines(e.DataGuid, std::vector<uint8_t>(e.Data, e.Data + e.Size), map)) {
      append(out, FMT_COMPILE("{}      {}\n"), indent, line);
    }
  }
  return out;
}

}  // namespace peisim

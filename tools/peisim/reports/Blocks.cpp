/*
 * Turns the bytes of configuration blocks into text lines and JSON fields, names code addresses by
 * module and offset, and finds out which entry the consumer gets for each block kind. Decoding
 * goes through CodeMap::decoded, which caches results and passes itself to the decoders so that
 * they can resolve hooks. A strap table lies outside its block, so its entries are read from the
 * module's ELF file through the same map. askGetData fills BootResult::received by running the
 * store module itself; effectiveBlocks, which has to come after it, pairs that list with
 * blockKinds() by position.
 */
#include "tools/peisim/reports/Blocks.h"

#include <fmt/compile.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>

#include "ChipsetHookBlock.h"
#include "Guids.h"
#include "LinkConfigBlock.h"
#include "SkuConfigStorePpi.h"
#include "host/Consumer.h"
#include "host/Modules.h"
#include "host/Platform.h"
#include "host/Text.h"
#include "tools/peisim/volume/Inputs.h"
#include "tools/peisim/reports/JsonWriter.h"
#include "tools/peisim/targets/Simulation.h"

namespace peisim {

CodeMap::CodeMap(std::vector<BootResult::Image> images, std::string moduleDir)
    : images_(std::move(images)), dir_(std::move(moduleDir)) {}

// The range is half open. For an image from 0x1000 to 0x1800, address 0x1010 gives offset 0x10,
// while 0x1800 belongs to no module or to the next one.
std::optional<CodeMap::Place> CodeMap::place(uint32_t address) const {
  for (const BootResult::Image &i : images_) {
    if (address >= i.base && address < i.end) {
      return Place{i.module, static_cast<uint32_t>(address - i.base)};
    }
  }
  return std::nullopt;
}

std::string CodeMap::name(uint32_t address) const {
  if (address == 0) {
    return "null";
  }
  if (auto p = place(address)) {
    return fmt::format(FMT_COMPILE("{}+{:#x}"), p->module, p->offset);
  }
  return fmt::format(FMT_COMPILE("{:#010x} (in no module)"), address);
}

// The first of the directories (':' between them) that holds the module's ELF file as a regular
// file, read in one piece; a name with a '/' is looked for nowhere (it would leave the directory).
const CodeMap::SymbolFile &CodeMap::symbolFile(const std::string &module) const {
  // Failures are cached along with their message, so a module without a symbol file is searched
  // for once and not for every address inside it.
  auto cached = files_.find(module);
  if (cached != files_.end()) {
    return cached->second;
  }
  SymbolFile found;
  // Stands when the loop below finds nothing, or does not run at all because the name has a '/'.
  found.problem = fmt::format(FMT_COMPILE("the symbol file {}.so is in none of {}"), module, dir_);
  for (size_t from = 0; module.find('/') == std::string::npos && from <= dir_.size();) {
    // The last directory has no ':' behind it; find then gives npos and min turns that into the
    // end of the text. For "a:bc" the passes cover 0 to 1 and 2 to 4, after which `from` is 5 and
    // the loop ends.
    const size_t to = std::min(dir_.find(':', from), dir_.size());
    const std::string path = (std::filesystem::path(dir_.substr(from, to - from)) / (module + ".so")).string();
    // Advanced before the `continue` below, since the loop header has no step of its own;
    // otherwise an unreadable path would be tried without end.
    from = to + 1;
    if (unreadableInput(path)) {
      continue;
    }
    InputFile in = readInputFile(path, kLargestModuleFile, "module file");
    std::string error;
    // The first readable file settles the matter, even if it does not parse as ELF: later
    // directories are not tried. Moving the bytes out leaves the optional engaged, so the next
    // statement can still tell a failed read (in.error) from a failed parse (error).
    found.elf = in.bytes ? elf::ElfFile::read(std::move(*in.bytes), &error) : std::nullopt;
    found.problem =
        found.elf ? "" : fmt::format(FMT_COMPILE("the symbol file {}: {}"), path, in.bytes ? error : in.error);
    break;
  }
  return files_.emplace(module, std::move(found)).first->second;
}

const elf::ElfFile *CodeMap::file(const std::string &module) const {
  const SymbolFile &f = symbolFile(module);
  return f.elf ? &*f.elf : nullptr;
}

// Reads from the module's ELF file and not from memory, so it works for addresses in a HOB file as
// well as for those of a boot. An address in no module and a module without a usable symbol file
// both give nullopt.
std::optional<std::vector<uint8_t>> CodeMap::read(uint32_t address, uint32_t size) const {
  auto where = place(address);
  if (!where) {
    return std::nullopt;
  }
  const SymbolFile &file = symbolFile(where->module);
  if (!file.elf) {
    return std::nullopt;
  }
  // An offset into a module is its ELF address (the image's base is address 0).
  return file.elf->loaded(where->offset, size);
}

// Empty both when the symbol file was read and when the address is in no module, so an empty
// answer does not mean that the address can be read.
std::string CodeMap::symbolFileProblem(uint32_t address) const {
  auto where = place(address);
  return where ? symbolFile(where->module).problem : "";
}

// Rewrites each module+0xOFFSET in the text as module:function+offset. `from` marks the end of
// what has been copied to `out`; a match that cannot be resolved leaves it alone, so that text
// goes out unchanged with the next copy or the final one.
std::string CodeMap::withFunctionNames(const std::string &text) const {
  std::string out;
  size_t from = 0;
  for (size_t plus = text.find("+0x"); plus != std::string::npos; plus = text.find("+0x", plus + 3)) {
    size_t start = plus;
    // Walks back from the plus sign over the characters a module name may have. It stops at
    // `from`, so text that was copied already is not taken a second time.
    while (start > from && (std::isalnum(static_cast<unsigned char>(text[start - 1])) || text[start - 1] == '_')) {
      --start;
    }
    const std::string module = text.substr(start, plus - start);
    // Only names of loaded modules lead to a symbol file lookup; any other word that happens to
    // stand before "+0x" is passed over.
    const bool known = std::any_of(images_.begin(), images_.end(), [&](const auto &i) { return i.module == module; });
    const elf::ElfFile *elf = known ? file(module) : nullptr;
    // The x is in the character set to get past the 0x prefix. If the number runs to the end of
    // the text, the count comes from npos and is huge, and substr cuts it to what is there.
    const auto offset =
        elf != nullptr
            ? readNumber(text.substr(plus + 1, text.find_first_not_of("0123456789abcdefx", plus + 1) - plus - 1),
                         0xFFFFFFFF)
            : std::nullopt;
    const auto function = offset ? elf->functionAt(static_cast<uint32_t>(*offset)) : std::nullopt;
    if (!function) {
      continue;
    }
    const size_t end = text.find_first_not_of("0123456789abcdefx", plus + 1);
    out += text.substr(from, start - from) +
           fmt::format(FMT_COMPILE("{}:{}+{:#x}"), module, function->name, function->offset);
    from = end == std::string::npos ? text.size() : end;
    // The loop step searches from plus + 3, so this makes it go on exactly at `from`, right behind
    // the replaced number.
    plus = from - 3;
  }
  return out + text.substr(from);
}

// The order is part of the contract: askGetData fills BootResult::received in it and
// effectiveBlocks reads it back by index. The list is built on the first call and lives until the
// program ends, so pointers to its elements may be kept.
const std::vector<BlockKind> &blockKinds() {
  static const std::vector<BlockKind> kinds = {
      {"GpioInitBlock", &GpioInitBlockGuid, sizeof(GpioInitBlock), host::formatGuid(GpioInitBlockGuid)},
      {"ClockGenBlock", &ClockGenBlockGuid, sizeof(ClockGenBlock), host::formatGuid(ClockGenBlockGuid)},
      {"PcdHookBlock", &PcdHookBlockGuid, sizeof(PcdHookBlock), host::formatGuid(PcdHookBlockGuid)},
      {"StrapTableBlock", &StrapTableBlockGuid, sizeof(StrapTableBlock), host::formatGuid(StrapTableBlockGuid)},
      {"ChipsetHookBlock", &ChipsetHookBlockGuid, sizeof(ChipsetHookBlock), host::formatGuid(ChipsetHookBlockGuid)},
      {"LinkConfigBlock", &LinkConfigBlockGuid, sizeof(LinkConfigBlock), host::formatGuid(LinkConfigBlockGuid)},
  };
  return kinds;
}

// Known GUIDs use the text formatted once in blockKinds(); others are formatted on each call.
std::string dataGuidText(const EFI_GUID &guid) {
  const BlockKind *kind = blockKindOf(guid);
  return kind != nullptr ? kind->guidText : host::formatGuid(guid);
}

const BlockKind *blockKindOf(const EFI_GUID &guid) {
  for (const BlockKind &k : blockKinds()) {
    if (GuidEqual(*k.guid, guid)) {
      return &k;
    }
  }
  return nullptr;
}

const BlockKind *blockKindNamed(const std::string &name) {
  for (const BlockKind &k : blockKinds()) {
    // Ignores case, so "gpioinitblock" finds GpioInitBlock. The lengths are compared first because
    // std::equal takes its length from `name` alone and could otherwise read past the end of
    // k.name.
    if (name.size() == std::strlen(k.name) && std::equal(name.begin(), name.end(), k.name, [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(b);
        })) {
      return &k;
    }
  }
  return nullptr;
}

std::string DecodedBlock::oneLine() const {
  std::string out;
  for (const std::string &l : lines) {
    out += (out.empty() ? "" : "; ") + l;
  }
  return out;
}

namespace {

// A signature as its four characters where they are printable, else as a number.
std::string signatureText(uint32_t signature) {
  std::string text;
  // Takes the lowest byte first, the order in which the characters lie in memory: 0x44434241 reads
  // ABCD. One unprintable byte is enough to show the whole value as a number.
  for (int i = 0; i < 4; ++i) {
    char c = static_cast<char>(signature >> (8 * i));
    if (c < 0x20 || c >= 0x7F) {
      return fmt::format(FMT_COMPILE("{:#010x}"), signature);
    }
    text += c;
  }
  return text;
}

// Address 0 becomes null, meaning no hook at all. An address outside every module stays an object
// with its address, and has null for module and offset, so the two cases can be told apart.
void writeCode(JsonWriter &w, uint32_t address, const CodeMap &map) {
  if (address == 0) {
    w.value(nullptr);
    return;
  }
  auto p = map.place(address);
  w.beginObject();
  w.member("address", address);
  w.key("module");
  if (p) {
    w.value(p->module);
  } else {
    w.value(nullptr);
  }
  w.key("offset");
  if (p) {
    w.value(p->offset);
  } else {
    w.value(nullptr);
  }
  w.end();
}

// The fields' writer, opened with the signature and version every block begins with.
JsonWriter fieldsOf(uint32_t signature, uint32_t version) {
  JsonWriter f;
  f.beginObject();
  f.member("signature", signatureText(signature));
  f.member("version", version);
  return f;
}

void finish(JsonWriter &f, DecodedBlock &d) {
  f.end();
  d.fields = std::move(f).fragment();
}

// High bit first, as in a register description: offset 4 with width 3 gives [6:4], and offset 5
// with width 1 gives [5].
std::string bitRange(uint32_t offset, uint32_t width) {
  return width == 1 ? fmt::format(FMT_COMPILE("[{}]"), offset)
                    : fmt::format(FMT_COMPILE("[{}:{}]"), offset + width - 1, offset);
}

// Copies because a byte vector promises no alignment for Block, and reading through a cast pointer
// would not be valid. The vector must hold at least sizeof(Block) bytes; decodeAnew has compared
// the sizes before it calls this.
template <typename Block>
Block as(const std::vector<uint8_t> &bytes) {
  Block b;
  std::memcpy(&b, bytes.data(), sizeof b);
  return b;
}

std::string header(uint32_t signature, uint32_t version) {
  return fmt::format(FMT_COMPILE("Signature {}  Version {}"), signatureText(signature), version);
}

void decodeGpio(const GpioInitBlock &b, DecodedBlock &d) {
  GpioListRead list = readGpioList(b);
  std::string pairs;
  d.lines.push_back(header(b.Signature, b.Version) +
                    fmt::format(FMT_COMPILE("  {} registers, {}"), list.entries.size(),
                                list.terminated ? "then the end marker" : "and no end marker in its 20 slots"));
  for (size_t i = 0; i < list.entries.size(); ++i) {
    const GpioRegisterEntry &e = list.entries[i];
    append(pairs, FMT_COMPILE("{}{:#06x}={:#010x}"), pairs.empty() ? "" : "  ", e.Port, e.Value);
    // Ends a row after four registers or at the last one, so 10 entries give rows of 4, 4 and 2.
    // An empty list adds no row.
    if (i % 4 == 3 || i + 1 == list.entries.size()) {
      d.lines.push_back(pairs);
      pairs.clear();
    }
  }
  // The text lines are complete at this point. Callers that want only them are spared the JSON,
  // and d.fields stays as it was constructed.
  if (!d.withFields) {
    return;
  }
  JsonWriter f = fieldsOf(b.Signature, b.Version);
  f.key("entries");
  writeGpioEntries(f, list.entries);
  f.member("terminated", list.terminated);
  finish(f, d);
}

void decodeClock(const ClockGenBlock &b, DecodedBlock &d) {
  std::vector<uint8_t> clockBytes(b.ClockBytes, b.ClockBytes + sizeof b.ClockBytes);
  d.lines.push_back(header(b.Signature, b.Version));
  d.lines.push_back(fmt::format(FMT_COMPILE("Param0 {:#x}  Param1 {:#x}  Param2 {:#x}  Param3 {:#x}"), b.Param0,
                                b.Param1, b.Param2, b.Param3));
  d.lines.push_back("ClockBytes " + hex(clockBytes));
  if (!d.withFields) {
    return;
  }
  JsonWriter f = fieldsOf(b.Signature, b.Version);
  f.key("param0").value(b.Param0);
  f.key("param1").value(b.Param1);
  f.key("param2").value(b.Param2);
  f.key("param3").value(b.Param3);
  f.member("clockBytes", hex(clockBytes, ""));
  finish(f, d);
}

void decodePcdHook(const PcdHookBlock &b, const CodeMap &map, DecodedBlock &d) {
  // The pointer field is an address in the firmware's image. It is turned into the 32-bit number
  // CodeMap works with and is not called or followed here.
  uint32_t hook = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(b.Hook));
  d.lines.push_back(header(b.Signature, b.Version) + "  Hook " + map.name(hook));
  if (!d.withFields) {
    return;
  }
  JsonWriter f = fieldsOf(b.Signature, b.Version);
  f.key("hook");
  writeCode(f, hook, map);
  finish(f, d);
}

void decodeStraps(const StrapTableBlock &b, const CodeMap &map, DecodedBlock &d) {
  uint32_t table = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(b.Table));
  StrapTableRead read = readStrapTable(table, map);
  // Written along with the lines even when no fields are wanted, because both come out of the same
  // loop. It reaches `d` only through finish, which is called under withFields.
  JsonWriter f = fieldsOf(b.Signature, b.Version);
  f.key("table");
  writeCode(f, table, map);
  if (!read.readable) {
    d.lines.push_back(header(b.Signature, b.Version) + "  Table " + map.name(table) + ", not readable");
    // Null and not an empty list: the table could not be read, which differs from a table whose
    // first entry is the end entry.
    f.member("entries", nullptr);
    f.member("terminated", nullptr);
    f.member("words", nullptr);
    if (d.withFields) {
      finish(f, d);
    }
    return;
  }
  d.lines.push_back(header(b.Signature, b.Version) +
                    fmt::format(FMT_COMPILE("  Table {}: {} fields, {}"), map.name(table), read.entries.size(),
                                read.terminated
                                    ? "then the end entry"
                                    : fmt::format(FMT_COMPILE("and no end entry within {}"), host::kMaxStrapEntries)));
  f.key("entries").beginArray();
  std::vector<host::StrapField> fields;
  for (const StrapEntry &e : read.entries) {
    f.beginObject();
    f.key("skuId").value(e.SkuId);
    f.key("word").value(e.StrapIndex);
    f.key("bitOffset").value(e.BitOffset);
    f.key("bitWidth").value(e.BitWidth);
    f.key("value").value(e.Value);
    f.end();
    fields.push_back({e.StrapIndex, e.BitOffset, e.BitWidth, e.Value});
    d.lines.push_back(fmt::format(FMT_COMPILE("word {:>2} {} = {:#x}, SKU byte {:#04x}"), e.StrapIndex,
                                  left(bitRange(e.BitOffset, e.BitWidth), 7), e.Value, e.SkuId));
  }
  f.end();
  f.member("terminated", read.terminated);
  std::vector<uint32_t> words = host::applyStrapFields(fields);
  std::string wordsText;
  f.key("words").beginArray();
  for (uint32_t w = 0; w < words.size(); ++w) {
    // Only words that some field writes are listed. A 0 in the list is therefore a value the table
    // produces, and not a word it leaves alone.
    bool used = std::any_of(fields.begin(), fields.end(), [&](const host::StrapField &x) { return x.word == w; });
    if (used) {
      f.beginObject();
      f.member("index", w);
      f.member("value", words[w]);
      f.end();
      append(wordsText, FMT_COMPILE("{}{}={:#010x}"), wordsText.empty() ? "words " : "  ", w, words[w]);
    }
  }
  f.end();
  if (!wordsText.empty()) {
    d.lines.push_back(wordsText);
  }
  if (d.withFields) {
    finish(f, d);
  }
}

void decodeChipset(const ChipsetHookBlock &b, const CodeMap &map, DecodedBlock &d) {
  uint32_t early = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(b.EarlyHook));
  uint32_t late = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(b.LateHook));
  d.lines.push_back(header(b.Signature, b.Version));
  d.lines.push_back("EarlyHook " + map.name(early));
  d.lines.push_back("LateHook " + map.name(late));
  if (!d.withFields) {
    return;
  }
  JsonWriter f = fieldsOf(b.Signature, b.Version);
  f.key("earlyHook");
  writeCode(f, early, map);
  f.key("lateHook");
  writeCode(f, late, map);
  finish(f, d);
}

void decodeLink(const LinkConfigBlock &b, const CodeMap &map, DecodedBlock &d) {
  auto address = [](auto *function) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(function)); };
  d.lines.push_back(header(b.Signature, b.Version));
  JsonWriter f = fieldsOf(b.Signature, b.Version);
  // The four hooks go through one loop so that text and JSON keep the same order and treatment. A
  // null hook still gets its line, "null", and its key.
  for (auto [name, key, code] :
       {std::tuple{"OverrideLinkSettings", JsonWriter::Key("overrideLinkSettings"), address(b.OverrideLinkSettings)},
        std::tuple{"OptionalHook", JsonWriter::Key("optionalHook"), address(b.OptionalHook)},
        std::tuple{"GetLinkTables", JsonWriter::Key("getLinkTables"), address(b.GetLinkTables)},
        std::tuple{"GetShortLinkTable", JsonWriter::Key("getShortLinkTable"), address(b.GetShortLinkTable)}}) {
    d.lines.push_back(fmt::format(FMT_COMPILE("{} {}"), name, map.name(code)));
    f.key(key);
    writeCode(f, code, map);
  }
  if (d.withFields) {
    finish(f, d);
  }
}

}  // namespace

// The end marker is not among the entries returned. If all the slots are used without one,
// `terminated` stays false and the decoder says so.
GpioListRead readGpioList(const GpioInitBlock &block) {
  GpioListRead list;
  for (const GpioRegisterEntry &e : block.Entries) {
    if (e.Port == GpioListEnd) {
      list.terminated = true;
      break;
    }
    list.entries.push_back(e);
  }
  return list;
}

StrapTableRead readStrapTable(uint32_t address, const CodeMap &map) {
  StrapTableRead read;
  // The block holds just the table's address and no length, so the largest table allowed is asked
  // for and the end entry is looked for in it.
  auto bytes = map.read(address, host::kMaxStrapEntries * sizeof(StrapEntry));
  if (!bytes) {
    return read;
  }
  read.readable = true;
  // The bound is checked for a whole entry, so leftover bytes at the end that are too few for one
  // are not read.
  for (size_t at = 0; at + sizeof(StrapEntry) <= bytes->size(); at += sizeof(StrapEntry)) {
    StrapEntry e;
    std::memcpy(&e, bytes->data() + at, sizeof e);
    if (e.SkuId == StrapTableEnd) {
      read.terminated = true;
      break;
    }
    read.entries.push_back(e);
  }
  return read;
}

namespace {

// Does the work behind CodeMap::decoded, which is the place to call for a cached result. A GUID
// that is not known, or a size that does not fit the layout, gives a message and a hex dump and no
// fields.
DecodedBlock decodeAnew(const EFI_GUID &guid, const std::vector<uint8_t> &bytes, const CodeMap &map, bool withFields) {
  DecodedBlock d;
  d.withFields = withFields;
  const BlockKind *kind = blockKindOf(guid);
  if (kind == nullptr || bytes.size() != kind->size) {
    d.lines.push_back(kind == nullptr
                          ? fmt::format(FMT_COMPILE("a block the system does not name, {} bytes"), bytes.size())
                          : fmt::format(FMT_COMPILE("{} bytes where the layout has {}"), bytes.size(), kind->size));
    // Rows of 32 bytes, the last one shorter: 70 bytes give 32, 32 and 6.
    for (size_t at = 0; at < bytes.size(); at += 32) {
      d.lines.push_back(hex(std::vector<uint8_t>(bytes.begin() + static_cast<long>(at),
                                                 bytes.begin() + static_cast<long>(std::min(at + 32, bytes.size())))));
    }
    return d;
  }
  if (GuidEqual(guid, GpioInitBlockGuid)) {
    decodeGpio(as<GpioInitBlock>(bytes), d);
  } else if (GuidEqual(guid, ClockGenBlockGuid)) {
    decodeClock(as<ClockGenBlock>(bytes), d);
  } else if (GuidEqual(guid, PcdHookBlockGuid)) {
    decodePcdHook(as<PcdHookBlock>(bytes), map, d);
  } else if (GuidEqual(guid, StrapTableBlockGuid)) {
    decodeStraps(as<StrapTableBlock>(bytes), map, d);
  } else if (GuidEqual(guid, ChipsetHookBlockGuid)) {
    decodeChipset(as<ChipsetHookBlock>(bytes), map, d);
  } else {
    // The kind is known to be in blockKinds() here, so what is left can only be LinkConfigBlock. A
    // kind added to that list needs its own branch above, or its bytes would be read with this
    // layout.
    decodeLink(as<LinkConfigBlock>(bytes), map, d);
  }
  return d;
}

}  // namespace

const DecodedBlock &CodeMap::decoded(const EFI_GUID &guid, const std::vector<uint8_t> &bytes, bool withFields) const {
  // The key is the letter for the form, the GUID's bytes and then the data. The first two have
  // fixed lengths, so different inputs cannot run together into one key. The form belongs in it
  // because a result decoded for lines alone has no fields.
  std::string key(1, withFields ? 'f' : 'l');
  key.append(reinterpret_cast<const char *>(&guid), sizeof guid);
  key.append(bytes.begin(), bytes.end());
  auto found = decoded_.find(key);
  if (found == decoded_.end()) {
    found = decoded_.emplace(std::move(key), decodeAnew(guid, bytes, *this, withFields)).first;
  }
  return found->second;
}

const DecodedBlock &decodeBlock(const EFI_GUID &guid, const std::vector<uint8_t> &bytes, const CodeMap &map) {
  return map.decoded(guid, bytes, true);
}

const std::vector<std::string> &decodedLines(const EFI_GUID &guid, const std::vector<uint8_t> &bytes,
                                             const CodeMap &map) {
  // Asks for the form without fields, which lets most of the decoders stop once the lines are
  // done. The reference points into the map's cache, so it must not be used after the map is gone.
  return map.decoded(guid, bytes, false).lines;
}

namespace {

// A store of the shipped module (the one in the volume beside peisim, else the boot's), started on
// a host platform of its own and holding the boot's SKUs in their order, each with its entries in
// list order, and the boot's SKU selected. Each block is a 4-byte stand-in, its entry's number
// among the boot's, so that what GetData answers names the entry it chose. Each SKU has a GUID of
// its own here: GetData chooses by SKU id alone.
class AskedStore {
 public:
  explicit AskedStore(const BootResult &r) {
    start(r.volume);
    for (size_t i = 0; i < r.skus.size(); ++i) {
      const SkuView &sku = r.skus[i];
      EFI_GUID guid = i == 0 && sku.id == DefaultSkuId ? DefaultSkuGuid : standIn(i);
      if (!GuidEqual(guid, DefaultSkuGuid)) {
        check(store_->DefineSku(store_, sku.id, &guid, nullptr), "DefineSku");
      }
      for (size_t j = 0; j < sku.entries.size(); ++j) {
        const SkuView::Entry &e = sku.entries[j];
        // Taken before the push, so the number is the entry's own index in entries_. With two SKUs
        // of 2 and 1 entries the numbers are 0, 1 and 2, and an answer of 2 from GetData means the
        // first entry of the second SKU.
        const auto number = static_cast<uint32_t>(entries_.size());
        entries_.push_back({i, j});
        check(store_->AddDataBySkuGuid(store_, &guid, &e.dataGuid, &number, sizeof number), "AddDataBySkuGuid");
      }
    }
    // Comes after all the SKUs are defined, since the one to select has to exist in the store by
    // then.
    if (r.selected) {
      check(store_->SelectSku(store_, r.selected->id, nullptr, nullptr), "SelectSku");
    }
  }

  // The entry GetData gives for the data GUID; none when it answers EFI_NOT_FOUND.
  std::optional<BootResult::Received> getData(const BlockKind &kind) {
    uint32_t number = 0, size = sizeof number;
    const EFI_STATUS status = store_->GetData(store_, kind.guid, &number, &size);
    // An answer and not a failure: the consumer gets no block of this kind. Any other error status
    // goes to check, which throws.
    if (status == EFI_NOT_FOUND) {
      return std::nullopt;
    }
    check(status, "GetData");
    // The number is used as an index next, so it must be a full four bytes and lie inside
    // entries_. Anything else means the store did not hand back what was put in.
    if (size != sizeof number || number >= entries_.size()) {
      throw std::runtime_error(
          fmt::format("the store's GetData gave {} bytes, {:#x}, for a 4-byte stand-in", size, number));
    }
    return entries_[number];
  }

 private:
  static EFI_GUID standIn(size_t index) {
    return {
        0x5A5A0000u + static_cast<uint32_t>(index), 0x5A5A, 0x4A5A, {0x80, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A}};
  }

  void start(const std::string &bootVolume) {
    std::string error;
    // The second volume is tried when the first cannot be read, has no such module, or its module
    // does not run and publish the PPI. Both failing ends in an exception, as without a store
    // there is nothing to ask.
    for (const std::string &path : {builtInVolumePath(), bootVolume}) {
      std::optional<std::vector<uint8_t>> volume = host::readVolumeFile(path, &error);
      host::LoadResult loaded;
      if (volume) {
        loaded = host::loadModuleInto(*volume, path, "SkuConfigStore", pages_);
        error = loaded.error;
      }
      void *ppi = nullptr;
      if (loaded.module && host::runModule(platform_, *loaded.module) == EFI_SUCCESS &&
          platform_.foundation().locatePpi(&SkuConfigStorePpiGuid, 0, nullptr, &ppi) == EFI_SUCCESS) {
        store_ = static_cast<SkuConfigStorePpi *>(ppi);
        return;
      }
    }
    throw std::runtime_error("cannot start the store to ask it which blocks GetData gives: " + error);
  }

  void check(EFI_STATUS status, const char *operation) {
    if (EFI_ERROR(status)) {
      throw std::runtime_error(fmt::format("the store answered {} with {} when asked which blocks GetData gives",
                                           operation, host::statusName(status)));
    }
  }

  // Members are destroyed in reverse order, so being declared before platform_ makes the pages
  // outlast it. Swapping the two would take the image away while the platform that ran it still
  // exists.
  host::ImagePages pages_;  // the store's image, gone with the platform
  host::Platform platform_;
  SkuConfigStorePpi *store_ = nullptr;
  std::vector<BootResult::Received> entries_;
};

}  // namespace

// Returns an empty string on success, otherwise the reason as text; the runtime_error thrown
// inside AskedStore ends here. On success r.received has one slot for each kind in blockKinds(),
// empty where GetData gave nothing.
std::string askGetData(BootResult &r) {
  r.received.clear();
  if (r.skus.empty()) {
    // With no SKUs there is nothing to put into a store, so all the slots are left empty without
    // starting one.
    r.received.resize(blockKinds().size());
    return "";
  }
  try {
    AskedStore store(r);
    for (const BlockKind &k : blockKinds()) {
      r.received.push_back(store.getData(k));
    }
    return "";
  } catch (const std::runtime_error &e) {
    // Drops the answers gathered before the failure, so that a partial list is not taken for a
    // complete one.
    r.received.clear();
    return e.what();
  }
}

// Gives one element per kind, in the order of blockKinds(). The sku and entry pointers lead into
// r, so r must outlive the result and its SKU list must not change meanwhile.
std::vector<EffectiveBlock> effectiveBlocks(const BootResult &r) {
  std::vector<EffectiveBlock> out;
  const std::vector<BlockKind> &kinds = blockKinds();
  for (size_t k = 0; k < kinds.size(); ++k) {
    EffectiveBlock b{&kinds[k]};
    // The size test covers a received list that is empty because askGetData failed or has not run;
    // all kinds then come out without an entry.
    if (k < r.received.size() && r.received[k]) {
      b.sku = &r.skus.at(r.received[k]->sku);
      b.entry = &b.sku->entries.at(r.received[k]->entry);
    }
    out.push_back(b);
  }
  return out;
}

void writeGpioEntries(JsonWriter &w, const std::vector<GpioRegisterEntry> &entries) {
  w.beginArray();
  for (const GpioRegisterEntry &e : entries) {
    w.beginObject();
    w.member("port", e.Port);
    w.member("value", e.Value);
    w.end();
  }
  w.end();
}

}  // namespace peisim

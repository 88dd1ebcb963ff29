/*
 * Turns the configuration blocks of a boot into readable lines and JSON, and works out which SKU
 * supplies each of them. decodeBlock matches a GUID against a table of known layouts, checks the
 * size, copies the bytes into the block's struct and hands it to that layout's decoder. Addresses
 * inside a block go through a CodeMap, which finds the module image around them and, for a table
 * the block merely points to, fetches the bytes from the module's ELF file. The same layout table
 * serves lookups by name and sets the order of the effective blocks.
 */
#include "tools/peisim/Blocks.h"

#include <elf.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "ChipsetHookBlock.h"
#include "Guids.h"
#include "LinkConfigBlock.h"
#include "SkuConfigStorePpi.h"
#include "host/Consumer.h"

namespace peisim {

// Opens no file yet: moduleDir may name several directories, and read searches them in order the
// first time it needs a module.
CodeMap::CodeMap(std::vector<BootResult::Image> images, std::string moduleDir)
    : images_(std::move(images)), dir_(std::move(moduleDir)) {}

std::optional<CodeMap::Place> CodeMap::place(uint32_t address) const {
  for (const BootResult::Image &i : images_) {
    // The range is half open, so an address equal to one image's end belongs to the image that
    // starts there, if there is one. The first match wins.
    if (address >= i.base && address < i.end) {
      return Place{i.module, static_cast<uint32_t>(address - i.base)};
    }
  }
  return std::nullopt;
}

std::string CodeMap::name(uint32_t address) const {
  // Zero is tested before the lookup, so an unset pointer reads as "null" and not as an address
  // outside the modules.
  if (address == 0) {
    return "null";
  }
  if (auto p = place(address)) {
    return fmt::format("{}+{:#x}", p->module, p->offset);
  }
  return fmt::format("{:#010x} (in no module)", address);
}

// Reads from the module's file on disk, not from the loaded image, so the bytes are as linked,
// without relocation or later writes. The result may be shorter than size when the segment ends
// first; callers must go by the returned length.
std::optional<std::vector<uint8_t>> CodeMap::read(uint32_t address, uint32_t size) const {
  auto where = place(address);
  if (!where) {
    return std::nullopt;
  }
  auto cached = files_.find(where->module);
  // Even a failed search is cached, as an empty vector, so a module without a file is looked for
  // once and then fails the header size check below on each call.
  if (cached == files_.end()) {
    // The first of the directories (':' between them) that holds the module's ELF file.
    std::vector<uint8_t> bytes;
    for (size_t from = 0; bytes.empty() && from <= dir_.size();) {
      // With dir_ "a:b" the first pass tries "a" (0 to 1), the second "b" (2 to 3), and from = 4
      // ends the loop. The last directory has no ':' after it, so find gives npos and min cuts
      // that to the string's length.
      const size_t to = std::min(dir_.find(':', from), dir_.size());
      std::ifstream in(std::filesystem::path(dir_.substr(from, to - from)) / (where->module + ".so"), std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      from = to + 1;
    }
    cached = files_.emplace(where->module, std::move(bytes)).first;
  }
  const std::vector<uint8_t> &file = cached->second;
  Elf32_Ehdr header;
  if (file.size() < sizeof header) {
    return std::nullopt;
  }
  std::memcpy(&header, file.data(), sizeof header);
  // The whole program header table must lie inside the file before it is copied. The 64-bit
  // product keeps a large e_phoff from wrapping round in 32 bits and passing the test.
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_phentsize != sizeof(Elf32_Phdr) ||
      header.e_phoff + uint64_t{header.e_phnum} * sizeof(Elf32_Phdr) > file.size()) {
    return std::nullopt;
  }
  std::vector<Elf32_Phdr> segments(header.e_phnum);
  std::memcpy(segments.data(), file.data() + header.e_phoff, segments.size() * sizeof(Elf32_Phdr));
  // An offset into a module is its ELF address (the image's base is address 0).
  const uint64_t vaddr = where->offset;
  for (const Elf32_Phdr &p : segments) {
    // Testing against p_filesz, not p_memsz, leaves out the zero-filled tail of a segment, which
    // has no bytes in the file.
    if (p.p_type != PT_LOAD || vaddr < p.p_vaddr || vaddr >= uint64_t{p.p_vaddr} + p.p_filesz ||
        uint64_t{p.p_offset} + p.p_filesz > file.size()) {
      continue;
    }
    const uint64_t from = p.p_offset + (vaddr - p.p_vaddr);
    // With p_vaddr 0x1000, p_offset 0x400 and p_filesz 0x200, address 0x1180 gives from = 0x580
    // and available = 0x80, so a request for 0x100 bytes returns 0x80.
    const uint64_t available = uint64_t{p.p_offset} + p.p_filesz - from;
    const auto begin = file.begin() + static_cast<long>(from);
    return std::vector<uint8_t>(begin, begin + static_cast<long>(std::min<uint64_t>(available, size)));
  }
  return std::nullopt;
}

// The static vector lives until the program ends, so pointers to its elements can be kept, as
// effectiveBlocks does. A new kind also needs its own branch in decodeBlock, whose last branch
// takes whatever the earlier ones leave.
const std::vector<BlockKind> &blockKinds() {
  static const std::vector<BlockKind> kinds = {
      {"GpioInitBlock", &GpioInitBlockGuid, sizeof(GpioInitBlock)},
      {"ClockGenBlock", &ClockGenBlockGuid, sizeof(ClockGenBlock)},
      {"PcdHookBlock", &PcdHookBlockGuid, sizeof(PcdHookBlock)},
      {"StrapTableBlock", &StrapTableBlockGuid, sizeof(StrapTableBlock)},
      {"ChipsetHookBlock", &ChipsetHookBlockGuid, sizeof(ChipsetHookBlock)},
      {"LinkConfigBlock", &LinkConfigBlockGuid, sizeof(LinkConfigBlock)},
  };
  return kinds;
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
    // The lengths are compared first because this form of std::equal takes no end for k.name and
    // would otherwise run past it on a longer name. Letter case is ignored, so "gpioinitblock"
    // finds GpioInitBlock.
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
  for (int i = 0; i < 4; ++i) {
    // The lowest byte comes first, as it lies in little-endian memory: 0x44434241 reads "ABCD".
    // One unprintable byte turns the whole signature into a number, so no partly readable text
    // comes out.
    char c = static_cast<char>(signature >> (8 * i));
    if (c < 0x20 || c >= 0x7F) {
      return fmt::format("{:#010x}", signature);
    }
    text += c;
  }
  return text;
}

// Keeps three cases apart: JSON null for a zero pointer, module and offset for code in a known
// image, and an address with null module and offset for one outside them.
Json codeJson(uint32_t address, const CodeMap &map) {
  if (address == 0) {
    return nullptr;
  }
  auto p = map.place(address);
  return {{"address", address},
          {"module", p ? Json(p->module) : Json(nullptr)},
          {"offset", p ? Json(p->offset) : Json(nullptr)}};
}

std::string bitRange(uint32_t offset, uint32_t width) {
  // The high bit comes first and both ends are included: offset 4 and width 3 give "[6:4]", width
  // 1 gives "[4]".
  return width == 1 ? fmt::format("[{}]", offset) : fmt::format("[{}:{}]", offset + width - 1, offset);
}

template <typename Block>
Block as(const std::vector<uint8_t> &bytes) {
  // Copying avoids reading a struct through a pointer that may be misaligned for it. There is no
  // length check here: bytes must hold at least sizeof(Block), which decodeBlock has established
  // before it calls.
  Block b;
  std::memcpy(&b, bytes.data(), sizeof b);
  return b;
}

std::string header(uint32_t signature, uint32_t version) {
  return fmt::format("Signature {}  Version {}", signatureText(signature), version);
}

void decodeGpio(const GpioInitBlock &b, DecodedBlock &d) {
  GpioListRead list = readGpioList(b);
  Json entries = Json::array();
  std::string pairs;
  d.lines.push_back(header(b.Signature, b.Version) +
                    fmt::format("  {} registers, {}", list.entries.size(),
                                list.terminated ? "then the end marker" : "and no end marker in its 20 slots"));
  for (size_t i = 0; i < list.entries.size(); ++i) {
    const GpioRegisterEntry &e = list.entries[i];
    entries.push_back({{"port", e.Port}, {"value", e.Value}});
    pairs += fmt::format("{}{:#06x}={:#010x}", pairs.empty() ? "" : "  ", e.Port, e.Value);
    // Flushes after every fourth pair and after the last, so six registers make one line of four
    // and one of two.
    if (i % 4 == 3 || i + 1 == list.entries.size()) {
      d.lines.push_back(pairs);
      pairs.clear();
    }
  }
  d.fields = {{"signature", signatureText(b.Signature)},
              {"version", b.Version},
              {"entries", entries},
              {"terminated", list.terminated}};
}

void decodeClock(const ClockGenBlock &b, DecodedBlock &d) {
  std::vector<uint8_t> clockBytes(b.ClockBytes, b.ClockBytes + sizeof b.ClockBytes);
  d.lines.push_back(header(b.Signature, b.Version));
  d.lines.push_back(
      fmt::format("Param0 {:#x}  Param1 {:#x}  Param2 {:#x}  Param3 {:#x}", b.Param0, b.Param1, b.Param2, b.Param3));
  d.lines.push_back("ClockBytes " + hex(clockBytes));
  d.fields = {{"signature", signatureText(b.Signature)},
              {"version", b.Version},
              {"param0", b.Param0},
              {"param1", b.Param1},
              {"param2", b.Param2},
              {"param3", b.Param3},
              {"clockBytes", hex(clockBytes, "")}};
}

void decodePcdHook(const PcdHookBlock &b, const CodeMap &map, DecodedBlock &d) {
  // The pointer is first turned into an integer of its own width and then narrowed, since CodeMap
  // works with 32-bit addresses.
  uint32_t hook = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(b.Hook));
  d.lines.push_back(header(b.Signature, b.Version) + "  Hook " + map.name(hook));
  d.fields = {{"signature", signatureText(b.Signature)}, {"version", b.Version}, {"hook", codeJson(hook, map)}};
}

void decodeStraps(const StrapTableBlock &b, const CodeMap &map, DecodedBlock &d) {
  uint32_t table = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(b.Table));
  StrapTableRead read = readStrapTable(table, map);
  d.fields = {{"signature", signatureText(b.Signature)}, {"version", b.Version}, {"table", codeJson(table, map)}};
  // Null entries mean that the table could not be read, while an empty array means it was read and
  // held no fields. Readers of the JSON can tell the two apart.
  if (!read.readable) {
    d.lines.push_back(header(b.Signature, b.Version) + "  Table " + map.name(table) + ", not readable");
    d.fields["entries"] = nullptr;
    d.fields["terminated"] = nullptr;
    d.fields["words"] = nullptr;
    return;
  }
  d.lines.push_back(header(b.Signature, b.Version) +
                    fmt::format("  Table {}: {} fields, {}", map.name(table), read.entries.size(),
                                read.terminated ? "then the end entry"
                                                : fmt::format("and no end entry within {}", host::kMaxStrapEntries)));
  Json entries = Json::array();
  std::vector<host::StrapField> fields;
  for (const StrapEntry &e : read.entries) {
    entries.push_back({{"skuId", e.SkuId},
                       {"word", e.StrapIndex},
                       {"bitOffset", e.BitOffset},
                       {"bitWidth", e.BitWidth},
                       {"value", e.Value}});
    fields.push_back({e.StrapIndex, e.BitOffset, e.BitWidth, e.Value});
    d.lines.push_back(fmt::format("word {:>2} {:<7} = {:#x}, SKU byte {:#04x}", e.StrapIndex,
                                  bitRange(e.BitOffset, e.BitWidth), e.Value, e.SkuId));
  }
  std::vector<uint32_t> words = host::applyStrapFields(fields);
  Json wordsJson = Json::array();
  std::string wordsText;
  for (uint32_t w = 0; w < words.size(); ++w) {
    // Picks the words by whether a field writes them, not by value, so a word whose fields come to
    // zero is still shown, while untouched words are left out.
    bool used = std::any_of(fields.begin(), fields.end(), [&](const host::StrapField &f) { return f.word == w; });
    if (used) {
      wordsJson.push_back({{"index", w}, {"value", words[w]}});
      wordsText += fmt::format("{}{}={:#010x}", wordsText.empty() ? "words " : "  ", w, words[w]);
    }
  }
  if (!wordsText.empty()) {
    d.lines.push_back(wordsText);
  }
  d.fields["entries"] = entries;
  d.fields["terminated"] = read.terminated;
  d.fields["words"] = wordsJson;
}

void decodeChipset(const ChipsetHookBlock &b, const CodeMap &map, DecodedBlock &d) {
  uint32_t early = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(b.EarlyHook));
  uint32_t late = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(b.LateHook));
  d.lines.push_back(header(b.Signature, b.Version));
  d.lines.push_back("EarlyHook " + map.name(early));
  d.lines.push_back("LateHook " + map.name(late));
  d.fields = {{"signature", signatureText(b.Signature)},
              {"version", b.Version},
              {"earlyHook", codeJson(early, map)},
              {"lateHook", codeJson(late, map)}};
}

void decodeLink(const LinkConfigBlock &b, const CodeMap &map, DecodedBlock &d) {
  // A generic lambda, so one body serves function pointers of differing types.
  auto address = [](auto *function) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(function)); };
  d.lines.push_back(header(b.Signature, b.Version));
  d.fields = {{"signature", signatureText(b.Signature)}, {"version", b.Version}};
  for (auto [name, key, code] :
       {std::tuple{"OverrideLinkSettings", "overrideLinkSettings", address(b.OverrideLinkSettings)},
        std::tuple{"OptionalHook", "optionalHook", address(b.OptionalHook)},
        std::tuple{"GetLinkTables", "getLinkTables", address(b.GetLinkTables)},
        std::tuple{"GetShortLinkTable", "getShortLinkTable", address(b.GetShortLinkTable)}}) {
    d.lines.push_back(fmt::format("{} {}", name, map.name(code)));
    d.fields[key] = codeJson(code, map);
  }
}

}  // namespace

GpioListRead readGpioList(const GpioInitBlock &block) {
  GpioListRead list;
  for (const GpioRegisterEntry &e : block.Entries) {
    // The marker itself is not stored. If no slot holds it, the loop ends with the array and
    // terminated keeps its initial value.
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
  // Asks for the largest table accepted; read may return less at the end of the segment, and the
  // loop below then stops at the last whole entry.
  auto bytes = map.read(address, host::kMaxStrapEntries * sizeof(StrapEntry));
  if (!bytes) {
    return read;
  }
  read.readable = true;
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

DecodedBlock decodeBlock(const EFI_GUID &guid, const std::vector<uint8_t> &bytes, const CodeMap &map) {
  DecodedBlock d;
  d.fields = nullptr;
  const BlockKind *kind = blockKindOf(guid);
  // An exact size match is required, since the decoders copy a full struct. On a mismatch the
  // fields stay null and the bytes are dumped 32 to a line: 70 bytes give lines of 32, 32 and 6.
  if (kind == nullptr || bytes.size() != kind->size) {
    d.lines.push_back(kind == nullptr ? fmt::format("a block the system does not name, {} bytes", bytes.size())
                                      : fmt::format("{} bytes where the layout has {}", bytes.size(), kind->size));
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
    // blockKindOf has already found the GUID in the table, so LinkConfigBlock is the one kind left
    // here.
    decodeLink(as<LinkConfigBlock>(bytes), map, d);
  }
  return d;
}

// Returns one element for each known kind, in table order, even when no SKU has the block. The sku
// and entry pointers lead into r, so r must outlive the result and its SKU list must not change
// meanwhile.
std::vector<EffectiveBlock> effectiveBlocks(const BootResult &r) {
  std::vector<const SkuView *> order;
  if (r.selected) {
    for (const SkuView &s : r.skus) {
      if (s.id == r.selected->id) {
        order.push_back(&s);
        break;
      }
    }
  }
  // The default SKU comes second, as the fallback. If it is also the selected one it is searched
  // twice, which changes nothing.
  for (const SkuView &s : r.skus) {
    if (s.id == DefaultSkuId) {
      order.push_back(&s);
      break;
    }
  }
  std::vector<EffectiveBlock> out;
  for (const BlockKind &k : blockKinds()) {
    EffectiveBlock b{&k};
    // The first SKU that has the block wins. If the selected SKU carries just GpioInitBlock, that
    // one comes from it and the others from the default SKU where it has them.
    for (const SkuView *s : order) {
      auto e = std::find_if(s->entries.begin(), s->entries.end(),
                            [&](const SkuView::Entry &x) { return GuidEqual(x.dataGuid, *k.guid); });
      if (e != s->entries.end()) {
        b.sku = s;
        b.entry = &*e;
        break;
      }
    }
    out.push_back(b);
  }
  return out;
}

}  // namespace peisim

// The blocks of the store and of the HOBs decoded field by field, code and table addresses named
// as the module and offset they lie at.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "BoardSettingsBlocks.h"
#include "tools/elf/ElfFile.h"
#include "tools/peisim/reports/Report.h"

namespace peisim {

// A block's fields as JSON text and as text lines. A GUID the system does not name, or bytes of another
// size than the block's layout, have no fields (null, and a line that says why).
struct DecodedBlock {
  bool withFields = true;       // false: lines only, fields null (a text report needs no JSON)
  std::string fields = "null";  // JSON, as a JsonWriter embeds it (fragment)
  std::vector<std::string> lines;
  std::string oneLine() const;  // every line, joined with "; "
};

// Where the module images lay in one boot, to name an address as module and offset and to read a
// module's constant data (a strap table) from its file, never from memory.
class CodeMap {
 public:
  CodeMap() = default;
  CodeMap(std::vector<BootResult::Image> images, std::string moduleDir);

  struct Place {
    std::string module;
    uint32_t offset;  // from the image's lowest address
  };
  std::optional<Place> place(uint32_t address) const;
  // "Module+0x1a4"; "null" for 0; "0x12345678 (in no module)" elsewhere.
  std::string name(uint32_t address) const;
  // The text with each "Module+0x1a4" that lies in a function of the module's symbol file written
  // "Module:Function+0x1b", as a debugger names it; the rest as it is.
  std::string withFunctionNames(const std::string &text) const;
  // Up to size bytes of file-backed image at the address (fewer where its segment ends); none
  // outside every module or where the file cannot be read.
  std::optional<std::vector<uint8_t>> read(uint32_t address, uint32_t size) const;
  // Why read finds no bytes at an address inside a module's image: its symbol file (the module's
  // ELF file) is in none of the directories, or is no ELF file. Empty when it reads, or when the
  // address lies in no module.
  std::string symbolFileProblem(uint32_t address) const;
  // The block decoded with this map's names, once for each distinct block: a report shows most
  // blocks twice (as the consumer receives them and in the HOBs), some more often.
  const DecodedBlock &decoded(const EFI_GUID &guid, const std::vector<uint8_t> &bytes, bool withFields) const;

 private:
  std::vector<BootResult::Image> images_;
  std::string dir_;
  struct SymbolFile {
    std::optional<elf::ElfFile> elf;  // none: unreadable
    std::string problem;              // why
  };
  const SymbolFile &symbolFile(const std::string &module) const;
  const elf::ElfFile *file(const std::string &module) const;  // null: unreadable
  mutable std::map<std::string, SymbolFile> files_;
  mutable std::map<std::string, DecodedBlock> decoded_;  // by GUID and bytes
};

// The block decoded (map.decoded), fields and lines; only its lines, for the text reports.
const DecodedBlock &decodeBlock(const EFI_GUID &guid, const std::vector<uint8_t> &bytes, const CodeMap &map);
const std::vector<std::string> &decodedLines(const EFI_GUID &guid, const std::vector<uint8_t> &bytes,
                                             const CodeMap &map);

// The six blocks, in the order their providers register them.
struct BlockKind {
  const char *name;
  const EFI_GUID *guid;
  uint32_t size;         // of the layout in include/
  std::string guidText;  // the GUID as the reports print it
};
const std::vector<BlockKind> &blockKinds();
const BlockKind *blockKindOf(const EFI_GUID &guid);
// The GUID's text: a block's made once, as the reports print the same few many times.
std::string dataGuidText(const EFI_GUID &guid);
const BlockKind *blockKindNamed(const std::string &name);  // any case

// A strap table read from its module's file: the entries before the end entry, at most
// kMaxStrapEntries; not terminated when no end entry came within them.
struct StrapTableRead {
  bool readable = false;  // the address lies in a module's file-backed image
  std::vector<StrapEntry> entries;
  bool terminated = false;
};
StrapTableRead readStrapTable(uint32_t address, const CodeMap &map);

// A GPIO list: the registers before the end marker; not terminated when no slot holds it.
struct GpioListRead {
  std::vector<GpioRegisterEntry> entries;
  bool terminated = false;
};
GpioListRead readGpioList(const GpioInitBlock &block);
// The registers as a JSON array of {port, value}: the block's list and what the consumer programmed.
void writeGpioEntries(JsonWriter &w, const std::vector<GpioRegisterEntry> &entries);

// The link tables GetLinkTables and GetShortLinkTable hand out, record by record.
enum class LinkTable { LinkWide, PerLane, Short };
uint32_t linkRecordSize(LinkTable table);
void writeLinkRecords(JsonWriter &w, LinkTable table, const std::vector<uint8_t> &bytes);
// One line per record (a per-lane record: its fixed part, then its lanes).
std::vector<std::string> linkRecordLines(LinkTable table, const std::vector<uint8_t> &bytes);
// Each record's named fields, for the matrix: {"3 LaneValue", "3F0A0B0C"}.
std::vector<std::pair<std::string, std::string>> linkRecordFields(LinkTable table, const std::vector<uint8_t> &bytes);

// Asks the store module's own GetData which of the boot's entries the consumer receives of each
// kind (the current SKU's, else the default SKU's), into r.received: the shipped store, started on
// a host platform of its own, holds the boot's SKUs and a stand-in for each entry. Call it once
// the boot's SKUs are known; an error text when the store could not be asked (received is empty).
std::string askGetData(BootResult &r);

// The block GetData gives the consumer for each kind, as askGetData found it.
struct EffectiveBlock {
  const BlockKind *kind;
  const SkuView *sku = nullptr;  // null: no SKU has one
  const SkuView::Entry *entry = nullptr;
};
std::vector<EffectiveBlock> effectiveBlocks(const BootResult &r);

}  // namespace peisim

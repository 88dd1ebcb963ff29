// peisim size: the section sizes of every module of the volume and the flash budget check.
#include "tools/peisim/volume/Size.h"

#include "tools/peisim/volume/Inputs.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "host/Text.h"
#include "tools/elf/ElfFile.h"
#include "tools/peisim/volume/Inputs.h"
#include "tools/peisim/reports/Output.h"
#include "tools/peisim/volume/VolumeReport.h"

namespace peisim {
namespace {

bool startsWith(const std::string &text, const char *prefix) {
  // Searching backwards from position 0 can only match at the start, so the rest of the text is
  // not scanned.
  return text.rfind(prefix, 0) == 0;
}

// The order of the tests decides the kind. SHT_NOBITS comes first because such a section is
// zero-filled whatever its name or flags, and the executable flag comes before the names, so code
// counts as text under any name. What no test claims falls into dynamic: .dynsym and .got land
// there, while .data.rel.ro matches the .data prefix and .eh_frame_hdr the .eh_frame one.
void addSection(SectionSizes &s, const std::string &name, const Elf32_Shdr &h) {
  if (h.sh_type == SHT_NOBITS) {
    s.bss += h.sh_size;
  } else if ((h.sh_flags & SHF_EXECINSTR) != 0) {
    s.text += h.sh_size;
  } else if (startsWith(name, ".rodata") || startsWith(name, ".eh_frame")) {
    s.rodata += h.sh_size;
  } else if (startsWith(name, ".data")) {
    s.data += h.sh_size;
  } else {
    s.dynamic += h.sh_size;
  }
}

// The module file's bytes, or why there are none, naming the path.
std::string readModuleFile(const std::string &path, std::vector<uint8_t> *bytes) {
  // An empty return text means success, and only then is *bytes written. The comparison below
  // relies on the exact wording readInputFile uses for a file it cannot open; any other error
  // follows the path after a colon.
  InputFile in = readInputFile(path, kLargestModuleFile, "module file");
  if (!in.bytes) {
    return in.error == "cannot open file" ? "cannot open " + shownPath(path) : shownPath(path) + ": " + in.error;
  }
  *bytes = std::move(*in.bytes);
  return "";
}

}  // namespace

SectionSizes &SectionSizes::operator+=(const SectionSizes &o) {
  text += o.text;
  rodata += o.rodata;
  data += o.data;
  bss += o.bss;
  dynamic += o.dynamic;
  return *this;
}

// Exactly one outcome is filled in: sizes stays empty when the file is refused, and the reader has
// then written the reason into error. Callers test sizes before they use it.
ElfSizes readElfSizes(const std::vector<uint8_t> &file) {
  ElfSizes out;
  std::optional<elf::ElfFile> elf = elf::ElfFile::read(file, &out.error);
  if (!elf) {
    return out;
  }
  SectionSizes sizes;
  for (const elf::Section &s : elf->sections()) {
    if ((s.header.sh_flags & SHF_ALLOC) != 0) {  // debug information, symbols, comments: never loaded
      addSection(sizes, s.name, s.header);
    }
  }
  out.sizes = sizes;
  return out;
}

// A volume with no modules is ok, since all_of holds for an empty list.
bool VolumeSize::ok() const {
  return std::all_of(modules.begin(), modules.end(), [](const ModuleSize &m) { return m.error.empty(); });
}

// A module that fails keeps its place in the list with an error and sizes of 0, so one missing
// file does not stop the measurement and adds nothing to the total. The file looked for is the
// module's name with .so appended, in moduleDir.
VolumeSize measureVolume(const std::vector<std::string> &modules, const std::string &moduleDir) {
  VolumeSize v;
  for (const std::string &name : modules) {
    ModuleSize m{name, {}, {}};
    std::string path = (std::filesystem::path(moduleDir) / (name + ".so")).string();
    std::vector<uint8_t> bytes;
    m.error = readModuleFile(path, &bytes);
    if (m.error.empty()) {
      ElfSizes e = readElfSizes(bytes);
      if (e.sizes) {
        m.sizes = *e.sizes;
      } else {
        m.error = shownPath(path) + ": " + e.error;
      }
    }
    v.total += m.sizes;
    v.modules.push_back(m);
  }
  return v;
}

std::string sizeText(const VolumeSize &v) {
  // Six is the width of the heading \"module\". Names are measured after printable, the same form
  // the rows print, or the columns would shift for a name that printable changes.
  size_t width = 6;
  for (const ModuleSize &m : v.modules) {
    width = std::max(width, host::printable(m.name).size());
  }
  auto row = [&](const std::string &name, const SectionSizes &s) {
    return fmt::format("{:<{}}  {:>7}  {:>7}  {:>7}  {:>7}  {:>7}  {:>7}\n", name, width, s.text, s.rodata, s.data,
                       s.bss, s.dynamic, s.loaded());
  };
  std::string out = fmt::format("{:<{}}  {:>7}  {:>7}  {:>7}  {:>7}  {:>7}  {:>7}\n", "module", width, ".text",
                                ".rodata", ".data", ".bss", "dynamic", "loaded");
  for (const ModuleSize &m : v.modules) {
    const std::string name = host::printable(m.name);
    // A module with an error gets the reason in place of its numbers, as zeros would look like a
    // measured size.
    out += m.error.empty() ? row(name, m.sizes) : fmt::format("{:<{}}  {}\n", name, width, host::printable(m.error));
  }
  out += row("total", v.total);
  out += fmt::format("{} modules: {} bytes loaded, {} of them .text + .rodata + .data\n", v.modules.size(),
                     v.total.loaded(), v.total.code());
  return out;
}

// The size keys are merged into each module's own object rather than nested, while the total is an
// object of the same keys. Names stay raw here, without the printable step of the text table. The
// error key is present for each module, null when there is none.
Json sizeJson(const VolumeSize &v) {
  auto sizes = [](const SectionSizes &s) {
    return Json{{"text", s.text}, {"rodata", s.rodata},   {"data", s.data},
                {"bss", s.bss},   {"dynamic", s.dynamic}, {"loaded", s.loaded()}};
  };
  Json modules = Json::array();
  for (const ModuleSize &m : v.modules) {
    Json j = {{"name", m.name}};
    j.update(sizes(m.sizes));
    j["error"] = m.error.empty() ? Json(nullptr) : Json(m.error);
    modules.push_back(j);
  }
  return Json{{"schema", kSchema}, {"modules", modules}, {"total", sizes(v.total)}};
}

// Each line is cut at '#', then split into words; one with no words left is skipped but still
// counted, so errors name the right line. For example, \"PeiCore 0x1000 # note\" records PeiCore
// with 4096 bytes, and \"file PeiCore 5000\" goes to the file list instead. If a budget or volume
// line occurs twice, the last one counts.
std::optional<FlashBudget> parseFlashBudget(const std::string &text, std::string *error) {
  FlashBudget budget;
  bool haveLimit = false;
  std::istringstream lines(text);
  std::string line;
  for (int number = 1; std::getline(lines, line); ++number) {
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    std::string name, count, extra;
    if (!(words >> name)) {
      continue;
    }
    const bool file = name == "file";
    // After the word \"file\" the module name is read into the same variable, so the count is
    // parsed in one place for both forms of line.
    if (file && !(words >> name)) {
      *error = fmt::format("line {}: expected \"file\", a module name and a byte count", number);
      return std::nullopt;
    }
    std::optional<uint64_t> read = words >> count ? readNumber(count, UINT32_MAX) : std::nullopt;
    // A missing count, a malformed or too large one, and a surplus word after it all end the parse
    // with the same message.
    if (!read || (words >> extra)) {
      *error = fmt::format("line {}: expected a name and a byte count (decimal or 0x-hex, 0 to 4294967295)", number);
      return std::nullopt;
    }
    uint64_t bytes = *read;
    // Tested before the two keywords, so a file line whose module is called budget or volume is
    // still taken as a file.
    if (file) {
      budget.files.emplace_back(name, bytes);
    } else if (name == "budget") {
      budget.limit = bytes;
      haveLimit = true;
    } else if (name == "volume") {
      budget.volumeLimit = bytes;
    } else {
      budget.recorded.emplace_back(name, bytes);
    }
  }
  // A separate flag is needed because \"budget 0\" is a valid line and limit is 0 by default.
  if (!haveLimit) {
    *error = "no 'budget N' line";
    return std::nullopt;
  }
  return budget;
}

// A module that shrank or kept its size gives no line. With 1000 recorded and 1200 now, the text
// says it grew by 200 bytes. Should a name be recorded twice, the first record is the one
// compared.
std::vector<std::string> grownModules(const FlashBudget::Recorded &now, const FlashBudget &budget, bool files) {
  const FlashBudget::Recorded &recorded = files ? budget.files : budget.recorded;
  const std::string prefix = files ? "file " : "", unit = files ? "bytes" : "bytes loaded";
  std::vector<std::string> lines;
  for (const auto &module : now) {
    const auto &[name, bytes] = module;
    auto known = std::find_if(recorded.begin(), recorded.end(), [&](const auto &r) { return r.first == module.first; });
    if (known == recorded.end()) {
      // A new board's modules: the budget file takes a line for each.
      lines.push_back(fmt::format("{}{} is new: {} {}; add the line \"{}{} {}\" to the budget file", prefix, name,
                                  bytes, unit, prefix, name, bytes));
    } else if (bytes > known->second) {
      lines.push_back(fmt::format("{}{} grew by {} bytes: {} {}, {} when the budget was set", prefix, name,
                                  bytes - known->second, bytes, files ? "bytes" : "loaded", known->second));
    }
  }
  return lines;
}

namespace {

// Brings the measured volume into the form grownModules compares. A module that could not be read
// comes through with 0 bytes and so never counts as grown.
FlashBudget::Recorded loadedSizes(const VolumeSize &v) {
  FlashBudget::Recorded sizes;
  for (const ModuleSize &m : v.modules) {
    sizes.emplace_back(m.name, m.sizes.loaded());
  }
  return sizes;
}

// The bytes of the modules the budget has no line for.
uint64_t newBytes(const FlashBudget::Recorded &now, const FlashBudget::Recorded &recorded) {
  uint64_t added = 0;
  for (const auto &module : now) {
    if (std::none_of(recorded.begin(), recorded.end(), [&](const auto &r) { return r.first == module.first; })) {
      added += module.second;
    }
  }
  return added;
}

}  // namespace

std::vector<std::string> checkFlashBudget(const VolumeSize &v, const FlashBudget &budget) {
  std::vector<std::string> failures;
  // The total alone decides: a module may outgrow its recorded size without a word as long as the
  // volume stays within the limit. The growth list below only explains an overrun.
  if (v.total.loaded() <= budget.limit) {
    return failures;
  }
  failures.push_back(fmt::format("flash budget exceeded: the volume loads {} bytes, the budget is {} ({} over)",
                                 v.total.loaded(), budget.limit, v.total.loaded() - budget.limit));
  const FlashBudget::Recorded now = loadedSizes(v);
  const std::vector<std::string> grown = grownModules(now, budget, false);
  failures.insert(failures.end(), grown.begin(), grown.end());
  // Over the limit though nothing is new or larger, so the limit itself has to be the cause.
  if (grown.empty()) {
    failures.push_back("no module grew beyond its recorded size: the budget was lowered below the volume");
  }
  // The suggested line makes room for the new modules only, not for growth of known ones. With a
  // limit of 50000 and one new module of 3000 bytes it reads \"budget 53000\".
  if (const uint64_t added = newBytes(now, budget.recorded); added != 0) {
    failures.push_back(
        fmt::format("with the new modules' lines added, raise the budget line to \"budget {}\"", budget.limit + added));
  }
  return failures;
}

// Rounds up to whole blocks and adds one more: 10000 bytes take 3 blocks, 12288, and the line
// becomes 16384. A length already on a block boundary still gains the spare block, so 8192 gives
// 12288.
uint64_t volumeLineFor(uint64_t fileBytes) {
  constexpr uint64_t Block = 4096;
  return (fileBytes + Block - 1) / Block * Block + Block;
}

std::vector<std::string> checkVolumeBudget(const VolumeBytes &file, const FlashBudget &budget) {
  std::vector<std::string> failures;
  // The volume line is optional, and without one there is nothing to hold the file to.
  if (!budget.volumeLimit || file.length <= *budget.volumeLimit) {
    return failures;
  }
  failures.push_back(fmt::format("flash budget exceeded: the volume file is {} bytes, its budget is {} ({} over)",
                                 file.length, *budget.volumeLimit, file.length - *budget.volumeLimit));
  FlashBudget::Recorded now;
  // Copied into the list type that grownModules takes; the sizes are those of the files in the
  // volume, not the loaded sizes of their ELF files.
  for (const auto &[name, bytes] : file.files) {
    now.emplace_back(name, bytes);
  }
  const std::vector<std::string> grown = grownModules(now, budget, true);
  failures.insert(failures.end(), grown.begin(), grown.end());
  if (grown.empty()) {
    failures.push_back("no file grew beyond its recorded size: the volume line was lowered below the volume");
  }
  failures.push_back(fmt::format("raise the volume line to \"volume {}\" (whole 4 KiB blocks, one of them room)",
                                 volumeLineFor(file.length)));
  return failures;
}

// The budget file is read before anything is measured, so a bad one returns 2 without a report.
// After that the command runs to its end: the report is printed first, then a message for each
// problem, each of them setting the status to 1.
int runSizeCommand(const std::string &volumeFile, const std::string &moduleDir, bool json,
                   const std::string &budgetFile) {
  std::optional<FlashBudget> budget;
  if (!budgetFile.empty()) {
    InputFile file = readInputFile(budgetFile, kLargestBudgetFile, "budget file");
    if (!file.bytes) {
      printMessage(fmt::format("cannot read flash budget {}: {}", budgetFile, file.error));
      return 2;
    }
    std::string text(file.bytes->begin(), file.bytes->end()), error;
    budget = parseFlashBudget(text, &error);
    if (!budget) {
      printMessage(fmt::format("{}: {}", budgetFile, error));
      return 2;
    }
  }
  // The modules are the volume's files; their section sizes come from their ELF files.
  VolumeBytes file = measureVolumeFile(volumeFile);
  std::vector<std::string> names;
  // Each file of the volume is looked up as a module, so one with no ELF file of its name in
  // moduleDir gives an error and exit status 1. If the volume could not be read the list is empty,
  // and the report still appears with a total of 0.
  for (const auto &[name, bytes] : file.files) {
    names.push_back(name);
  }
  VolumeSize v = measureVolume(names, moduleDir);
  Json j = sizeJson(v);
  j["volume"] = volumeBytesJson(file);
  printReport(json ? j.dump(2) + "\n" : sizeText(v) + volumeBytesText(file));
  int status = 0;
  if (!file.error.empty()) {
    printMessage(file.error);
    status = 1;
  }
  for (const ModuleSize &m : v.modules) {
    if (!m.error.empty()) {
      printMessage(host::printable(fmt::format("{}: {}", m.name, m.error)));
      status = 1;
    }
  }
  if (budget) {
    std::vector<std::string> failures = checkFlashBudget(v, *budget);
    // Without a readable volume there is no length to compare, and its error has already set the
    // status.
    if (file.error.empty()) {
      for (const std::string &failure : checkVolumeBudget(file, *budget)) {
        failures.push_back(failure);
      }
    }
    for (const std::string &failure : failures) {
      printMessage(failure);
      status = 1;
    }
  }
  return status;
}

}  // namespace peisim

// What each module of a firmware volume occupies, read from the section headers of its binary,
// and the flash budget the volume is held to.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/Modules.h"
#include "tools/peisim/reports/Report.h"
#include "tools/peisim/volume/VolumeReport.h"

namespace peisim {

// Bytes of the allocated sections, by kind. Nothing else of the file is loaded.
struct SectionSizes {
  uint64_t text = 0;     // executable sections
  uint64_t rodata = 0;   // .rodata*, .eh_frame*
  uint64_t data = 0;     // .data* (with .data.rel.ro)
  uint64_t bss = 0;      // zero-filled, no bytes in the file
  uint64_t dynamic = 0;  // what the loader needs: symbol and hash tables, relocations, .dynamic, GOT, notes
  uint64_t loaded() const { return text + rodata + data + bss + dynamic; }
  uint64_t code() const { return text + rodata + data; }  // what the module's own code and tables take
  SectionSizes &operator+=(const SectionSizes &o);
};

// The sizes of one 32-bit ELF file; an error text names what is wrong with it.
struct ElfSizes {
  std::optional<SectionSizes> sizes;
  std::string error;
};
ElfSizes readElfSizes(const std::vector<uint8_t> &file);

struct ModuleSize {
  std::string name;
  SectionSizes sizes;
  std::string error;  // the file is missing or unreadable; sizes are then 0
};
struct VolumeSize {
  std::vector<ModuleSize> modules;  // in volume order
  SectionSizes total;
  bool ok() const;
};
// The section sizes of the named modules' ELF files in moduleDir, in the order given.
VolumeSize measureVolume(const std::vector<std::string> &modules, const std::string &moduleDir);

std::string sizeText(const VolumeSize &v);
Json sizeJson(const VolumeSize &v);

// The budget file (tests/FlashBudget.txt): a line "budget N" (the modules' loaded bytes must stay
// within N), optionally a line "volume N" (the volume file's bytes must stay within N), lines
// "Module N", each module's loaded bytes when the budget was last set, and lines "file Module N",
// each FFS file's bytes (header included) then; '#' starts a comment.
struct FlashBudget {
  using Recorded = std::vector<std::pair<std::string, uint64_t>>;
  uint64_t limit = 0;
  std::optional<uint64_t> volumeLimit;
  Recorded recorded;  // loaded bytes by module
  Recorded files;     // FFS file bytes by module
};
std::optional<FlashBudget> parseFlashBudget(const std::string &text, std::string *error);
// Empty when the volume is within the budget; otherwise what is over, which modules grew and, with
// new modules, the lines to add and the budget line to write.
std::vector<std::string> checkFlashBudget(const VolumeSize &v, const FlashBudget &budget);

// One line per module larger than its recorded size, or not recorded at all (with the line to add).
// files: the FFS files' sizes against the budget's file lines; otherwise the loaded sizes against
// its module lines.
std::vector<std::string> grownModules(const FlashBudget::Recorded &now, const FlashBudget &budget, bool files);

// The volume line a volume file of this length takes: whole 4 KiB blocks, one of them room.
uint64_t volumeLineFor(uint64_t fileBytes);

// Empty when the volume file is within the budget's volume line (or there is none); otherwise what
// is over, which files grew, and the volume line to write.
std::vector<std::string> checkVolumeBudget(const VolumeBytes &file, const FlashBudget &budget);

// The size command on a volume file: its files, each module's section sizes (from its ELF file in
// moduleDir) and the volume's bytes (text or JSON); given a budget file, checks it. Exit status 0, 1
// for an unreadable or damaged volume or module file or a volume over budget, 2 for an unreadable
// budget file.
int runSizeCommand(const std::string &volumeFile, const std::string &moduleDir, bool json,
                   const std::string &budgetFile);

}  // namespace peisim

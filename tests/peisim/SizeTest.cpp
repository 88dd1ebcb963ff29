// peisim size: section sizes read from a module's section headers, the table it prints, and the
// flash budget check, which names the module that grew.
#include <elf.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "boards/ModuleFiles.h"
#include "tests/peisim/PeisimRun.h"
#include "tools/peisim/targets/Simulation.h"
#include "tools/peisim/volume/Size.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using peisim_run::jsonOf;
using peisim_run::Outcome;
using peisim_run::peisim;

// A 32-bit IA-32 ELF file with the given sections (after the null section and the name table).
struct Section {
  const char *name;
  // The size is written to the section header alone, with no bytes behind it, so .debug_info can
  // claim 5000 bytes in a file of a few hundred.
  uint32_t type, flags, size;
};
// Lays the file out as ELF header, name table, then section headers, with no padding between them.
// The header table holds a null entry first, the given sections from index 1, and the name table's
// own entry last, so sections[i] is header i + 1. There are no program headers, and sh_offset of
// the given sections stays 0.
std::vector<uint8_t> elfWith(const std::vector<Section> &sections) {
  // The name table opens with an empty name, so the null header's sh_name of 0 resolves to an
  // empty string.
  std::string names(1, '\0');
  std::vector<uint32_t> nameAt;
  for (const Section &s : sections) {
    // The offset is taken before the name is appended: with .text alone it is 1, and .shstrtab
    // then starts at 7.
    nameAt.push_back(static_cast<uint32_t>(names.size()));
    names += s.name;
    names += '\0';
  }
  const uint32_t namesAt = static_cast<uint32_t>(names.size());
  names += ".shstrtab";
  names += '\0';
  Elf32_Ehdr eh{};
  std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
  eh.e_ident[EI_CLASS] = ELFCLASS32;
  eh.e_ident[EI_DATA] = ELFDATA2LSB;
  eh.e_type = ET_DYN;
  eh.e_machine = EM_386;
  eh.e_shentsize = sizeof(Elf32_Shdr);
  // The two extra headers are the null one and the name table. The name table is pushed last, so
  // its index is the count less one: one section gives 3 headers and index 2.
  eh.e_shnum = static_cast<uint16_t>(sections.size() + 2);
  eh.e_shstrndx = static_cast<uint16_t>(sections.size() + 1);
  // The header table follows the names directly, so its offset need not be a multiple of four. For
  // the single .text section it is 52 + 17 = 69.
  eh.e_shoff = static_cast<uint32_t>(sizeof eh + names.size());
  // Starts with one zeroed header, the null section that index 0 must hold.
  std::vector<Elf32_Shdr> headers(1);
  for (size_t i = 0; i < sections.size(); ++i) {
    Elf32_Shdr h{};
    h.sh_name = nameAt[i];
    h.sh_type = sections[i].type;
    h.sh_flags = sections[i].flags;
    h.sh_size = sections[i].size;
    headers.push_back(h);
  }
  Elf32_Shdr table{};
  table.sh_name = namesAt;
  table.sh_type = SHT_STRTAB;
  table.sh_offset = sizeof eh;
  table.sh_size = static_cast<uint32_t>(names.size());
  headers.push_back(table);
  std::vector<uint8_t> file(sizeof eh + names.size() + headers.size() * sizeof(Elf32_Shdr));
  std::memcpy(file.data(), &eh, sizeof eh);
  std::memcpy(file.data() + sizeof eh, names.data(), names.size());
  std::memcpy(file.data() + eh.e_shoff, headers.data(), headers.size() * sizeof(Elf32_Shdr));
  return file;
}

TEST(ElfSizes, EveryAllocatedSectionCountsOnceUnderItsKindAndNothingElseCounts) {
  constexpr uint32_t A = SHF_ALLOC, AX = SHF_ALLOC | SHF_EXECINSTR, AW = SHF_ALLOC | SHF_WRITE;
  std::vector<uint8_t> file = elfWith({
      {".note.gnu.build-id", SHT_NOTE, A, 36},
      {".gnu.hash", SHT_GNU_HASH, A, 40},
      {".dynsym", SHT_DYNSYM, A, 48},
      {".dynstr", SHT_STRTAB, A, 30},
      {".rel.dyn", SHT_REL, A, 16},
      {".text", SHT_PROGBITS, AX, 1000},
      {".plt", SHT_PROGBITS, AX, 16},
      {".rodata", SHT_PROGBITS, A, 200},
      {".rodata.str1.1", SHT_PROGBITS, A, 7},
      {".eh_frame", SHT_PROGBITS, A, 4},
      {".data.rel.ro", SHT_PROGBITS, AW, 60},
      {".dynamic", SHT_DYNAMIC, AW, 112},
      {".got.plt", SHT_PROGBITS, AW, 12},
      {".data", SHT_PROGBITS, AW, 8},
      {".bss", SHT_NOBITS, AW, 4},
      {".comment", SHT_PROGBITS, 0, 39},
      {".debug_info", SHT_PROGBITS, 0, 5000},
  });
  peisim::ElfSizes e = peisim::readElfSizes(file);
  ASSERT_TRUE(e.sizes) << e.error;
  // .text 1000 and .plt 16.
  EXPECT_EQ(e.sizes->text, 1016u);
  // .rodata 200, .rodata.str1.1 7 and .eh_frame 4.
  EXPECT_EQ(e.sizes->rodata, 211u);
  // .data.rel.ro 60 and .data 8; the writable .dynamic and .got.plt are not in this sum.
  EXPECT_EQ(e.sizes->data, 68u);
  EXPECT_EQ(e.sizes->bss, 4u);
  // The build id note, hash, symbol, string and relocation tables, .dynamic and .got.plt, 294
  // bytes in all.
  EXPECT_EQ(e.sizes->dynamic, 36u + 40 + 48 + 30 + 16 + 112 + 12);
  // The loaded size takes in all five kinds, here 1593 bytes; code() leaves out .bss and the
  // linking tables and gives 1295.
  EXPECT_EQ(e.sizes->loaded(), 1016u + 211 + 68 + 4 + 294);
  EXPECT_EQ(e.sizes->code(), 1016u + 211 + 68);
}

TEST(ElfSizes, AMalformedFileIsRefusedWithWhatIsWrong) {
  // One section makes the smallest useful file: headers 0 to 2, names of 17 bytes, 189 bytes in
  // total. The damages below depend on this shape: index 9 is past the last header, and dropping
  // one byte cuts into header 2.
  std::vector<uint8_t> good = elfWith({{".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 10}});
  struct Case {
    const char *name;
    // Changes the copy in place; it may also shrink it, as Empty and HeadersCutOff do.
    std::function<void(std::vector<uint8_t> &)> damage;
    const char *error;
  };
  const Case cases[] = {
      {"Empty", [](std::vector<uint8_t> &f) { f.clear(); }, "not an ELF file"},
      {"BadMagic", [](std::vector<uint8_t> &f) { f[1] = 'X'; }, "not an ELF file"},
      {"SixtyFourBit", [](std::vector<uint8_t> &f) { f[EI_CLASS] = ELFCLASS64; }, "not a 32-bit IA-32 ELF file"},
      {"NameTableIndexOutOfRange",
       [](std::vector<uint8_t> &f) { reinterpret_cast<Elf32_Ehdr *>(f.data())->e_shstrndx = 9; },
       "no usable section header table"},
      {"HeadersCutOff", [](std::vector<uint8_t> &f) { f.pop_back(); }, "section header 2 lies outside the file"},
      {"ProgramHeadersPastTheEnd",
       [](std::vector<uint8_t> &f) {
         Elf32_Ehdr eh;
         std::memcpy(&eh, f.data(), sizeof eh);
         eh.e_phnum = 2;
         eh.e_phentsize = sizeof(Elf32_Phdr);
         // The first program header starts half its size before the end of the file: at 189 - 16 =
         // 173 it would run to 205, so its start is inside and its end is not.
         eh.e_phoff = static_cast<uint32_t>(f.size() - sizeof(Elf32_Phdr) / 2);
         std::memcpy(f.data(), &eh, sizeof eh);
       },
       "program header 0 lies outside the file"},
      {"NameOutsideTheTable",
       [](std::vector<uint8_t> &f) {
         // The table need not be aligned in the vector: the header is copied out and back.
         Elf32_Ehdr eh;
         std::memcpy(&eh, f.data(), sizeof eh);
         Elf32_Shdr second;
         // Skips the null header to reach header 1, the .text section.
         uint8_t *at = f.data() + eh.e_shoff + sizeof(Elf32_Shdr);
         std::memcpy(&second, at, sizeof second);
         // The name table is 17 bytes long, so 500 lies well past it, while the header itself
         // stays within the file.
         second.sh_name = 500;
         std::memcpy(at, &second, sizeof second);
       },
       "a section name lies outside the name table"},
  };
  for (const Case &c : cases) {
    // A fresh copy for each case, so that one damage does not hide or cause the error of the next.
    std::vector<uint8_t> file = good;
    c.damage(file);
    peisim::ElfSizes e = peisim::readElfSizes(file);
    EXPECT_FALSE(e.sizes) << c.name;
    // The whole message is compared, so a file refused for a different reason than the one planted
    // fails the test.
    EXPECT_EQ(e.error, c.error) << c.name;
  }
}

// The built-in volume's sizes as peisim reports them in JSON.
Json volumeSizes() {
  return jsonOf("size");
}

// Reads the module files again with readElfSizes and compares them with the JSON, so the report is
// checked against the files and not against recorded numbers that would age with each change to a
// module.
TEST(PeisimSize, ListsEveryModuleOfTheVolumeInOrderWithTheFiguresOfItsFile) {
  Json j = volumeSizes();
  // The modules are the volume's files, in the volume's order: the board list's.
  std::vector<std::string> volume;
  for (uint32_t p = 0; p < FirmwareVolumeCount(); ++p) {
    volume.push_back(FirmwareVolumeModule(p));
  }
  // The sizes must agree before the loop below indexes both lists by the same position.
  ASSERT_EQ(j["modules"].size(), volume.size());
  peisim::SectionSizes sum;
  for (size_t i = 0; i < volume.size(); ++i) {
    const Json &m = j["modules"][i];
    EXPECT_EQ(m["name"], volume[i]);
    EXPECT_TRUE(m["error"].is_null());
    std::ifstream file(fs::path(PEI_MODULE_DIR) / (volume[i] + ".so"), std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    peisim::ElfSizes e = peisim::readElfSizes(bytes);
    ASSERT_TRUE(e.sizes) << volume[i];
    EXPECT_EQ(m["text"], e.sizes->text);
    EXPECT_EQ(m["rodata"], e.sizes->rodata);
    EXPECT_EQ(m["data"], e.sizes->data);
    EXPECT_EQ(m["bss"], e.sizes->bss);
    EXPECT_EQ(m["loaded"], e.sizes->loaded());
    // Rules out the case where the report and the reader agree on nothing but zeros.
    EXPECT_GT(e.sizes->text, 0u);
    // Accumulates what the total line must state, both in the JSON and in the text.
    sum += *e.sizes;
  }
  EXPECT_EQ(j["total"]["loaded"], sum.loaded());
  EXPECT_EQ(j["total"]["text"], sum.text);

  Outcome text = peisim("size");
  ASSERT_EQ(text.exit, 0) << text.err;
  EXPECT_NE(text.out.find("SkuConfigStore "), std::string::npos);
  EXPECT_NE(text.out.find(std::to_string(volume.size()) + " modules: " + std::to_string(sum.loaded()) +
                          " bytes loaded, " + std::to_string(sum.code()) + " of them .text + .rodata + .data"),
            std::string::npos)
      << text.out;
}

// A directory without modules must lead to an error that names the module and the path tried, and
// to exit status 1, not to a table of zeros.
TEST(PeisimSize, AMissingModuleIsNamedAndFails) {
  Outcome r = peisim("size --module-dir /nonexistent");
  EXPECT_EQ(r.exit, 1);
  EXPECT_NE(r.err.find("SkuConfigStore: cannot open /nonexistent/SkuConfigStore.so"), std::string::npos) << r.err;
}

// Takes the real sizes from peisim size once per test, then lets check() write budget files that
// differ from them in one chosen respect. The tests therefore keep working when a module changes
// size.
class FlashBudgetCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    Json j = volumeSizes();
    total_ = j["total"]["loaded"].get<uint64_t>();
    // Two figures are kept per module: the loaded size from the ELF file, and below the size of
    // its file in the volume. The budget file records them on separate lines.
    for (const Json &m : j["modules"]) {
      loaded_.emplace_back(m["name"].get<std::string>(), m["loaded"].get<uint64_t>());
    }
    for (const Json &f : j["volume"]["files"]) {
      files_.emplace_back(f["name"].get<std::string>(), f["bytes"].get<uint64_t>());
    }
  }
  // Runs the check with a budget file: the limit, each module's recorded loaded size and file size
  // (the real ones less the given shortfall for the named module, and without the module left
  // out), and the volume line when one is given.
  Outcome check(uint64_t limit, const std::string &grown = "", uint64_t by = 0, const std::string &omitted = "",
                std::optional<uint64_t> volume = std::nullopt) {
    // The process id keeps test processes that run side by side from overwriting each other's
    // budget file. Calls within one process reuse the name, since each call removes its file.
    path_ = fs::temp_directory_path() / ("flash-budget-" + std::to_string(getpid()) + ".txt");
    std::ofstream f(path_);
    f << "# written by the test\nbudget " << limit << "\n";
    if (volume) {
      f << "volume " << *volume << "\n";
    }
    for (const auto &[name, bytes] : loaded_) {
      if (name != omitted) {
        // A lower recorded size is what makes an unchanged module look grown. The shortfall must
        // not exceed the module's size, as the subtraction is unsigned. An empty name matches no
        // module, so the shortfall then has no effect.
        f << name << " " << (name == grown ? bytes - by : bytes) << "\n";
      }
    }
    for (const auto &[name, bytes] : files_) {
      if (name != omitted) {
        f << "file " << name << " " << (name == grown ? bytes - by : bytes) << "\n";
      }
    }
    // Closed before the run, so that buffered lines have reached the file when peisim reads it.
    f.close();
    Outcome r = peisim("size --budget " + path_.string());
    fs::remove(path_);
    return r;
  }
  uint64_t bytesOf(const std::vector<std::pair<std::string, uint64_t>> &sizes, const std::string &module) const {
    for (const auto &[name, bytes] : sizes) {
      if (name == module) {
        return bytes;
      }
    }
    // An unknown module fails the test here, but the test goes on with 0.
    ADD_FAILURE() << module;
    return 0;
  }
  uint64_t total_ = 0;
  std::vector<std::pair<std::string, uint64_t>> loaded_, files_;
  fs::path path_;
};

TEST_F(FlashBudgetCheck, AVolumeAtTheBudgetPasses) {
  // The limit is inclusive: a volume of exactly the budgeted size is not over it.
  EXPECT_EQ(check(total_).exit, 0);
}

TEST_F(FlashBudgetCheck, AVolumeOverTheBudgetFailsAndNamesTheModuleThatGrew) {
  // The limit is one byte short, and one module is recorded 100 bytes below its real size. The
  // message must give the excess of 1 and the growth of 100 as separate figures, and must not name
  // a module recorded at its real size.
  Outcome r = check(total_ - 1, "HarrowfieldChipsetHooks", 100);
  EXPECT_EQ(r.exit, 1);
  EXPECT_NE(r.err.find("flash budget exceeded: the volume loads " + std::to_string(total_) + " bytes, the budget is " +
                       std::to_string(total_ - 1) + " (1 over)"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("HarrowfieldChipsetHooks grew by 100 bytes"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("SkuConfigStore grew"), std::string::npos) << r.err;
}

TEST_F(FlashBudgetCheck, AModuleTheBudgetDoesNotKnowIsNamedAsNew) {
  // Leaving SkuSelector out of the budget file makes it new to the check, while the one-byte-short
  // limit makes the check fail.
  Outcome r = check(total_ - 1, "", 0, "SkuSelector");
  EXPECT_EQ(r.exit, 1);
  const uint64_t selector = bytesOf(loaded_, "SkuSelector");
  const std::string line = "SkuSelector " + std::to_string(selector);
  EXPECT_NE(r.err.find("SkuSelector is new: " + std::to_string(selector) + " bytes loaded; add the line \"" + line +
                       "\" to the budget file"),
            std::string::npos)
      << r.err;
  // The limit proposed is the old one plus the new module's loaded size: with a limit of 9999 and
  // a module of 300 bytes it is 10299.
  EXPECT_NE(r.err.find("raise the budget line to \"budget " + std::to_string(total_ - 1 + selector) + "\""),
            std::string::npos)
      << r.err;
}

TEST_F(FlashBudgetCheck, ABudgetLoweredBelowAnUnchangedVolumeSaysSo) {
  // Every module is recorded at its real size, so there is none to blame and the message must say
  // that.
  Outcome r = check(total_ - 1);
  EXPECT_EQ(r.exit, 1);
  EXPECT_NE(r.err.find("no module grew beyond its recorded size"), std::string::npos) << r.err;
}

TEST_F(FlashBudgetCheck, TheVolumeLineHoldsTheVolumeFileAndALoweredOneFailsNamingWhatGrew) {
  const uint64_t volume = fs::file_size(PEI_VOLUME_PATH);
  struct Case {
    const char *name;
    uint64_t limit;
    const char *grown;
    int exit;
    std::vector<std::string> messages;
  };
  // The volume line limits the size of the volume file, which is a separate limit from the loaded
  // bytes of the budget line.
  const std::string over = "flash budget exceeded: the volume file is " + std::to_string(volume) +
                           " bytes, its budget is " + std::to_string(volume - 1) + " (1 over)";
  // The proposed line leaves one more block of 4096 above the file's size, in step with the
  // volumeLineFor checks of FlashBudgetFile below, where 40960 becomes 45056.
  const std::string raise = "raise the volume line to \"volume " + std::to_string(volume + 4096) + "\"";
  const uint64_t selector = bytesOf(files_, "SkuSelector");
  const Case cases[] = {
      {"AtTheVolume", volume, "", 0, {}},
      {"Lowered", volume - 1, "", 1, {over, "no file grew beyond its recorded size", raise}},
      {"FileGrew",
       volume - 1,
       "SkuSelector",
       1,
       {over,
        fmt::format("file SkuSelector grew by 50 bytes: {} bytes, {} when the budget was set", selector, selector - 50),
        raise}},
      {"FileNew",
       volume - 1,
       "",
       1,
       {over, fmt::format("file SkuSelector is new: {0} bytes; add the line \"file SkuSelector {0}\"", selector),
        raise}},
  };
  for (const Case &c : cases) {
    // The name is compared as a string, not as a pointer. Leaving out SkuSelector drops both of
    // its lines, and the load limit gets room for its loaded size, so the volume line is the limit
    // under test. In the other cases the load limit is the exact total, which passes.
    Outcome r = c.name == std::string("FileNew")
                    ? check(total_ + bytesOf(loaded_, "SkuSelector"), "", 0, "SkuSelector", c.limit)
                    : check(total_, c.grown, 50, "", c.limit);
    EXPECT_EQ(r.exit, c.exit) << c.name << "\n" << r.err;
    for (const std::string &m : c.messages) {
      // The search includes the program's prefix, so each expected message must begin its own
      // report and not merely occur inside another.
      EXPECT_NE(r.err.find("peisim: " + m), std::string::npos) << c.name << "\n" << r.err;
    }
    if (c.messages.empty()) {
      // A passing check prints nothing to the error stream.
      EXPECT_EQ(r.err, "") << c.name;
    }
  }
}

// Compares the report with the volume file and with the separate FFS files in the ffs directory
// beside it.
TEST(PeisimSize, ReportsTheVolumeFileAndEachFfsFileInVolumeOrder) {
  Json j = volumeSizes()["volume"];
  EXPECT_TRUE(fs::equivalent(j["path"].get<std::string>(), PEI_VOLUME_PATH)) << j["path"];
  EXPECT_TRUE(j["error"].is_null());
  const uint64_t bytes = fs::file_size(PEI_VOLUME_PATH);
  EXPECT_EQ(j["bytes"], bytes);
  ASSERT_EQ(j["files"].size(), ModuleFileCount);
  uint64_t sum = 0;
  std::string lines;
  size_t width = 0;  // of the widest module name: the column of the file table
  for (uint32_t i = 0; i < ModuleFileCount; ++i) {
    const std::string module = ModuleFileAt(i).Module;
    const uint64_t ffs = fs::file_size(fs::path(PEI_VOLUME_PATH).parent_path() / "ffs" / (module + ".ffs"));
    EXPECT_EQ(j["files"][i]["name"], module);
    EXPECT_EQ(j["files"][i]["bytes"], ffs) << module;
    sum += ffs;
    width = std::max(width, module.size());
  }
  const uint64_t used = j["used"].get<uint64_t>();
  // The used bytes cover more than the files themselves, so their sum is only a lower bound; the
  // strict upper bound below asks for some free space.
  EXPECT_GE(used, sum);
  EXPECT_LT(used, bytes);

  Outcome text = peisim("size");
  ASSERT_EQ(text.exit, 0) << text.err;
  // SkuConfigStore has 14 characters and is padded to the widest name: a width of 24 gives 10
  // spaces, then two more, then the size right-aligned in 7 columns. The newlines at both ends pin
  // the whole line.
  EXPECT_NE(text.out.find(fmt::format("\nSkuConfigStore{}  {:>7}\n", std::string(width - 14, ' '),
                                      j["files"][0]["bytes"].get<uint64_t>())),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find(fmt::format("volume {}: {} bytes, {} of them used by {} files, {} free\n",
                                      j["path"].get<std::string>(), bytes, used, ModuleFileCount, bytes - used)),
            std::string::npos)
      << text.out;

  Outcome missing = peisim("size --fv /nonexistent/BoardConfig.fv");
  EXPECT_EQ(missing.exit, 1);
  EXPECT_EQ(missing.err,
            "peisim: cannot read firmware volume /nonexistent/BoardConfig.fv: No such file or directory\n");
}

TEST(FlashBudgetFile, AMalformedBudgetFileIsRefused) {
  // In turn: no budget line, a budget without a number, one with two numbers, a size that is no
  // number ahead of a good budget line, and file lines with no name, no size and one number too
  // many.
  for (const char *text : {"# nothing\n", "budget\n", "budget 10 20\n", "SkuConfigStore x\nbudget 5\n",
                           "budget 5\nfile\n", "budget 5\nfile SkuSelector\n", "budget 5\nfile SkuSelector 1 2\n"}) {
    std::string error;
    EXPECT_FALSE(peisim::parseFlashBudget(text, &error)) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
  std::string error;
  // A good file may hold comments after a value, blank lines and hex numbers: 0x20 is read as 32.
  // SkuConfigStore stands once as a loaded size and once as a file size, and the two must not
  // overwrite each other.
  auto budget = peisim::parseFlashBudget(
      "budget 123 # bytes\n\nSkuConfigStore 45\nvolume 4096\nfile SkuConfigStore 40  # the store\nfile SkuSelector "
      "0x20\n",
      &error);
  ASSERT_TRUE(budget) << error;
  EXPECT_EQ(budget->limit, 123u);
  EXPECT_EQ(budget->volumeLimit, 4096u);
  EXPECT_EQ(budget->recorded, (peisim::FlashBudget::Recorded{{"SkuConfigStore", 45}}));
  EXPECT_EQ(budget->files, (peisim::FlashBudget::Recorded{{"SkuConfigStore", 40}, {"SkuSelector", 32}}));
  // The last argument selects the file records: 40 equals its record and is not mentioned, 33
  // against 32 has grown by 1, and New has no record.
  EXPECT_EQ(peisim::grownModules({{"SkuConfigStore", 40}, {"SkuSelector", 33}, {"New", 8}}, *budget, true),
            (std::vector<std::string>{"file SkuSelector grew by 1 bytes: 33 bytes, 32 when the budget was set",
                                      "file New is new: 8 bytes; add the line \"file New 8\" to the budget file"}));
  // The size is rounded up to a multiple of 4096 and one further 4096 is added: 40960 is already a
  // multiple and gives 45056, while 40961 rounds up to 45056 and gives 49152.
  EXPECT_EQ(peisim::volumeLineFor(40960), 45056u);
  EXPECT_EQ(peisim::volumeLineFor(40961), 49152u);
}

}  // namespace

// Every module the build produced is a 32-bit IA-32 shared object that needs nothing from outside
// and exports exactly its entry point and the processor binding.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tools/elf/ElfFile.h"

namespace {

// When error is set the three sets are empty and say nothing about the module, so error has to be
// checked first.
struct DynamicSymbols {
  std::set<std::string> exported;
  std::set<std::string> undefined;
  std::set<std::string> initialisers;  // sections that need start-up code a PEI module never gets
  std::string error;
};

DynamicSymbols readDynamicSymbols(const std::string &path) {
  DynamicSymbols out;
  std::ifstream file(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const std::optional<elf::ElfFile> elf = elf::ElfFile::read(std::move(bytes), &out.error);
  if (!elf) {
    return out;
  }
  if (elf->header().e_type != ET_DYN) {
    out.error = "not a shared object";
    return out;
  }
  const std::vector<elf::Section> &sections = elf->sections();
  for (const elf::Section &section : sections) {
    if (section.name == ".init_array" || section.name == ".ctors" || section.name == ".init" ||
        section.name == ".preinit_array") {
      out.initialisers.insert(section.name);
    }
    if (section.header.sh_type != SHT_DYNSYM || section.header.sh_link >= sections.size()) {
      continue;
    }
    const Elf32_Shdr &strtab = sections[section.header.sh_link].header;
    for (uint32_t at = section.header.sh_offset + sizeof(Elf32_Sym);
         at + sizeof(Elf32_Sym) <= section.header.sh_offset + section.header.sh_size; at += sizeof(Elf32_Sym)) {
      const Elf32_Sym sym = elf->at<Elf32_Sym>(at).value_or(Elf32_Sym{});
      const std::string name =
          sym.st_name < strtab.sh_size
              ? std::string(reinterpret_cast<const char *>(elf->bytes().data() + strtab.sh_offset + sym.st_name))
              : "";
      const int bind = ELF32_ST_BIND(sym.st_info);
      const int type = ELF32_ST_TYPE(sym.st_info);
      if (sym.st_shndx == SHN_UNDEF) {
        out.undefined.insert(name);
      } else if ((bind == STB_GLOBAL || bind == STB_WEAK) && type != STT_SECTION) {
        out.exported.insert(name);
      }
    }
  }
  return out;
}

std::vector<std::string> expectedModules() {
  std::vector<std::string> names;
  std::stringstream list(PEI_MODULE_NAMES);
  std::string name;
  while (std::getline(list, name, ',')) {
    names.push_back(name);
  }
  return names;
}

// The directory is scanned rather than the list of names, so a stray shared object must meet the
// same rules as a listed module.
TEST(ModuleBinaries, EveryBuiltModuleIsSelfContainedNeedsNoStartUpCodeAndExportsOnlyItsTwoSymbols) {
  std::set<std::string> onDisk;
  for (const auto &entry : std::filesystem::directory_iterator(PEI_MODULE_DIR)) {
    if (entry.path().extension() == ".so") {
      onDisk.insert(entry.path().stem().string());
      DynamicSymbols symbols = readDynamicSymbols(entry.path().string());
      SCOPED_TRACE(entry.path().string());
      // A file that could not be read as a module ends the test here, because its empty sets would
      // make the next two checks pass.
      ASSERT_EQ(symbols.error, "");
      EXPECT_EQ(symbols.undefined, std::set<std::string>{});
      EXPECT_EQ(symbols.initialisers, std::set<std::string>{});
      EXPECT_EQ(symbols.exported, (std::set<std::string>{"_ModuleEntryPoint", "HostBindCpu"}));
    }
  }
  // The scan above would pass on an empty directory, so each name the build promised must also
  // have been seen.
  for (const std::string &name : expectedModules()) {
    EXPECT_TRUE(onDisk.count(name)) << name << ".so was not built";
  }
}

// Module code is 32-bit and is called directly by the tests, which requires the test program to
// have 4-byte pointers as well.
TEST(ModuleBinaries, HostSideIsIa32Too) {
  EXPECT_EQ(sizeof(void *), 4u);
}

}  // namespace

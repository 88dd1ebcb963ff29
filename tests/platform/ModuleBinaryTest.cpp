// Every module the build produced is a 32-bit IA-32 shared object that needs nothing from outside
// and exports exactly its entry point and the processor binding.
#include <elf.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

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
  std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (bytes.size() < sizeof(Elf32_Ehdr)) {
    out.error = "too short for an ELF header";
    return out;
  }
  auto *eh = reinterpret_cast<const Elf32_Ehdr *>(bytes.data());
  // The class and machine are verified before any table is read, because the casts below use the
  // 32-bit ELF structures.
  if (std::string(reinterpret_cast<const char *>(eh->e_ident), 4) != ELFMAG || eh->e_ident[EI_CLASS] != ELFCLASS32 ||
      eh->e_machine != EM_386 || eh->e_type != ET_DYN) {
    out.error = "not a 32-bit IA-32 shared object";
    return out;
  }
  auto *sections = reinterpret_cast<const Elf32_Shdr *>(bytes.data() + eh->e_shoff);
  const char *names = bytes.data() + sections[eh->e_shstrndx].sh_offset;
  for (int i = 0; i < eh->e_shnum; ++i) {
    std::string section = names + sections[i].sh_name;
    if (section == ".init_array" || section == ".ctors" || section == ".init" || section == ".preinit_array") {
      out.initialisers.insert(section);
    }
    if (sections[i].sh_type != SHT_DYNSYM) {
      continue;
    }
    // For a symbol table, sh_link is the index of the string table that holds its names.
    const Elf32_Shdr &strtab = sections[sections[i].sh_link];
    auto *syms = reinterpret_cast<const Elf32_Sym *>(bytes.data() + sections[i].sh_offset);
    size_t count = sections[i].sh_size / sizeof(Elf32_Sym);
    // Entry 0 of an ELF symbol table is the reserved null symbol; counting it would put an empty
    // name among the undefined ones.
    for (size_t s = 1; s < count; ++s) {
      std::string name = bytes.data() + strtab.sh_offset + syms[s].st_name;
      int bind = ELF32_ST_BIND(syms[s].st_info);
      int type = ELF32_ST_TYPE(syms[s].st_info);
      if (syms[s].st_shndx == SHN_UNDEF) {
        out.undefined.insert(name);
      } else if ((bind == STB_GLOBAL || bind == STB_WEAK) && type != STT_SECTION) {
        // Weak symbols count as exports too, since they are visible to a loader just like global
        // ones. Local symbols are left out of both sets.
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

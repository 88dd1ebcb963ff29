// The tools' ELF reader (tools/elf) on a module's shared object and on damaged copies of it: what
// it refuses and why, what it reads of the segments, and the function it names at an address.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tools/elf/ElfFile.h"
#include "tools/files/Files.h"

namespace {

using Bytes = std::vector<uint8_t>;

const Bytes &module() {
  static const Bytes bytes =
      files::readInputFile(std::string(PEI_MODULE_DIR) + "/SkuConfigStore.so", 1 << 24, "module").bytes.value();
  return bytes;
}

template <typename T>
T get(const Bytes &b, size_t at) {
  T v;
  std::memcpy(&v, b.data() + at, sizeof v);
  return v;
}
template <typename T>
void put(Bytes &b, size_t at, const T &v) {
  std::memcpy(b.data() + at, &v, sizeof v);
}

Elf32_Ehdr headerOf(const Bytes &b) {
  return get<Elf32_Ehdr>(b, 0);
}
Elf32_Shdr sectionOf(const Bytes &b, uint32_t i) {
  return get<Elf32_Shdr>(b, headerOf(b).e_shoff + i * sizeof(Elf32_Shdr));
}
// The index of the first section of this type, read without the reader.
uint32_t sectionOfType(const Bytes &b, uint32_t type) {
  for (uint32_t i = 0; i < headerOf(b).e_shnum; ++i) {
    if (sectionOf(b, i).sh_type == type) {
      return i;
    }
  }
  return 0;
}
void setSection(Bytes &b, uint32_t i, const std::function<void(Elf32_Shdr &)> &change) {
  Elf32_Shdr s = sectionOf(b, i);
  change(s);
  put(b, headerOf(b).e_shoff + i * sizeof s, s);
}
void setHeader(Bytes &b, const std::function<void(Elf32_Ehdr &)> &change) {
  Elf32_Ehdr h = headerOf(b);
  change(h);
  put(b, 0, h);
}

// The value of a symbol of the dynamic symbol table, read without the reader; 0 when missing.
uint32_t exported(const Bytes &b, const std::string &name) {
  const uint32_t dynsym = sectionOfType(b, SHT_DYNSYM);
  const Elf32_Shdr s = sectionOf(b, dynsym), strings = sectionOf(b, s.sh_link);
  for (uint32_t at = 0; at < s.sh_size; at += sizeof(Elf32_Sym)) {
    const auto sym = get<Elf32_Sym>(b, s.sh_offset + at);
    if (name == reinterpret_cast<const char *>(b.data() + strings.sh_offset + sym.st_name)) {
      return sym.st_value;
    }
  }
  return 0;
}

std::optional<elf::ElfFile> read(Bytes b, std::string *error) {
  return elf::ElfFile::read(std::move(b), error);
}

struct Refusal {
  std::string name;
  std::function<void(Bytes &)> damage;
  std::string error;
};

// gtest prints a parameter byte by byte otherwise.
void PrintTo(const Refusal &r, std::ostream *out) {
  *out << r.name;
}

std::vector<Refusal> refusals() {
  return {
      {"Empty", [](Bytes &b) { b.clear(); }, "not an ELF file"},
      {"ShorterThanItsHeader", [](Bytes &b) { b.resize(sizeof(Elf32_Ehdr) - 1); }, "not an ELF file"},
      {"NoMagic", [](Bytes &b) { b[1] = 'e'; }, "not an ELF file"},
      {"SixtyFourBit", [](Bytes &b) { b[EI_CLASS] = ELFCLASS64; }, "not a 32-bit IA-32 ELF file"},
      {"BigEndian", [](Bytes &b) { b[EI_DATA] = ELFDATA2MSB; }, "not a 32-bit IA-32 ELF file"},
      {"AnotherMachine", [](Bytes &b) { setHeader(b, [](Elf32_Ehdr &h) { h.e_machine = EM_X86_64; }); },
       "not a 32-bit IA-32 ELF file"},
      {"ProgramHeaderEntrySize", [](Bytes &b) { setHeader(b, [](Elf32_Ehdr &h) { h.e_phentsize = 31; }); },
       "no usable program header table"},
      {"ProgramHeaderOutside", [](Bytes &b) { setHeader(b, [&](Elf32_Ehdr &h) { h.e_phoff = 0xFFFFFFF0; }); },
       "program header 0 lies outside the file"},
      {"SectionHeaderEntrySize", [](Bytes &b) { setHeader(b, [](Elf32_Ehdr &h) { h.e_shentsize = 39; }); },
       "no usable section header table"},
      {"NoSections", [](Bytes &b) { setHeader(b, [](Elf32_Ehdr &h) { h.e_shnum = 0; }); },
       "no usable section header table"},
      {"NameTableIndexBeyond", [](Bytes &b) { setHeader(b, [](Elf32_Ehdr &h) { h.e_shstrndx = h.e_shnum; }); },
       "no usable section header table"},
      {"LastSectionHeaderCut", [](Bytes &b) { b.resize(headerOf(b).e_shoff + headerOf(b).e_shnum * 40 - 1); },
       "lies outside the file"},
      {"SectionNamesOutside",
       [](Bytes &b) { setSection(b, headerOf(b).e_shstrndx, [](Elf32_Shdr &s) { s.sh_offset = 0xFFFFFF00; }); },
       "section names lie outside the file"},
      {"ANameOutsideTheNameTable", [](Bytes &b) { setSection(b, 1, [](Elf32_Shdr &s) { s.sh_name = 0xFFFF; }); },
       "a section name lies outside the name table"},
  };
}

class ElfRefusal : public testing::TestWithParam<Refusal> {};

TEST_P(ElfRefusal, SaysWhatIsWrongAndGivesNothing) {
  Bytes b = module();
  GetParam().damage(b);
  std::string error;
  EXPECT_FALSE(read(b, &error).has_value());
  EXPECT_NE(error.find(GetParam().error), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(Damaged, ElfRefusal, testing::ValuesIn(refusals()),
                         [](const auto &info) { return info.param.name; });

TEST(ElfFile, ReadsTheHeadersAndNamesEverySection) {
  std::string error;
  const auto f = read(module(), &error);
  ASSERT_TRUE(f) << error;
  EXPECT_EQ(f->header().e_machine, EM_386);
  EXPECT_EQ(f->programHeaders().size(), headerOf(module()).e_phnum);
  ASSERT_EQ(f->sections().size(), headerOf(module()).e_shnum);
  const uint32_t dynsym = sectionOfType(module(), SHT_DYNSYM);
  EXPECT_EQ(f->sections()[dynsym].name, ".dynsym");
  EXPECT_EQ(f->sections()[dynsym].header.sh_offset, sectionOf(module(), dynsym).sh_offset);
}

TEST(ElfFile, ARecordAtAnOffsetOnlyWhenItLiesWhollyInTheFile) {
  std::string error;
  const auto f = read(module(), &error);
  ASSERT_TRUE(f);
  const uint64_t size = module().size();
  EXPECT_EQ(f->at<uint32_t>(0), get<uint32_t>(module(), 0));
  EXPECT_TRUE(f->at<uint32_t>(size - 4));
  EXPECT_FALSE(f->at<uint32_t>(size - 3));
  EXPECT_FALSE(f->at<uint32_t>(size + 1));
  EXPECT_FALSE(f->at<uint32_t>(UINT64_MAX - 1));
}

// Loaded bytes are the file's bytes of the segment that holds the address, up to its end in the
// file; an address no segment's file bytes hold gives nothing.
TEST(ElfFile, LoadedBytesComeFromTheSegmentThatHoldsTheAddress) {
  std::string error;
  const auto f = read(module(), &error);
  ASSERT_TRUE(f);
  const Elf32_Phdr *data = nullptr;
  for (const Elf32_Phdr &p : f->programHeaders()) {
    if (p.p_type == PT_LOAD && p.p_filesz >= 8 && (data == nullptr || p.p_vaddr > data->p_vaddr)) {
      data = &p;
    }
  }
  ASSERT_NE(data, nullptr);
  const auto whole = f->loaded(data->p_vaddr, 8);
  ASSERT_TRUE(whole);
  EXPECT_EQ(*whole, Bytes(module().begin() + data->p_offset, module().begin() + data->p_offset + 8));
  const auto tail = f->loaded(data->p_vaddr + data->p_filesz - 2, 100);
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->size(), 2u);
  EXPECT_FALSE(f->loaded(data->p_vaddr + data->p_filesz, 4));  // past its file bytes
  EXPECT_FALSE(f->loaded(0xFFFFFF00, 4));
}

TEST(ElfFile, NamesTheFunctionThatHoldsAnAddressAsTheSourceSpellsIt) {
  std::string error;
  const auto f = read(module(), &error);
  ASSERT_TRUE(f);
  const uint32_t entry = exported(module(), "_ModuleEntryPoint"), bind = exported(module(), "HostBindCpu");
  ASSERT_NE(entry, 0u);
  const auto atEntry = f->functionAt(entry);
  ASSERT_TRUE(atEntry);
  EXPECT_EQ(atEntry->name, "_ModuleEntryPoint");
  EXPECT_EQ(atEntry->offset, 0u);
  const auto inBind = f->functionAt(bind + 1);
  ASSERT_TRUE(inBind);
  EXPECT_EQ(inBind->name, "HostBindCpu");
  EXPECT_EQ(inBind->offset, 1u);
  EXPECT_FALSE(f->functionAt(0));  // the ELF header: no function
}

// A symbol table whose string table lies outside the file names nothing, and reads nothing
// outside the file.
TEST(ElfFile, ASymbolTableWithItsNamesOutsideTheFileNamesNothing) {
  Bytes b = module();
  const uint32_t symtab = sectionOfType(b, SHT_SYMTAB);
  ASSERT_NE(symtab, 0u);
  for (uint32_t offset : {0x7FFFFF00u, static_cast<uint32_t>(b.size()) - 4}) {
    setSection(b, sectionOf(b, symtab).sh_link, [&](Elf32_Shdr &s) { s.sh_offset = offset; });
    std::string error;
    const auto f = read(b, &error);
    ASSERT_TRUE(f) << error;  // the section headers themselves are whole
    EXPECT_FALSE(f->functionAt(exported(module(), "_ModuleEntryPoint"))) << std::hex << offset;
  }
}

}  // namespace

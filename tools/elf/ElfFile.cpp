#include "tools/elf/ElfFile.h"

#include <cxxabi.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

namespace elf {
namespace {

bool identifiesIa32(const Elf32_Ehdr &h) {
  return h.e_ident[EI_CLASS] == ELFCLASS32 && h.e_ident[EI_DATA] == ELFDATA2LSB && h.e_machine == EM_386;
}

// The section names, each checked to lie inside the name table.
std::optional<std::string> readSections(const ElfFile &file, std::vector<Section> *out) {
  const Elf32_Ehdr &h = file.header();
  if (h.e_shentsize != sizeof(Elf32_Shdr) || h.e_shnum == 0 || h.e_shstrndx >= h.e_shnum) {
    return "no usable section header table";
  }
  for (uint32_t i = 0; i < h.e_shnum; ++i) {
    auto s = file.at<Elf32_Shdr>(h.e_shoff + uint64_t{i} * sizeof(Elf32_Shdr));
    if (!s) {
      return fmt::format("section header {} lies outside the file", i);
    }
    out->push_back({"", *s});
  }
  const Elf32_Shdr &names = (*out)[h.e_shstrndx].header;
  if (uint64_t{names.sh_offset} + names.sh_size > file.bytes().size()) {
    return "section names lie outside the file";
  }
  for (Section &s : *out) {
    if (s.header.sh_name >= names.sh_size) {
      return "a section name lies outside the name table";
    }
    const char *first = reinterpret_cast<const char *>(file.bytes().data() + names.sh_offset + s.header.sh_name);
    s.name.assign(first, strnlen(first, names.sh_size - s.header.sh_name));
  }
  return std::nullopt;
}

}  // namespace

std::optional<ElfFile> ElfFile::read(std::vector<uint8_t> bytes, std::string *error) {
  ElfFile file;
  file.bytes_ = std::move(bytes);
  auto header = file.at<Elf32_Ehdr>(0);
  if (!header || std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0) {
    *error = "not an ELF file";
    return std::nullopt;
  }
  if (!identifiesIa32(*header)) {
    *error = "not a 32-bit IA-32 ELF file";
    return std::nullopt;
  }
  file.header_ = *header;
  if (header->e_phnum != 0 && header->e_phentsize != sizeof(Elf32_Phdr)) {
    *error = "no usable program header table";
    return std::nullopt;
  }
  for (uint32_t i = 0; i < header->e_phnum; ++i) {
    auto p = file.at<Elf32_Phdr>(header->e_phoff + uint64_t{i} * sizeof(Elf32_Phdr));
    if (!p) {
      *error = fmt::format("program header {} lies outside the file", i);
      return std::nullopt;
    }
    file.programHeaders_.push_back(*p);
  }
  std::vector<Section> sections;
  if (auto fault = readSections(file, &sections)) {
    *error = *fault;
    return std::nullopt;
  }
  file.sections_ = std::move(sections);
  return file;
}

std::optional<std::vector<uint8_t>> ElfFile::loaded(uint32_t address, uint32_t size) const {
  for (const Elf32_Phdr &p : programHeaders_) {
    if (p.p_type != PT_LOAD || address < p.p_vaddr || uint64_t{address} >= uint64_t{p.p_vaddr} + p.p_filesz ||
        uint64_t{p.p_offset} + p.p_filesz > bytes_.size()) {
      continue;
    }
    const uint64_t from = p.p_offset + uint64_t{address - p.p_vaddr};
    const uint64_t available = uint64_t{p.p_offset} + p.p_filesz - from;
    const auto begin = bytes_.begin() + static_cast<long>(from);
    return std::vector<uint8_t>(begin, begin + static_cast<long>(std::min<uint64_t>(available, size)));
  }
  return std::nullopt;
}

namespace {

// "(anonymous namespace)::LateHookFull(unsigned int)" -> "LateHookFull"; a C name stays as it is.
std::string sourceName(const char *symbol) {
  int status = 0;
  char *demangled = abi::__cxa_demangle(symbol, nullptr, nullptr, &status);
  std::string name = status == 0 && demangled != nullptr ? demangled : symbol;
  std::free(demangled);
  name = name.substr(0, name.find('('));
  const size_t scope = name.rfind("::");
  return scope == std::string::npos ? name : name.substr(scope + 2);
}

}  // namespace

std::optional<ElfFile::Function> ElfFile::functionAt(uint32_t address) const {
  for (const Section &s : sections_) {
    if (s.header.sh_type != SHT_SYMTAB || s.header.sh_link >= sections_.size()) {
      continue;
    }
    // A section's header lies in the file (read checked it); its bytes need not.
    const Elf32_Shdr &strings = sections_[s.header.sh_link].header;
    if (uint64_t{strings.sh_offset} + strings.sh_size > bytes_.size()) {
      continue;
    }
    for (uint32_t at = 0; at + sizeof(Elf32_Sym) <= s.header.sh_size; at += sizeof(Elf32_Sym)) {
      const std::optional<Elf32_Sym> sym = this->at<Elf32_Sym>(uint64_t{s.header.sh_offset} + at);
      if (!sym || ELF32_ST_TYPE(sym->st_info) != STT_FUNC || address < sym->st_value ||
          address - sym->st_value >= sym->st_size || sym->st_name >= strings.sh_size) {
        continue;
      }
      const auto first = bytes_.begin() + static_cast<std::ptrdiff_t>(strings.sh_offset);
      const auto last = first + static_cast<std::ptrdiff_t>(strings.sh_size);
      const auto name = first + static_cast<std::ptrdiff_t>(sym->st_name);
      const auto end = std::find(name, last, 0);
      if (end != last) {
        return Function{sourceName(std::string(name, end).c_str()), address - sym->st_value};
      }
    }
  }
  return std::nullopt;
}

}  // namespace elf

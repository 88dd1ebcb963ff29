// An IA-32 ELF file as the tools read the modules' shared objects: the header, the program and
// section headers with their names, each checked once to lie inside the file.
#pragma once

#include <elf.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace elf {

struct Section {
  std::string name;
  Elf32_Shdr header;
};

class ElfFile {
 public:
  // Checks a 32-bit little-endian IA-32 file and its header tables; on a fault gives nothing and
  // says what is wrong ("not an ELF file", "section header 2 lies outside the file", ...).
  static std::optional<ElfFile> read(std::vector<uint8_t> bytes, std::string *error);

  const std::vector<uint8_t> &bytes() const { return bytes_; }
  const Elf32_Ehdr &header() const { return header_; }
  const std::vector<Elf32_Phdr> &programHeaders() const { return programHeaders_; }
  const std::vector<Section> &sections() const { return sections_; }

  // A record at a file offset, when it lies wholly inside the file.
  template <typename T>
  std::optional<T> at(uint64_t offset) const {
    if (offset > bytes_.size() || bytes_.size() - offset < sizeof(T)) {
      return std::nullopt;
    }
    T value;
    std::memcpy(&value, bytes_.data() + offset, sizeof(T));
    return value;
  }

  // Up to size bytes from a virtual address, as far as a loadable segment's file bytes reach;
  // nothing when no segment holds the address.
  std::optional<std::vector<uint8_t>> loaded(uint32_t address, uint32_t size) const;

  // The function of the symbol table whose code holds the address, by its name as the source
  // spells it (demangled, without namespaces or parameters), and the address's offset into it;
  // nothing without a symbol table or outside every function.
  struct Function {
    std::string name;
    uint32_t offset;
  };
  std::optional<Function> functionAt(uint32_t address) const;

 private:
  std::vector<uint8_t> bytes_;
  Elf32_Ehdr header_{};
  std::vector<Elf32_Phdr> programHeaders_;
  std::vector<Section> sections_;
};

}  // namespace elf

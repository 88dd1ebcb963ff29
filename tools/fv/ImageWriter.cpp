#include "tools/fv/ImageWriter.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>

#include "FirmwareVolumeReader.h"
#include "tools/elf/ElfFile.h"
#include "tools/files/Files.h"

namespace fv {
namespace {

constexpr uint32_t TeHeaderSize = sizeof(pei::TeImageHeader);
constexpr uint32_t SectionHeaderSize = sizeof(pei::ImageSectionHeader);
constexpr uint32_t PeHeaderOffset = sizeof(pei::DosHeader);
constexpr uint32_t OptionalHeaderOffset = PeHeaderOffset + 4 + sizeof(pei::CoffFileHeader);
constexpr uint32_t PeDirectories = 16;
constexpr uint32_t OptionalHeaderSize =
    sizeof(pei::Pe32OptionalHeader) + PeDirectories * sizeof(pei::ImageDataDirectory);

// Works by integer division, so the alignment need not be a power of two but must not be 0. A
// multiple stays as it is: with 0x20, 0x1234 gives 0x1240 and 0x1240 gives 0x1240.
uint32_t alignUp(uint32_t value, uint32_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}
uint32_t alignDown(uint32_t value, uint32_t alignment) {
  return value / alignment * alignment;
}

// Copying instead of casting a pointer lets structures sit at offsets of any alignment. The bounds
// check turns a truncated file into an error message.
template <typename T>
T readAt(const std::vector<uint8_t> &bytes, uint64_t offset) {
  if (offset + sizeof(T) > bytes.size()) {
    throw std::runtime_error(fmt::format("ELF structure at offset {:#x} runs past the end of the file", offset));
  }
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

// Overwrites bytes in place and does not grow the vector, so the caller must have sized it for
// offset + sizeof(T).
template <typename T>
void writeAt(std::vector<uint8_t> &bytes, uint32_t offset, const T &value) {
  std::memcpy(bytes.data() + offset, &value, sizeof(T));
}

// Used for the error text alone; a type outside the table is shown by its number.
std::string relocationName(uint32_t type) {
  static const std::map<uint32_t, const char *> names = {
      {R_386_NONE, "R_386_NONE"},           {R_386_32, "R_386_32"},
      {R_386_PC32, "R_386_PC32"},           {R_386_GOT32, "R_386_GOT32"},
      {R_386_PLT32, "R_386_PLT32"},         {R_386_COPY, "R_386_COPY"},
      {R_386_GLOB_DAT, "R_386_GLOB_DAT"},   {R_386_JMP_SLOT, "R_386_JMP_SLOT"},
      {R_386_GOTOFF, "R_386_GOTOFF"},       {R_386_GOTPC, "R_386_GOTPC"},
      {R_386_TLS_TPOFF, "R_386_TLS_TPOFF"}, {R_386_IRELATIVE, "R_386_IRELATIVE"}};
  auto it = names.find(type);
  return it != names.end() ? it->second : fmt::format("relocation type {}", type);
}

// Sections the image needs at run time: everything allocated but the dynamic linker's tables (the
// lazy-binding GOT among them: with no PLT, code takes only its address, as a base for offsets).
bool usedAtRunTime(const Elf32_Shdr &s, const std::string &name) {
  // An empty section holds nothing to keep, yet its address could still pull contentStart down, so
  // it is left out.
  if ((s.sh_flags & SHF_ALLOC) == 0 || s.sh_size == 0 || name == ".got.plt") {
    return false;
  }
  switch (s.sh_type) {
    case SHT_DYNAMIC:
    case SHT_HASH:
    case SHT_GNU_HASH:
    case SHT_DYNSYM:
    case SHT_STRTAB:
    case SHT_REL:
    case SHT_RELA:
    case SHT_NOTE:
    case SHT_GNU_versym:
    case SHT_GNU_verdef:
    case SHT_GNU_verneed:
      return false;
    // Everything else that is allocated counts, including SHT_NOBITS sections such as .bss, whose
    // addresses and alignment matter although they have no file bytes.
    default:
      return true;
  }
}

// Dynamic entries hold addresses, while the file is read by offset. A segment at 0x1000 with file
// offset 0x400 maps 0x1010 to 0x410. Comparing with fileSize, not memorySize, excludes zero-filled
// memory, which has no bytes in the file.
uint32_t fileOffsetOf(const ElfModule &elf, uint32_t address) {
  for (const ElfSegment &s : elf.segments) {
    if (address >= s.address && address < s.address + s.fileSize) {
      return s.fileOffset + (address - s.address);
    }
  }
  throw std::runtime_error(fmt::format("address {:#x} lies in no segment's file bytes", address));
}

// Needs elf.segments filled already, since the table's address is translated through them. Kinds
// that cannot become HIGHLOW entries are refused here rather than dropped, because a dropped one
// would leave a wrong address in the image.
void readRelocations(ElfModule &elf, const Elf32_Phdr &dynamic) {
  uint32_t rel = 0, relSize = 0;
  for (uint32_t at = dynamic.p_offset; at + sizeof(Elf32_Dyn) <= dynamic.p_offset + dynamic.p_filesz;
       at += sizeof(Elf32_Dyn)) {
    const auto d = readAt<Elf32_Dyn>(elf.file, at);
    if (d.d_tag == DT_NULL) {
      break;
    }
    if (d.d_tag == DT_REL) {
      rel = d.d_un.d_ptr;
    } else if (d.d_tag == DT_RELSZ) {
      relSize = d.d_un.d_val;
    } else if (d.d_tag == DT_RELA) {
      throw std::runtime_error("RELA relocations (DT_RELA): only R_386_RELATIVE entries of DT_REL are converted");
    } else if (d.d_tag == DT_JMPREL) {
      throw std::runtime_error("PLT relocations (DT_JMPREL): only R_386_RELATIVE entries are converted");
    } else if (d.d_tag == DT_TEXTREL) {
      throw std::runtime_error("text relocations (DT_TEXTREL): only R_386_RELATIVE entries are converted");
    }
  }
  // A module without relocations is valid; its list stays empty.
  if (relSize == 0) {
    return;
  }
  const uint32_t table = fileOffsetOf(elf, rel);
  for (uint32_t i = 0; i < relSize / sizeof(Elf32_Rel); ++i) {
    const auto r = readAt<Elf32_Rel>(elf.file, table + i * sizeof(Elf32_Rel));
    if (ELF32_R_TYPE(r.r_info) != R_386_RELATIVE) {
      throw std::runtime_error(fmt::format("relocation {} at {:#x} is {}: only R_386_RELATIVE is converted", i,
                                           r.r_offset, relocationName(ELF32_R_TYPE(r.r_info))));
    }
    // Only the place is kept. REL entries have no addend field: the word in the image already
    // holds the target's address relative to base 0, which is what a base relocation expects.
    elf.relocations.push_back(r.r_offset);
  }
  // relocationBlocks starts a new block whenever the page changes, so the addresses have to be in
  // ascending order for each page to get one block.
  std::sort(elf.relocations.begin(), elf.relocations.end());
}

void readEntry(ElfModule &elf, const elf::ElfFile &file) {
  const std::vector<elf::Section> &sections = file.sections();
  for (const elf::Section &s : sections) {
    if (s.header.sh_type != SHT_DYNSYM || s.header.sh_link >= sections.size()) {
      continue;
    }
    const Elf32_Shdr &strings = sections[s.header.sh_link].header;
    for (uint32_t at = s.header.sh_offset; at + sizeof(Elf32_Sym) <= s.header.sh_offset + s.header.sh_size;
         at += sizeof(Elf32_Sym)) {
      const auto sym = readAt<Elf32_Sym>(elf.file, at);
      if (sym.st_name >= strings.sh_size || sym.st_shndx == SHN_UNDEF ||
          uint64_t{strings.sh_offset} + strings.sh_size > elf.file.size()) {
        continue;
      }
      const char *name = reinterpret_cast<const char *>(elf.file.data() + strings.sh_offset + sym.st_name);
      if (std::strncmp(name, "_ModuleEntryPoint", strings.sh_size - sym.st_name) == 0) {
        elf.entry = sym.st_value;
      }
    }
  }
  if (elf.entry == 0) {
    throw std::runtime_error("no _ModuleEntryPoint in the dynamic symbol table");
  }
}

// address and size are multiples of the image's alignment, and both serve for memory and file
// alike.
struct PeSection {
  std::string name;
  uint32_t address, size, characteristics;
};

constexpr uint32_t SectionCode = 0x20, SectionWrite = 0x80000000;

// Maps ELF segment permissions to PE section flags. Execute is tested first, so a segment with
// PF_X and PF_W becomes code that is also writable.
uint32_t characteristicsOf(uint32_t flags) {
  if (flags & PF_X) {
    // code, execute, read; a module linked as one segment also holds its data: initialised, write
    return flags & PF_W ? 0xE0000060 : 0x60000020;
  }
  return flags & PF_W ? 0xC0000040 : 0x40000040;  // initialised data, read (, write)
}

// Tests code before write, so a writable code section is still named .text.
const char *nameOf(uint32_t characteristics) {
  return characteristics & SectionCode ? ".text" : characteristics & SectionWrite ? ".data" : ".rdata";
}

// Base-relocation blocks, one per 4 KiB page, each padded to a multiple of 4 bytes.
std::vector<uint8_t> relocationBlocks(const std::vector<uint32_t> &rvas) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < rvas.size();) {
    // The low 12 bits are the place within the page: 0x1234 belongs to page 0x1000 and has offset
    // 0x234.
    const uint32_t page = rvas[i] & ~0xFFFu;
    std::vector<uint16_t> entries;
    for (; i < rvas.size() && (rvas[i] & ~0xFFFu) == page; ++i) {
      entries.push_back(static_cast<uint16_t>(pei::RelocHighLow << 12 | (rvas[i] & 0xFFF)));
    }
    // An entry has 2 bytes, so an odd count needs one filler, of the type that loaders ignore.
    // Three words on one page give four entries and a block of 8 + 2 * 4 = 16 bytes.
    if (entries.size() % 2 != 0) {
      entries.push_back(pei::RelocAbsolute << 12);
    }
    const pei::BaseRelocationBlock block{page, static_cast<uint32_t>(sizeof block + 2 * entries.size())};
    const auto *b = reinterpret_cast<const uint8_t *>(&block);
    out.insert(out.end(), b, b + sizeof block);
    const auto *e = reinterpret_cast<const uint8_t *>(entries.data());
    out.insert(out.end(), e, e + 2 * entries.size());
  }
  return out;
}

}  // namespace

std::vector<uint8_t> readFile(const std::string &path) {
  files::InputFile in = files::readInputFile(path, LargestModuleFile, "module file");
  if (!in.bytes) {
    throw std::runtime_error(path + ": " + in.error);
  }
  return std::move(*in.bytes);
}

ElfModule readElfModule(std::vector<uint8_t> bytes) {
  std::string error;
  const std::optional<elf::ElfFile> file = elf::ElfFile::read(std::move(bytes), &error);
  if (!file) {
    throw std::runtime_error(error);
  }
  if (file->header().e_type != ET_DYN) {
    throw std::runtime_error("not an IA-32 ELF shared object");
  }
  ElfModule elf;
  elf.file = file->bytes();
  const Elf32_Phdr *dynamic = nullptr;
  for (const Elf32_Phdr &p : file->programHeaders()) {
    if (p.p_type == PT_LOAD) {
      if (uint64_t{p.p_offset} + p.p_filesz > elf.file.size() || p.p_filesz > p.p_memsz) {
        throw std::runtime_error(fmt::format("segment at {:#x} lies outside the file", p.p_vaddr));
      }
      elf.segments.push_back({p.p_vaddr, p.p_offset, p.p_filesz, p.p_memsz, p.p_flags});
    } else if (p.p_type == PT_DYNAMIC) {
      dynamic = &p;
    }
  }
  std::sort(elf.segments.begin(), elf.segments.end(),
            [](const ElfSegment &a, const ElfSegment &b) { return a.address < b.address; });
  if (elf.segments.empty()) {
    throw std::runtime_error("no loadable segment");
  }
  // An image must fit the volume that carries it, so its addresses never come near wrapping.
  for (const ElfSegment &s : elf.segments) {
    if (uint64_t{s.address} + s.memorySize > FvLargestVolume) {
      throw std::runtime_error(fmt::format("segment at {:#x} ends beyond 16 MiB, more than a volume holds", s.address));
    }
  }
  elf.contentStart = UINT32_MAX;
  for (const elf::Section &s : file->sections()) {
    if (usedAtRunTime(s.header, s.name)) {
      elf.contentStart = std::min(elf.contentStart, s.header.sh_addr);
      elf.alignment = std::max(elf.alignment, s.header.sh_addralign);
    }
  }
  if (std::none_of(elf.segments.begin(), elf.segments.end(), [&](const ElfSegment &s) {
        return elf.contentStart >= s.address && elf.contentStart - s.address < s.memorySize;
      })) {
    throw std::runtime_error("the code and data lie in no segment");
  }
  if (elf.alignment > 4096 || (elf.alignment & (elf.alignment - 1)) != 0) {
    throw std::runtime_error(fmt::format("section alignment {} is not a power of two up to a page", elf.alignment));
  }
  if (dynamic != nullptr) {
    readRelocations(elf, *dynamic);
  }
  readEntry(elf, *file);
  if (elf.entry < elf.contentStart || std::none_of(elf.segments.begin(), elf.segments.end(), [&](const ElfSegment &s) {
        return elf.entry >= s.address && elf.entry - s.address < s.memorySize;
      })) {
    throw std::runtime_error(
        fmt::format("_ModuleEntryPoint at {:#x} lies outside the module's code and data", elf.entry));
  }
  for (uint32_t r : elf.relocations) {
    if (r < elf.contentStart) {
      throw std::runtime_error(fmt::format("relocation at {:#x} lies below the code and data", r));
    }
    // Its four bytes in a segment: the image's relocation data follow the last one.
    if (std::none_of(elf.segments.begin(), elf.segments.end(), [r](const ElfSegment &s) {
          return r >= s.address && uint64_t{r} + 4 <= uint64_t{s.address} + s.memorySize;
        })) {
      throw std::runtime_error(fmt::format("relocation at {:#x} lies outside the module's segments", r));
    }
  }
  return elf;
}

namespace {

// Where the image's parts lie, RVA 0 upwards: the segments' sections, the relocations, the debug
// directory (only with a symbol file's name).
struct Layout {
  std::vector<PeSection> sections;
  std::vector<uint8_t> relocs;
  uint32_t relocAt, debugAt, codeViewSize, sizeOfImage, baseOfCode;
  bool named;
};

// One section per block of segments above the stripped headers, each on the image's alignment.
std::vector<PeSection> segmentSections(const ElfModule &elf) {
  const uint32_t a = elf.alignment;
  std::vector<PeSection> sections;
  for (const ElfSegment &s : elf.segments) {
    const uint32_t end = s.address + s.memorySize;
    if (end <= elf.contentStart) {
      continue;
    }
    const uint32_t start = alignDown(std::max(s.address, elf.contentStart), a);
    if (!sections.empty() && start < sections.back().address + sections.back().size) {
      // Shares a block with the section before (or lies inside it): one section, to the farther end.
      sections.back().size = std::max(sections.back().size, alignUp(end, a) - sections.back().address);
      continue;
    }
    const uint32_t c = characteristicsOf(s.flags);
    sections.push_back({nameOf(c), start, alignUp(end, a) - start, c});
  }
  return sections;
}

Layout layOut(const ElfModule &elf, const std::string &symbolFile) {
  const uint32_t a = elf.alignment;
  Layout l{segmentSections(elf), relocationBlocks(elf.relocations), 0, 0, 0, 0, 0, !symbolFile.empty()};
  l.relocAt = alignUp(l.sections.back().address + l.sections.back().size, a);
  l.sections.push_back({".reloc", l.relocAt, alignUp(static_cast<uint32_t>(l.relocs.size()), a), 0x42000040});
  l.debugAt = l.relocAt + l.sections.back().size;
  l.codeViewSize = 16 + static_cast<uint32_t>(symbolFile.size()) + 1;
  if (l.named) {
    const uint32_t debugSize = sizeof(pei::DebugDirectoryEntry) + l.codeViewSize;
    l.sections.push_back({".debug", l.debugAt, alignUp(debugSize, a), 0x42000040});
  }
  l.sizeOfImage = l.named ? l.debugAt + l.sections.back().size : l.debugAt;
  for (const PeSection &s : l.sections) {
    if ((s.characteristics & SectionCode) != 0 && l.baseOfCode == 0) {
      l.baseOfCode = s.address;
    }
  }
  if (l.baseOfCode == 0) {
    throw std::runtime_error("no executable segment: the image would have no code to bind or enter");
  }
  return l;
}

// The loaded image, RVA 0 upwards: segments, relocations, debug directory; zero below the first section.
std::vector<uint8_t> loadedImage(const ElfModule &elf, const Layout &l, const std::string &symbolFile) {
  std::vector<uint8_t> memory(l.sizeOfImage, 0);
  for (const ElfSegment &s : elf.segments) {
    std::copy_n(elf.file.begin() + s.fileOffset, s.fileSize, memory.begin() + s.address);
  }
  std::fill(memory.begin(), memory.begin() + l.sections.front().address, 0);
  std::copy(l.relocs.begin(), l.relocs.end(), memory.begin() + l.relocAt);
  const uint32_t codeView = l.debugAt + uint32_t{sizeof(pei::DebugDirectoryEntry)};
  const pei::DebugDirectoryEntry debug{0, 0, 0, 0, 2, l.codeViewSize, codeView, codeView};
  if (l.named) {
    writeAt(memory, l.debugAt, debug);
    std::memcpy(memory.data() + codeView, "NB10", 4);
    std::memcpy(memory.data() + codeView + 16, symbolFile.c_str(), symbolFile.size() + 1);
  }
  return memory;
}

pei::ImageDataDirectory relocationDirectory(const Layout &l) {
  return {l.relocAt, static_cast<uint32_t>(l.relocs.size())};
}
pei::ImageDataDirectory debugDirectory(const Layout &l) {
  return l.named ? pei::ImageDataDirectory{l.debugAt, sizeof(pei::DebugDirectoryEntry)} : pei::ImageDataDirectory{};
}

// The PE32 file: the loaded image with the DOS, PE and optional headers in front; returns where
// the section table goes.
uint32_t writePe32(Image &image, std::vector<uint8_t> memory, const ElfModule &elf, const Layout &l,
                   Subsystem subsystem) {
  const uint32_t a = elf.alignment, n = static_cast<uint32_t>(l.sections.size());
  const uint32_t headerSize = OptionalHeaderOffset + OptionalHeaderSize + n * SectionHeaderSize;
  if (alignUp(headerSize, a) > l.sections.front().address) {
    throw std::runtime_error(fmt::format("PE32 headers ({:#x} bytes) do not fit below the code at {:#x}", headerSize,
                                         l.sections.front().address));
  }
  image.firstRva = 0;
  image.bytes = std::move(memory);
  pei::DosHeader dos{};
  dos.Magic = pei::DosSignature;
  dos.NewHeaderOffset = PeHeaderOffset;
  writeAt(image.bytes, 0, dos);
  writeAt(image.bytes, PeHeaderOffset, pei::PeSignature);
  const pei::CoffFileHeader coff{pei::MachineIa32, static_cast<uint16_t>(n), 0, 0, 0, OptionalHeaderSize, 0x0102};
  writeAt(image.bytes, PeHeaderOffset + 4, coff);
  pei::Pe32OptionalHeader opt{};
  opt.Magic = pei::Pe32Magic;
  opt.AddressOfEntryPoint = elf.entry;
  opt.BaseOfCode = l.baseOfCode;
  opt.ImageBase = 0;
  opt.SectionAlignment = a;
  opt.FileAlignment = a;
  opt.SizeOfImage = l.sizeOfImage;
  opt.SizeOfHeaders = alignUp(headerSize, a);
  opt.Subsystem = static_cast<uint16_t>(subsystem);
  opt.NumberOfRvaAndSizes = PeDirectories;
  for (const PeSection &s : l.sections) {
    ((s.characteristics & SectionCode) != 0 ? opt.SizeOfCode : opt.SizeOfInitializedData) += s.size;
  }
  writeAt(image.bytes, OptionalHeaderOffset, opt);
  const uint32_t dirs = OptionalHeaderOffset + sizeof opt;
  writeAt(image.bytes, dirs + pei::RelocationDirectory * sizeof(pei::ImageDataDirectory), relocationDirectory(l));
  writeAt(image.bytes, dirs + pei::DebugDirectory * sizeof(pei::ImageDataDirectory), debugDirectory(l));
  return OptionalHeaderOffset + OptionalHeaderSize;
}

// The TE file: the loaded image from the first RVA the TE header and section table fit below the
// code, headers stripped; returns where the section table goes.
uint32_t writeTe(Image &image, const std::vector<uint8_t> &memory, const ElfModule &elf, const Layout &l,
                 Subsystem subsystem) {
  const uint32_t n = static_cast<uint32_t>(l.sections.size()), firstVa = l.sections.front().address;
  const uint32_t headerSize = TeHeaderSize + n * SectionHeaderSize;
  if (firstVa < headerSize || firstVa - headerSize + TeHeaderSize > 0xFFFF) {
    throw std::runtime_error(fmt::format("the TE header does not fit below the code at {:#x}", firstVa));
  }
  image.firstRva = alignDown(firstVa - headerSize, elf.alignment);
  image.bytes.assign(memory.begin() + image.firstRva, memory.end());
  std::fill(image.bytes.begin(), image.bytes.begin() + (firstVa - image.firstRva), 0);
  pei::TeImageHeader te{};
  te.Signature = pei::TeSignature;
  te.Machine = pei::MachineIa32;
  te.NumberOfSections = static_cast<uint8_t>(n);
  te.Subsystem = static_cast<uint8_t>(subsystem);
  te.StrippedSize = static_cast<uint16_t>(image.firstRva + TeHeaderSize);
  te.AddressOfEntryPoint = elf.entry;
  te.BaseOfCode = l.baseOfCode;
  te.ImageBase = 0;
  te.DataDirectory[0] = relocationDirectory(l);
  te.DataDirectory[1] = debugDirectory(l);
  writeAt(image.bytes, 0, te);
  return TeHeaderSize;
}

}  // namespace

Image makeImage(const ElfModule &elf, pei::ImageFormat format, const std::string &symbolFile, Subsystem subsystem) {
  const Layout l = layOut(elf, symbolFile);
  std::vector<uint8_t> memory = loadedImage(elf, l, symbolFile);
  Image image;
  image.format = format;
  image.alignment = elf.alignment;
  const uint32_t tableAt = format == pei::ImageFormat::Pe32 ? writePe32(image, std::move(memory), elf, l, subsystem)
                                                            : writeTe(image, memory, elf, l, subsystem);
  for (uint32_t i = 0; i < l.sections.size(); ++i) {
    const PeSection &s = l.sections[i];
    pei::ImageSectionHeader h{};
    std::memcpy(h.Name, s.name.data(), std::min(s.name.size(), sizeof h.Name));
    h.VirtualSize = s.size;
    h.VirtualAddress = s.address;
    h.SizeOfRawData = s.size;
    h.PointerToRawData = s.address;  // file and memory have one layout
    h.Characteristics = s.characteristics;
    writeAt(image.bytes, tableAt + i * SectionHeaderSize, h);
  }
  return image;
}

void rebase(Image &image, uint32_t runAddress) {
  // The loader's own walk of the relocations the image carries, as a core that runs it in place.
  pei::ImageInfo info{};
  pei::ImageError error{};
  const auto size = static_cast<uint32_t>(image.bytes.size());
  if (!pei::ParseImage(image.bytes.data(), size, &info, &error) ||
      !pei::RelocateInPlace(image.bytes.data(), size, info, runAddress, &error)) {
    throw std::runtime_error(
        fmt::format("the image cannot run in place at {:#x}: {} (at {:#x})", runAddress, error.Reason, error.Offset));
  }
}

}  // namespace fv

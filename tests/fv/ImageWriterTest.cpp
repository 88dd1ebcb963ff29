// The TE and PE32 writer on every module: the image's code and data are the ELF's loaded bytes, and
// the loader's relocations at three bases equal the ELF loaded at those bases.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <stdexcept>

#include "pei/ImageLoader.h"
#include "tools/fv/ImageWriter.h"

namespace {

// Every module the build makes, the shipped ones and the test probes, with its ELF file.
std::vector<std::pair<std::string, std::string>> modules() {
  std::vector<std::pair<std::string, std::string>> out;
  for (auto [names, dir] :
       {std::pair{PEI_MODULE_NAMES, PEI_MODULE_DIR}, std::pair{PEI_TEST_MODULE_NAMES, PEI_TEST_MODULE_DIR}}) {
    std::stringstream list(names);
    for (std::string name; std::getline(list, name, ',');) {
      out.emplace_back(name, std::string(dir) + "/" + name + ".so");
    }
  }
  return out;
}

// The value of a symbol the ELF file exports, or 0.
uint32_t exportedSymbol(const std::vector<uint8_t> &file, const std::string &wanted) {
  Elf32_Ehdr h;
  std::memcpy(&h, file.data(), sizeof h);
  for (int i = 0; i < h.e_shnum; ++i) {
    Elf32_Shdr s, strings;
    std::memcpy(&s, file.data() + h.e_shoff + i * sizeof s, sizeof s);
    if (s.sh_type != SHT_DYNSYM) {
      continue;
    }
    std::memcpy(&strings, file.data() + h.e_shoff + s.sh_link * sizeof strings, sizeof strings);
    for (uint32_t at = 0; at < s.sh_size; at += sizeof(Elf32_Sym)) {
      Elf32_Sym sym;
      std::memcpy(&sym, file.data() + s.sh_offset + at, sizeof sym);
      if (wanted == reinterpret_cast<const char *>(file.data() + strings.sh_offset + sym.st_name)) {
        return sym.st_value;
      }
    }
  }
  return 0;
}

// The ELF as a dynamic loader places it at base: segments copied, the rest zero, every
// R_386_RELATIVE word of .rel.dyn increased by base.
std::vector<uint8_t> elfLoadedAt(const std::vector<uint8_t> &file, uint32_t base) {
  Elf32_Ehdr h;
  std::memcpy(&h, file.data(), sizeof h);
  std::vector<uint8_t> memory;
  for (int i = 0; i < h.e_phnum; ++i) {
    Elf32_Phdr p;
    std::memcpy(&p, file.data() + h.e_phoff + i * sizeof p, sizeof p);
    if (p.p_type == PT_LOAD) {
      memory.resize(std::max<size_t>(memory.size(), p.p_vaddr + p.p_memsz), 0);
      std::memcpy(memory.data() + p.p_vaddr, file.data() + p.p_offset, p.p_filesz);
    }
  }
  for (int i = 0; i < h.e_shnum; ++i) {
    Elf32_Shdr s;
    std::memcpy(&s, file.data() + h.e_shoff + i * sizeof s, sizeof s);
    for (uint32_t at = 0; s.sh_type == SHT_REL && at < s.sh_size; at += sizeof(Elf32_Rel)) {
      Elf32_Rel r;
      std::memcpy(&r, file.data() + s.sh_offset + at, sizeof r);
      uint32_t word;
      std::memcpy(&word, memory.data() + r.r_offset, 4);
      word += base;
      std::memcpy(memory.data() + r.r_offset, &word, 4);
    }
  }
  return memory;
}

struct Case {
  std::string module, path;
  pei::ImageFormat format;
};

std::string caseName(const testing::TestParamInfo<Case> &info) {
  return info.param.module + (info.param.format == pei::ImageFormat::Te ? "_Te" : "_Pe32");
}

std::vector<Case> everyModuleInBothFormats() {
  std::vector<Case> cases;
  for (const auto &[name, path] : modules()) {
    cases.push_back({name, path, pei::ImageFormat::Te});
    cases.push_back({name, path, pei::ImageFormat::Pe32});
  }
  return cases;
}

// gtest prints a parameter byte by byte otherwise, padding and unused string bytes included.
void PrintTo(const Case &c, std::ostream *out) {
  *out << c.module;
}

class ImageWriter : public testing::TestWithParam<Case> {};

TEST_P(ImageWriter, CarriesTheElfBytesAndRelocatesAsTheElfLoadsAtThreeBases) {
  const std::vector<uint8_t> file = fv::readFile(GetParam().path);
  const fv::ElfModule elf = fv::readElfModule(file);
  const fv::Image image = fv::makeImage(elf, GetParam().format, "sym.so");
  pei::ImageInfo info{};
  pei::ImageError error{};
  ASSERT_TRUE(pei::ParseImage(image.bytes.data(), static_cast<uint32_t>(image.bytes.size()), &info, &error))
      << error.Reason << " at " << error.Offset;
  EXPECT_EQ(info.Format, GetParam().format);
  EXPECT_EQ(info.LinkedBase, 0u);
  EXPECT_EQ(std::memcmp(image.bytes.data(), GetParam().format == pei::ImageFormat::Te ? "VZ" : "MZ", 2), 0);

  // Unrelocated, the image holds the file's own bytes of every segment above the stripped headers.
  const std::vector<uint8_t> asLinked = elfLoadedAt(file, 0);
  const uint32_t elfEnd = static_cast<uint32_t>(asLinked.size());
  ASSERT_LT(elf.contentStart, elfEnd);
  EXPECT_TRUE(std::equal(asLinked.begin() + elf.contentStart, asLinked.end(),
                         image.bytes.begin() + (elf.contentStart - image.firstRva)));

  for (uint32_t base : {0x00400000u, 0x01234000u, 0xF7000000u}) {
    std::vector<uint8_t> loaded(pei::LoadedSize(info), 0xCC);
    pei::LoadedImage at{};
    const uint32_t runAddress = base + info.FirstRva;
    ASSERT_TRUE(pei::LoadImage(image.bytes.data(), static_cast<uint32_t>(image.bytes.size()), info, loaded.data(),
                               static_cast<uint32_t>(loaded.size()), runAddress, &at, &error))
        << error.Reason;
    EXPECT_EQ(at.ImageBase, base);
    // The loaded header's ImageBase field names where RVA 0 now lies, as a loaded image's must.
    uint64_t headerBase = 0;
    std::memcpy(&headerBase, loaded.data() + info.ImageBaseOffset, info.Format == pei::ImageFormat::Te ? 8 : 4);
    EXPECT_EQ(headerBase, base) << "the loaded header's ImageBase field";
    EXPECT_EQ(at.Entry, base + elf.entry);
    const std::vector<uint8_t> expected = elfLoadedAt(file, base);
    EXPECT_TRUE(std::equal(expected.begin() + elf.contentStart, expected.end(),
                           loaded.begin() + (elf.contentStart - info.FirstRva)))
        << "at base " << std::hex << base;

    // The image laid out as it runs, relocated where it lies, equals the loaded copy byte for byte.
    std::vector<uint8_t> inPlace = image.bytes;
    ASSERT_TRUE(pei::RelocateInPlace(inPlace.data(), static_cast<uint32_t>(inPlace.size()), info, runAddress, &error))
        << error.Reason << " at " << error.Offset;
    ASSERT_LE(inPlace.size(), loaded.size());
    EXPECT_TRUE(std::equal(inPlace.begin(), inPlace.end(), loaded.begin())) << "at base " << std::hex << base;
  }
}

// The host binds its processor table by calling ImageBase + BaseOfCode: that must be HostBindCpu.
TEST_P(ImageWriter, BaseOfCodeIsHostBindCpu) {
  const std::vector<uint8_t> file = fv::readFile(GetParam().path);
  const fv::Image image = fv::makeImage(fv::readElfModule(file), GetParam().format, "");
  pei::ImageInfo info{};
  pei::ImageError error{};
  ASSERT_TRUE(pei::ParseImage(image.bytes.data(), static_cast<uint32_t>(image.bytes.size()), &info, &error));
  const uint32_t bind = exportedSymbol(file, "HostBindCpu");
  ASSERT_NE(bind, 0u);
  EXPECT_EQ(info.CodeRva, bind);
}

INSTANTIATE_TEST_SUITE_P(EveryModule, ImageWriter, testing::ValuesIn(everyModuleInBothFormats()), caseName);

// What the volume builder refuses to make an image of, and says why: a relocation other than
// R_386_RELATIVE (by its name), or a file that is no module at all.
TEST(ImageWriterElf, RefusesWhatNoImageCanCarryAndSaysWhy) {
  const std::vector<uint8_t> module = fv::readFile(std::string(PEI_MODULE_DIR) + "/SkuConfigStore.so");
  // The first relative relocation turned into another kind.
  auto withRelocation = [&](uint8_t type) {
    std::vector<uint8_t> file = module;
    Elf32_Ehdr h;
    std::memcpy(&h, file.data(), sizeof h);
    for (int i = 0; i < h.e_shnum; ++i) {
      Elf32_Shdr s;
      std::memcpy(&s, file.data() + h.e_shoff + i * sizeof s, sizeof s);
      if (s.sh_type == SHT_REL && s.sh_size != 0) {
        file[s.sh_offset + 4] = type;  // the first entry's type byte
      }
    }
    return file;
  };
  // The first relative relocation moved to an address past every segment (where the image's
  // relocation data would lie).
  auto withRelocationAt = [&](uint32_t address) {
    std::vector<uint8_t> file = module;
    Elf32_Ehdr h;
    std::memcpy(&h, file.data(), sizeof h);
    for (int i = 0; i < h.e_shnum; ++i) {
      Elf32_Shdr s;
      std::memcpy(&s, file.data() + h.e_shoff + i * sizeof s, sizeof s);
      if (s.sh_type == SHT_REL && s.sh_size != 0) {
        std::memcpy(file.data() + s.sh_offset, &address, 4);  // the first entry's r_offset
      }
    }
    return file;
  };
  // _ModuleEntryPoint's value set to an address past every segment.
  auto withEntryAt = [&](uint32_t address) {
    std::vector<uint8_t> file = module;
    Elf32_Ehdr h;
    std::memcpy(&h, file.data(), sizeof h);
    for (int i = 0; i < h.e_shnum; ++i) {
      Elf32_Shdr s, strings;
      std::memcpy(&s, file.data() + h.e_shoff + i * sizeof s, sizeof s);
      if (s.sh_type != SHT_DYNSYM) {
        continue;
      }
      std::memcpy(&strings, file.data() + h.e_shoff + s.sh_link * sizeof strings, sizeof strings);
      for (uint32_t at = s.sh_offset; at < s.sh_offset + s.sh_size; at += sizeof(Elf32_Sym)) {
        Elf32_Sym sym;
        std::memcpy(&sym, file.data() + at, sizeof sym);
        if (std::string("_ModuleEntryPoint") ==
            reinterpret_cast<const char *>(file.data() + strings.sh_offset + sym.st_name)) {
          std::memcpy(file.data() + at + offsetof(Elf32_Sym, st_value), &address, 4);
        }
      }
    }
    return file;
  };
  // The first loadable segment's address, or the first code section's alignment, changed.
  auto withSegmentAt = [&](uint32_t address) {
    std::vector<uint8_t> file = module;
    Elf32_Ehdr h;
    std::memcpy(&h, file.data(), sizeof h);
    for (int i = 0; i < h.e_phnum; ++i) {
      Elf32_Phdr p;
      std::memcpy(&p, file.data() + h.e_phoff + i * sizeof p, sizeof p);
      if (p.p_type == PT_LOAD) {
        std::memcpy(file.data() + h.e_phoff + i * sizeof p + offsetof(Elf32_Phdr, p_vaddr), &address, 4);
        break;
      }
    }
    return file;
  };
  auto withoutExecute = [&] {
    std::vector<uint8_t> file = module;
    Elf32_Ehdr h;
    std::memcpy(&h, file.data(), sizeof h);
    for (int i = 0; i < h.e_phnum; ++i) {
      Elf32_Phdr p;
      std::memcpy(&p, file.data() + h.e_phoff + i * sizeof p, sizeof p);
      p.p_flags &= ~PF_X;
      std::memcpy(file.data() + h.e_phoff + i * sizeof p, &p, sizeof p);
    }
    return file;
  };
  auto withAlignment = [&](uint32_t alignment) {
    std::vector<uint8_t> file = module;
    Elf32_Ehdr h;
    std::memcpy(&h, file.data(), sizeof h);
    for (int i = 0; i < h.e_shnum; ++i) {
      Elf32_Shdr s;
      std::memcpy(&s, file.data() + h.e_shoff + i * sizeof s, sizeof s);
      if (s.sh_type == SHT_PROGBITS && (s.sh_flags & SHF_EXECINSTR) != 0) {  // code: used at run time
        std::memcpy(file.data() + h.e_shoff + i * sizeof s + offsetof(Elf32_Shdr, sh_addralign), &alignment, 4);
        break;
      }
    }
    return file;
  };
  const std::string text = "A text file given where a module belongs: longer than an ELF header, but no ELF.\n";
  const struct {
    const char *name;
    std::vector<uint8_t> file;
    const char *message;
  } cases[] = {
      {"R_386_32", withRelocation(R_386_32), "is R_386_32: only R_386_RELATIVE is converted"},
      {"R_386_GLOB_DAT", withRelocation(R_386_GLOB_DAT), "is R_386_GLOB_DAT: only R_386_RELATIVE is converted"},
      {"text", {text.begin(), text.end()}, "not an ELF file"},
      {"EntryPointPastTheSegments", withEntryAt(0x7FF0),
       "_ModuleEntryPoint at 0x7ff0 lies outside the module's code and data"},
      {"SegmentNearTheTopOfTheAddressSpace", withSegmentAt(0xFFFFF000),
       "segment at 0xfffff000 ends beyond 16 MiB, more than a volume holds"},
      {"SectionAlignedBeyondAPage", withAlignment(0x80000000),
       "section alignment 2147483648 is not a power of two up to a page"},
      {"NoExecutableSegment", withoutExecute(), "no executable segment"},
      {"SectionAlignmentNotAPowerOfTwo", withAlignment(12), "section alignment 12 is not a power of two up to a page"},
      {"RelocationPastTheSegments", withRelocationAt(0x7FF0),
       "relocation at 0x7ff0 lies outside the module's segments"},
  };
  for (const auto &c : cases) {
    try {
      fv::makeImage(fv::readElfModule(c.file), pei::ImageFormat::Te, "");
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const std::runtime_error &e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.name << ": " << e.what();
    }
  }
}

// A second loadable segment inside the first (the GNU_STACK header made one, over the first bytes
// of the code): the image is that of the module as built, its one section as long as the outer
// segment.
TEST(ImageWriterElf, ASegmentInsideAnotherLeavesTheImageAsBuilt) {
  const std::vector<uint8_t> module = fv::readFile(std::string(PEI_MODULE_DIR) + "/SkuConfigStore.so");
  std::vector<uint8_t> nested = module;
  Elf32_Ehdr h;
  std::memcpy(&h, nested.data(), sizeof h);
  bool changed = false;
  for (int i = 0; i < h.e_phnum; ++i) {
    Elf32_Phdr p;
    std::memcpy(&p, nested.data() + h.e_phoff + i * sizeof p, sizeof p);
    if (p.p_type == PT_GNU_STACK) {
      p = {PT_LOAD, 0x200, 0x200, 0x200, 0x10, 0x10, PF_R | PF_X, 4};
      std::memcpy(nested.data() + h.e_phoff + i * sizeof p, &p, sizeof p);
      changed = true;
    }
  }
  ASSERT_TRUE(changed);
  for (pei::ImageFormat format : {pei::ImageFormat::Te, pei::ImageFormat::Pe32}) {
    EXPECT_EQ(fv::makeImage(fv::readElfModule(nested), format, "s").bytes,
              fv::makeImage(fv::readElfModule(module), format, "s").bytes);
  }
}

}  // namespace

namespace {

// The subsystem and machine a PE32 image's headers state.
std::pair<uint16_t, uint16_t> machineAndSubsystem(const std::vector<uint8_t> &image) {
  pei::DosHeader dos;
  std::memcpy(&dos, image.data(), sizeof dos);
  pei::CoffFileHeader coff;
  std::memcpy(&coff, image.data() + dos.NewHeaderOffset + 4, sizeof coff);
  pei::Pe32OptionalHeader optional;
  std::memcpy(&optional, image.data() + dos.NewHeaderOffset + 4 + sizeof coff, sizeof optional);
  return {coff.Machine, optional.Subsystem};
}

}  // namespace

// The shell tool the build made is a PE32 image for IA-32 with the EFI application subsystem (10),
// with its base relocations, entered at its ELF file's _ModuleEntryPoint; a module's image keeps the
// boot-service driver's (11).
TEST(ShellToolImage, IsAnIa32Pe32EfiApplication) {
  const std::vector<uint8_t> tool = fv::readFile(PEI_SKUINFO);
  pei::ImageInfo info{};
  pei::ImageError error{};
  ASSERT_TRUE(pei::ParseImage(tool.data(), static_cast<uint32_t>(tool.size()), &info, &error))
      << error.Reason << " at " << error.Offset;
  EXPECT_EQ(info.Format, pei::ImageFormat::Pe32);
  EXPECT_EQ(machineAndSubsystem(tool), (std::pair<uint16_t, uint16_t>(0x14C, 10)));
  EXPECT_GT(info.Relocations.Size, 0u);
  const std::vector<uint8_t> elf = fv::readFile(PEI_SKUINFO_ELF);
  EXPECT_EQ(info.EntryRva, exportedSymbol(elf, "_ModuleEntryPoint"));
  EXPECT_EQ(exportedSymbol(elf, "HostBindCpu"), 0u);  // nothing of the PEI platform in it
  const std::vector<uint8_t> module = fv::readFile(std::string(PEI_MODULE_DIR) + "/SkuConfigStore.so");
  EXPECT_EQ(machineAndSubsystem(fv::makeImage(fv::readElfModule(module), pei::ImageFormat::Pe32, "").bytes),
            (std::pair<uint16_t, uint16_t>(0x14C, 11)));
}

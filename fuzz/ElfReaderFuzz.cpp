// The tools' ELF reader on arbitrary bytes, and the image writer behind it. The reader accepts or
// says what is wrong; what it accepts hands out only headers, bytes and function names from inside
// the file (the input is an exact-size copy: a read past it is a finding). What the image writer takes as a module
// gives a TE and a PE32 image the loader accepts as written (linked at 0, the ELF's entry point), or a refusal that
// says why; no other exception.
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "pei/ImageLoader.h"
#include "tools/elf/ElfFile.h"
#include "tools/fv/ImageWriter.h"

namespace {

[[noreturn]] void finding(const char *what, const char *detail = "") {
  fprintf(stderr, "ELF reader: %s %s\n", what, detail);
  abort();
}

void checkFile(const elf::ElfFile &file, size_t size) {
  for (const Elf32_Phdr &p : file.programHeaders()) {
    for (uint32_t address : {p.p_vaddr, p.p_vaddr + p.p_filesz / 2, p.p_vaddr + p.p_filesz - 1}) {
      if (auto bytes = file.loaded(address, 64)) {
        if (bytes->size() > 64 || bytes->size() > size) {
          finding("loaded more bytes than asked or than the file has");
        }
      }
    }
  }
  for (const elf::Section &s : file.sections()) {
    if (s.name.size() > size) {
      finding("named a section with more bytes than the file has");
    }
    // The symbol and string tables a name comes from are sections whose bytes need not be in the file.
    if (auto function = file.functionAt(s.header.sh_addr); function && function->name.size() > size) {
      finding("named a function with more bytes than the file has");
    }
  }
  (void)file.functionAt(file.header().e_entry);
}

void checkImages(const std::vector<uint8_t> &bytes) {
  fv::ElfModule module;
  try {
    module = fv::readElfModule(bytes);
  } catch (const std::runtime_error &e) {
    if (*e.what() == 0) {
      finding("refused a module without saying why");
    }
    return;
  }
  for (pei::ImageFormat format : {pei::ImageFormat::Te, pei::ImageFormat::Pe32}) {
    fv::Image image;
    try {
      image = fv::makeImage(module, format, "Fuzzed.so");
    } catch (const std::runtime_error &) {
      continue;
    }
    pei::ImageInfo info{};
    pei::ImageError error{};
    if (!pei::ParseImage(image.bytes.data(), static_cast<uint32_t>(image.bytes.size()), &info, &error)) {
      finding("wrote an image the loader refuses:", error.Reason);
    }
    if (info.LinkedBase != 0 || info.EntryRva != module.entry || info.Format != format) {
      finding("wrote an image other than the module's");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  std::string error;
  const std::optional<elf::ElfFile> file = elf::ElfFile::read(bytes, &error);
  if (!file) {
    if (error.empty()) {
      finding("refused a file without saying why");
    }
    return 0;
  }
  if (file->bytes() != bytes) {
    finding("holds other bytes than it was given");
  }
  checkFile(*file, size);
  checkImages(bytes);
  return 0;
}

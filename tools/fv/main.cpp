// fvbuild: makes a module's TE (default) or PE32 image from its ELF shared object.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "tools/fv/ImageWriter.h"

int main(int argc, char **argv) {
  CLI::App app{"Makes TE or PE32 images from module ELF files"};
  std::string input, output, format = "te";
  app.add_option("input", input, "module ELF file")->required();
  app.add_option("output", output, "image file to write")->required();
  app.add_option("--format", format, "te or pe32")->check(CLI::IsMember({"te", "pe32"}));
  CLI11_PARSE(app, argc, argv);
  try {
    const fv::ElfModule elf = fv::readElfModule(fv::readFile(input));
    const fv::Image image = fv::makeImage(elf, format == "te" ? pei::ImageFormat::Te : pei::ImageFormat::Pe32, input);
    std::ofstream out(output, std::ios::binary);
    out.write(reinterpret_cast<const char *>(image.bytes.data()), static_cast<std::streamsize>(image.bytes.size()));
    if (!out) {
      throw std::runtime_error("cannot write " + output);
    }
  } catch (const std::exception &e) {
    std::fprintf(stderr, "fvbuild: %s: %s\n", input.c_str(), e.what());
    return 1;
  }
  return 0;
}

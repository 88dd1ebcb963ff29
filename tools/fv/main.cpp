// fvbuild: a module's TE (default) or PE32 image from its ELF file, and the board layer's volume.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "boards/ModuleFiles.h"
#include "tools/fv/ImageWriter.h"
#include "tools/fv/Volume.h"

namespace {

// Replaces an existing file. A failed open makes the write do nothing and leaves the stream
// failed, so the one check below covers both.
void writeFile(const std::string &path, const std::vector<uint8_t> &bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    throw std::runtime_error("cannot write " + path);
  }
}

// Any name but "te" means PE32; the option checks in main let only the two names through.
pei::ImageFormat formatOf(const std::string &name) {
  return name == "te" ? pei::ImageFormat::Te : pei::ImageFormat::Pe32;
}

void buildVolume(const std::string &moduleDir, const std::string &out, const std::string &ffsDir,
                 std::optional<uint32_t> base, pei::ImageFormat format, bool symbolNames) {
  std::vector<fv::VolumeModule> modules;
  // The board list's order becomes the order of the files in the volume.
  for (uint32_t p = 0; p < FirmwareVolumeCount(); ++p) {
    const std::string name = FirmwareVolumeModule(p);
    const ModuleFileEntry *entry = nullptr;
    // One name ties three things together: the row with GUID and DEPEX, the ELF file name and,
    // later, the .ffs file name. If several rows match, the last one counts.
    for (const ModuleFileEntry &f : ModuleFiles) {
      entry = name == f.Module ? &f : entry;
    }
    const std::string path = moduleDir + "/" + name + ".so";
    const DepexBytes depex = DepexOf(entry->Depex);
    modules.push_back({name, entry->FileGuid, std::vector<uint8_t>(depex.Bytes, depex.Bytes + depex.Size),
                       fv::makeImage(fv::readElfModule(fv::readFile(path)), format, symbolNames ? name + ".so" : "")});
  }
  std::vector<std::vector<uint8_t>> files;
  const std::vector<uint8_t> volume = fv::makeVolume(modules, BoardConfigVolumeGuid, base, &files);
  writeFile(out, volume);
  if (!ffsDir.empty()) {
    std::filesystem::create_directories(ffsDir);
    // makeVolume adds one file per module in the same order, so index i means the same module in
    // both vectors. These files hold the rebased image when a base was given.
    for (size_t i = 0; i < files.size(); ++i) {
      writeFile(ffsDir + "/" + modules[i].name + ".ffs", files[i]);
    }
  }
}

}  // namespace

int main(int argc, char **argv) {
  CLI::App app{"Makes TE or PE32 images from module ELF files, and the firmware volume"};
  // Exactly one subcommand has to be given, which is why the else branch below can only mean
  // "volume".
  app.require_subcommand(1);
  std::string input, output, format = "te", moduleDir, ffsDir;
  // Optional so that a base of 0 differs from no base, which leaves the images unrebased.
  std::optional<uint32_t> base;
  bool symbolNames = false;
  CLI::App *image = app.add_subcommand("image", "one module's image");
  image->add_option("input", input, "module ELF file")->required();
  image->add_option("output", output, "image file to write")->required();
  image->add_option("--format", format, "te or pe32")->check(CLI::IsMember({"te", "pe32"}));
  image->add_flag("--symbol-names", symbolNames, "name the module's ELF file in the image's debug directory");
  CLI::App *volume = app.add_subcommand("volume", "the volume of every module of the board list");
  volume->add_option("--module-dir", moduleDir, "where the module ELF files are")->required();
  volume->add_option("--out", output, "volume file to write")->required();
  volume->add_option("--ffs-dir", ffsDir, "also write each FFS file here");
  volume->add_option("--base", base, "rebase every image to run in place with the volume at this address");
  volume->add_option("--format", format, "te or pe32")->check(CLI::IsMember({"te", "pe32"}));
  volume->add_flag("--symbol-names", symbolNames, "name each module's ELF file in its image's debug directory");
  // Returns from main by itself on a usage error or --help.
  CLI11_PARSE(app, argc, argv);
  try {
    if (image->parsed()) {
      // The same image the volume holds unless asked for the symbol file's name.
      const std::string symbolFile = symbolNames ? std::filesystem::path(input).filename().string() : "";
      writeFile(output, fv::makeImage(fv::readElfModule(fv::readFile(input)), formatOf(format), symbolFile).bytes);
    } else {
      buildVolume(moduleDir, output, ffsDir, base, formatOf(format), symbolNames);
    }
  } catch (const std::exception &e) {
    // Errors thrown while reading, converting or writing end up here as one line on stderr and
    // exit code 1, which a build can act on.
    std::fprintf(stderr, "fvbuild: %s\n", e.what());
    return 1;
  }
  return 0;
}

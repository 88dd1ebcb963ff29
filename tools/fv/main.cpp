// fvbuild: a module's TE (default) or PE32 image from its ELF file, and the board layer's volume.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>

#include "boards/ModuleFiles.h"
#include "tools/fv/DepexText.h"
#include "tools/fv/ImageWriter.h"
#include "tools/fv/Volume.h"
#include "tools/fv/VolumeEdit.h"

namespace {

void writeFile(const std::string &path, const std::vector<uint8_t> &bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    throw std::runtime_error("cannot write " + path);
  }
}

pei::ImageFormat formatOf(const std::string &name) {
  return name == "te" ? pei::ImageFormat::Te : pei::ImageFormat::Pe32;
}

// A file of the volume beside the board list's: "Name[@Module]=GUID[:DEPEX]" (the ELF file of Module,
// by default Name, from the extra directory or else the module directory; DEPEX TRUE by default).
struct ExtraFile {
  std::string name, module;
  EFI_GUID guid;
  std::vector<uint8_t> depex;
};

ExtraFile parseExtra(const std::string &text) {
  const size_t equals = text.find('=');
  if (equals == std::string::npos || equals == 0) {
    throw std::runtime_error("--extra '" + text + "': expected Name[@Module]=GUID[:DEPEX]");
  }
  ExtraFile e;
  e.name = text.substr(0, equals);
  const size_t at = e.name.find('@');
  e.module = at == std::string::npos ? e.name : e.name.substr(at + 1);
  e.name = e.name.substr(0, at);
  const std::string rest = text.substr(equals + 1);
  const size_t colon = rest.find(':');
  e.guid = fv::parseGuidText(rest.substr(0, colon));
  e.depex = fv::compileDepex(colon == std::string::npos ? "TRUE" : rest.substr(colon + 1));
  return e;
}

struct VolumeOptions {
  std::string moduleDir, extraDir, out, ffsDir;
  std::vector<std::string> extras, order, omit;
  std::string before;
  std::optional<uint32_t> base;
  pei::ImageFormat format = pei::ImageFormat::Te;
  bool symbolNames = false;
};

fv::VolumeModule volumeModule(const VolumeOptions &o, const std::string &name, const std::string &module,
                              const EFI_GUID &guid, std::vector<uint8_t> depex) {
  std::string path = o.moduleDir + "/" + module + ".so";
  if (!o.extraDir.empty() && std::filesystem::exists(o.extraDir + "/" + module + ".so")) {
    path = o.extraDir + "/" + module + ".so";
  }
  return {name, guid, std::move(depex),
          fv::makeImage(fv::readElfModule(fv::readFile(path)), o.format, o.symbolNames ? module + ".so" : "")};
}

// The board list's modules in volume order but those omitted, with the extra files at the end or
// before one of them; or, with an order, the files named there (by UI name) in that order. A file
// of a shipped module may come twice (a second file, its own GUID, the same name).
std::vector<fv::VolumeModule> volumeModules(const VolumeOptions &o) {
  std::vector<fv::VolumeModule> all;
  for (uint32_t p = 0; p < FirmwareVolumeCount(); ++p) {
    const ModuleFileEntry &f = ModuleFileAt(p);
    const DepexBytes depex = DepexOf(f.Depex);
    all.push_back(volumeModule(o, f.Module, f.Module, f.FileGuid, {depex.Bytes, depex.Bytes + depex.Size}));
  }
  for (const std::string &name : o.omit) {
    auto found = std::find_if(all.begin(), all.end(), [&](const fv::VolumeModule &m) { return m.name == name; });
    if (found == all.end()) {
      throw std::runtime_error("--omit: no module " + name);
    }
    all.erase(found);
  }
  // The extra files go at the end, or before the file named by --before.
  auto at = std::find_if(all.begin(), all.end(), [&](const fv::VolumeModule &m) { return m.name == o.before; });
  if (!o.before.empty() && at == all.end()) {
    throw std::runtime_error("--before: no module " + o.before);
  }
  std::vector<fv::VolumeModule> extras;
  for (const std::string &extra : o.extras) {
    ExtraFile e = parseExtra(extra);
    for (const fv::VolumeModule &m : all) {
      if (GuidEqual(m.fileGuid, e.guid)) {
        throw std::runtime_error("--extra " + e.name + ": its GUID is already in the volume");
      }
    }
    extras.push_back(volumeModule(o, e.name, e.module, e.guid, std::move(e.depex)));
  }
  all.insert(at, extras.begin(), extras.end());
  if (o.order.empty()) {
    return all;
  }
  std::vector<fv::VolumeModule> ordered;
  for (const std::string &name : o.order) {
    auto found = std::find_if(all.begin(), all.end(), [&](const fv::VolumeModule &m) { return m.name == name; });
    if (found == all.end()) {
      throw std::runtime_error("--order: no module or extra file " + name);
    }
    ordered.push_back(*found);
  }
  return ordered;
}

// Each file as <Name>.ffs, and no other .ffs file: one left from a module no longer in the volume
// (a board taken off the list) is removed, so the directory is the volume's files.
void writeFfsDirectory(const std::string &dir, const std::vector<fv::VolumeModule> &modules,
                       const std::vector<std::vector<uint8_t>> &files) {
  std::filesystem::create_directories(dir);
  std::set<std::string> written;
  for (size_t i = 0; i < files.size(); ++i) {
    written.insert(modules[i].name + ".ffs");
    writeFile(dir + "/" + modules[i].name + ".ffs", files[i]);
  }
  for (const std::filesystem::directory_entry &e : std::filesystem::directory_iterator(dir)) {
    if (e.path().extension() == ".ffs" && !written.count(e.path().filename().string())) {
      std::filesystem::remove(e.path());
    }
  }
}

void buildVolume(const VolumeOptions &o) {
  const std::vector<fv::VolumeModule> modules = volumeModules(o);
  std::vector<std::vector<uint8_t>> files;
  const std::vector<uint8_t> volume = fv::makeVolume(modules, BoardConfigVolumeGuid, o.base, &files);
  std::filesystem::path parent = std::filesystem::path(o.out).parent_path();
  if (!parent.empty()) {
    std::filesystem::create_directories(parent);
  }
  writeFile(o.out, volume);
  if (!o.ffsDir.empty()) {
    writeFfsDirectory(o.ffsDir, modules, files);
  }
}

}  // namespace

int main(int argc, char **argv) {
  CLI::App app{"Makes TE or PE32 images from module ELF files, and the firmware volume"};
  app.require_subcommand(1);
  std::string input, output, format = "te", subsystem = "driver";
  bool symbolNames = false;
  VolumeOptions v;
  CLI::App *image = app.add_subcommand("image", "one module's image");
  image->add_option("input", input, "module ELF file")->required();
  image->add_option("output", output, "image file to write")->required();
  image->add_option("--format", format, "te or pe32")->check(CLI::IsMember({"te", "pe32"}));
  image->add_flag("--symbol-names", symbolNames, "name the module's ELF file in the image's debug directory");
  image->add_option("--subsystem", subsystem, "driver (a PEIM, the default) or application (a UEFI shell tool)")
      ->check(CLI::IsMember({"driver", "application"}));
  CLI::App *volume = app.add_subcommand("volume", "the volume of every module of the board list");
  volume->add_option("--module-dir", v.moduleDir, "where the module ELF files are")->required();
  volume->add_option("--out", v.out, "volume file to write")->required();
  volume->add_option("--ffs-dir", v.ffsDir, "also write each FFS file here, removing any other .ffs file");
  volume->add_option("--base", v.base, "rebase every image to run in place with the volume at this address");
  volume->add_option("--format", format, "te or pe32")->check(CLI::IsMember({"te", "pe32"}));
  volume->add_flag("--symbol-names", v.symbolNames, "name each module's ELF file in its image's debug directory");
  volume->add_option("--extra", v.extras, "one more file, Name[@Module]=GUID[:DEPEX] (DEPEX postfix, TRUE by default)");
  volume->add_option("--extra-dir", v.extraDir, "where the extra files' ELF files are (else the module directory)");
  volume->add_option("--order", v.order, "only these files (modules or extra), in this order")->delimiter(',');
  volume->add_option("--omit", v.omit, "leave these modules of the board list out")->delimiter(',');
  volume->add_option("--before", v.before, "put the extra files before this module, not at the end");
  fv::EditRequest edit;
  CLI::App *list = app.add_subcommand("list", "one line per file of a volume: offset, size, type, alignment, state");
  list->add_option("volume", edit.volume, "firmware volume file")->required();
  list->add_flag("--json", edit.json, "JSON instead of text");
  CLI::App *extract = app.add_subcommand("extract", "one file of a volume, header included, as an FFS file");
  CLI::App *replace = app.add_subcommand("replace", "a volume with one file replaced by an FFS file");
  CLI::App *remove = app.add_subcommand("remove", "a volume with one file left out");
  for (CLI::App *c : {extract, replace, remove}) {
    c->add_option("volume", edit.volume, "firmware volume file")->required();
    c->add_option("file", edit.key, "the file: its UI name or its file name GUID")->required();
  }
  extract->add_option("output", edit.out, "FFS file to write")->required();
  replace->add_option("ffs", edit.ffs, "the FFS file that takes its place")->required();
  for (CLI::App *c : {replace, remove}) {
    c->add_option("--out", edit.out, "volume file to write (never one of the inputs)")->required();
  }
  CLI11_PARSE(app, argc, argv);
  try {
    for (CLI::App *c : {list, extract, replace, remove}) {
      if (c->parsed()) {
        edit.command = c->get_name();
        return fv::runEdit(edit);
      }
    }
    if (image->parsed()) {
      // The same image the volume holds unless asked for the symbol file's name.
      const std::string symbolFile = symbolNames ? std::filesystem::path(input).filename().string() : "";
      const fv::Subsystem kind =
          subsystem == "application" ? fv::Subsystem::Application : fv::Subsystem::BootServiceDriver;
      writeFile(output,
                fv::makeImage(fv::readElfModule(fv::readFile(input)), formatOf(format), symbolFile, kind).bytes);
    } else {
      v.format = formatOf(format);
      buildVolume(v);
    }
  } catch (const std::exception &e) {
    std::fprintf(stderr, "fvbuild: %s\n", e.what());
    return 1;
  }
  return 0;
}

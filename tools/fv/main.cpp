// fvbuild: a module's TE (default) or PE32 image from its ELF file, and the board layer's volume.
#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <stdexcept>

#include "FirmwareVolumeReader.h"
#include "boards/ModuleFiles.h"
#include "pei/Dispatcher.h"
#include "tools/files/Files.h"
#include "tools/fv/DepexText.h"
#include "tools/fv/ImageWriter.h"
#include "tools/fv/Volume.h"
#include "tools/fv/VolumeEdit.h"

namespace {

constexpr int ExitUsage = 2;

// Any name but "te" means PE32; the option checks in main let only the two names through.
pei::ImageFormat formatOf(const std::string &name) {
  return name == "te" ? pei::ImageFormat::Te : pei::ImageFormat::Pe32;
}

// A module's ELF file, read and checked; every refusal names the file.
fv::ElfModule readModule(const std::string &path, std::vector<std::string> &inputs) {
  inputs.push_back(path);
  std::vector<uint8_t> bytes = fv::readFile(path);
  try {
    return fv::readElfModule(std::move(bytes));
  } catch (const std::runtime_error &e) {
    throw std::runtime_error(path + ": " + e.what());
  }
}

// The image as the loader reads it, or the loader's reason for refusing it.
void checkImage(const std::string &what, const uint8_t *bytes, uint32_t size, uint32_t offset) {
  pei::ImageInfo info{};
  pei::ImageError error{};
  if (!pei::ParseImage(bytes, size, &info, &error)) {
    throw std::runtime_error(fmt::format("{}: the image made would be refused by the loader at offset {:#x}: {}", what,
                                         offset + error.Offset, error.Reason));
  }
}

// A file of the volume beside the board list's: "Name[@Module]=GUID[:DEPEX]" (the ELF file of Module,
// by default Name, from the extra directory or else the module directory; DEPEX TRUE by default).
struct ExtraFile {
  std::string name, module;
  EFI_GUID guid;
  std::vector<uint8_t> depex;
};

// A name becomes a file name in --ffs-dir and the extra directory: it must stay one there.
void checkFileName(const std::string &text, const std::string &what, const std::string &name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    throw std::runtime_error(
        fmt::format("--extra '{}': the {} '{}' is not a file name (no '/', not . or ..)", text, what, name));
  }
}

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
  checkFileName(text, "name", e.name);
  checkFileName(text, "module", e.module);
  const std::string rest = text.substr(equals + 1);
  const size_t colon = rest.find(':');
  try {
    e.guid = fv::parseGuidText(rest.substr(0, colon));
    e.depex = fv::compileDepex(colon == std::string::npos ? "TRUE" : rest.substr(colon + 1));
  } catch (const std::runtime_error &error) {
    throw std::runtime_error("--extra " + e.name + ": " + error.what());
  }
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
                              const EFI_GUID &guid, std::vector<uint8_t> depex, std::vector<std::string> &inputs) {
  std::string path = o.moduleDir + "/" + module + ".so";
  if (!o.extraDir.empty() && std::filesystem::exists(o.extraDir + "/" + module + ".so")) {
    path = o.extraDir + "/" + module + ".so";
  }
  return {name, guid, std::move(depex),
          fv::makeImage(readModule(path, inputs), o.format, o.symbolNames ? module + ".so" : "")};
}

auto named(const std::string &name) {
  return [&name](const fv::VolumeModule &m) { return m.name == name; };
}

// The extra files, each GUID new to the volume and to the other extra files.
std::vector<fv::VolumeModule> extraModules(const VolumeOptions &o, const std::vector<fv::VolumeModule> &all,
                                           std::vector<std::string> &inputs) {
  std::vector<fv::VolumeModule> extras;
  for (const std::string &extra : o.extras) {
    ExtraFile e = parseExtra(extra);
    const std::vector<fv::VolumeModule> *lists[] = {&all, &extras};
    for (const std::vector<fv::VolumeModule> *list : lists) {
      for (const fv::VolumeModule &m : *list) {
        if (GuidEqual(m.fileGuid, e.guid)) {
          throw std::runtime_error(fmt::format("--extra {}: its GUID is already in the volume ({}'s)", e.name, m.name));
        }
      }
    }
    extras.push_back(volumeModule(o, e.name, e.module, e.guid, std::move(e.depex), inputs));
  }
  return extras;
}

// The board list's modules in volume order but those omitted, with the extra files at the end or
// before one of them; or, with an order, the files named there (by UI name) in that order. A file
// of a shipped module may come twice (a second file, its own GUID, the same name).
std::vector<fv::VolumeModule> volumeModules(const VolumeOptions &o, std::vector<std::string> &inputs) {
  std::vector<fv::VolumeModule> all;
  for (uint32_t p = 0; p < FirmwareVolumeCount(); ++p) {
    const ModuleFileEntry &f = ModuleFileAt(p);
    const DepexBytes depex = DepexOf(f.Depex);
    all.push_back(volumeModule(o, f.Module, f.Module, f.FileGuid, {depex.Bytes, depex.Bytes + depex.Size}, inputs));
  }
  for (const std::string &name : o.omit) {
    auto found = std::find_if(all.begin(), all.end(), named(name));
    if (found == all.end()) {
      throw std::runtime_error("--omit: no module " + name);
    }
    all.erase(found);
  }
  // The extra files go at the end, or before the file named by --before.
  std::vector<fv::VolumeModule> extras = extraModules(o, all, inputs);
  auto at = std::find_if(all.begin(), all.end(), named(o.before));
  if (!o.before.empty() && at == all.end()) {
    throw std::runtime_error("--before: no module " + o.before);
  }
  all.insert(at, extras.begin(), extras.end());
  if (o.order.empty()) {
    return all;
  }
  std::vector<fv::VolumeModule> ordered;
  for (size_t i = 0; i < o.order.size(); ++i) {
    const std::string &name = o.order[i];
    if (std::find(o.order.begin(), o.order.begin() + static_cast<long>(i), name) != o.order.begin() + i) {
      throw std::runtime_error("--order names " + name + " twice: one file cannot be in the volume twice");
    }
    auto found = std::find_if(all.begin(), all.end(), named(name));
    if (found == all.end()) {
      throw std::runtime_error("--order: no module or extra file " + name);
    }
    ordered.push_back(*found);
  }
  return ordered;
}

// Removes every .ffs file of the directory that is not one of the volume's: one left from a module no
// longer in the volume (a board taken off the list), so that the directory is the volume's files.
void removeStaleFfsFiles(const std::string &dir, const std::vector<fv::VolumeModule> &modules) {
  std::set<std::string> written;
  for (const fv::VolumeModule &m : modules) {
    written.insert(m.name + ".ffs");
  }
  for (const std::filesystem::directory_entry &e : std::filesystem::directory_iterator(dir)) {
    if (e.path().extension() == ".ffs" && !written.count(e.path().filename().string())) {
      std::filesystem::remove(e.path());
    }
  }
}

// The volume as a boot reads it: the reader's whole check, every PEIM's image through the loader's,
// and no more PEIMs than the dispatcher takes.
void checkVolume(const std::vector<uint8_t> &volume) {
  auto reader = std::make_unique<FirmwareVolumeReader>();
  if (reader->Open(volume.data(), static_cast<uint32_t>(volume.size())) != EFI_SUCCESS) {
    throw std::runtime_error(fmt::format("the volume made would be refused by the reader at offset {:#x}: {}",
                                         reader->FaultOffset(), FvFaultText(reader->Fault())));
  }
  uint32_t peims = 0;
  FvFileView file{};
  for (bool more = reader->FirstFile(&file); more; more = reader->NextFile(&file)) {
    FvSectionView image{};
    if (file.Type != EFI_FV_FILETYPE_PEIM || !reader->ImageSection(file, &image)) {
      continue;
    }
    ++peims;
    char name[256];
    reader->UiName(file, name, sizeof name);
    checkImage(name, image.Data, image.DataSize, image.Offset + image.HeaderSize);
  }
  if (peims > pei::MaxDispatchFiles) {
    throw std::runtime_error(
        fmt::format("the volume made holds {} PEIMs; a boot dispatches at most {}", peims, pei::MaxDispatchFiles));
  }
}

// Every output of the run is made and checked before the first is written; then all are written
// together, or none.
void buildVolume(const VolumeOptions &o) {
  std::vector<std::string> inputs;
  const std::vector<fv::VolumeModule> modules = volumeModules(o, inputs);
  std::vector<std::vector<uint8_t>> files;
  const std::vector<uint8_t> volume = fv::makeVolume(modules, BoardConfigVolumeGuid, o.base, &files);
  if (o.base && uint64_t{*o.base} + volume.size() > uint64_t{1} << 32) {
    throw std::runtime_error(
        fmt::format("--base {:#x}: the volume ({:#x} bytes) would run past 4 GiB", *o.base, volume.size()));
  }
  checkVolume(volume);
  std::vector<files::Output> outputs{{o.out, volume}};
  std::filesystem::path parent = std::filesystem::path(o.out).parent_path();
  if (!o.ffsDir.empty()) {
    for (size_t i = 0; i < files.size(); ++i) {
      const std::string path = o.ffsDir + "/" + modules[i].name + ".ffs";
      for (size_t j = 0; j < i; ++j) {
        if (modules[j].name == modules[i].name) {
          throw std::runtime_error("--ffs-dir: two files named " + modules[i].name + " would both be written to " +
                                   path);
        }
      }
      outputs.push_back({path, files[i]});
    }
  }
  for (const files::Output &output : outputs) {
    if (auto why = files::unwritableOutput(output.path, inputs)) {
      throw std::runtime_error("cannot write " + output.path + ": " + *why);
    }
  }
  for (const std::filesystem::path &folder : {parent, std::filesystem::path(o.ffsDir)}) {
    std::error_code ec;
    if (!folder.empty() && !std::filesystem::create_directories(folder, ec) && ec) {
      throw std::runtime_error(fmt::format("cannot create the folder {}: {}", folder.string(), ec.message()));
    }
  }
  if (auto error = files::writeOutputs(outputs, inputs)) {
    throw std::runtime_error(*error);
  }
  if (!o.ffsDir.empty()) {
    removeStaleFfsFiles(o.ffsDir, modules);
  }
}

void buildImage(const std::string &input, const std::string &output, pei::ImageFormat format, bool symbolNames,
                fv::Subsystem kind) {
  std::vector<std::string> inputs;
  // The same image the volume holds unless asked for the symbol file's name.
  const std::string symbolFile = symbolNames ? std::filesystem::path(input).filename().string() : "";
  const fv::Image image = fv::makeImage(readModule(input, inputs), format, symbolFile, kind);
  checkImage(input, image.bytes.data(), static_cast<uint32_t>(image.bytes.size()), 0);
  if (auto error = files::writeOutputs({{output, image.bytes}}, inputs)) {
    throw std::runtime_error(*error);
  }
}

// A number as written: decimal, or hex after 0x; below 4 GiB.
std::optional<uint32_t> readNumber(const std::string &text) {
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string digits = hex ? text.substr(2) : text;
  if (digits.empty() || digits.size() > 10 ||
      digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos) {
    return std::nullopt;
  }
  const unsigned long long value = std::stoull(digits, nullptr, hex ? 16 : 10);
  if (value > 0xFFFFFFFFu) {
    return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

// An address on a block boundary.
std::optional<uint32_t> readBase(const std::string &text) {
  const std::optional<uint32_t> value = readNumber(text);
  return value && *value % fv::VolumeBlockSize == 0 ? value : std::nullopt;
}

// Help goes to standard output; what did not reach it is an error.
int parsed(CLI::App &app, int argc, char **argv) {
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &e) {
    errno = 0;
    const int status = app.exit(e);
    if (!files::standardOutputWritten()) {
      std::fprintf(stderr, "fvbuild: cannot write to standard output: %s\n", std::strerror(errno));
      return 1;
    }
    return status != 0 ? ExitUsage : 0;
  }
  return -1;
}

// The volume commands, which fill Edit; Rva is skip-relocation's RVA as written.
std::vector<CLI::App *> addEditCommands(CLI::App &app, fv::EditRequest &edit, std::string &rva) {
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
  CLI::App *relocations =
      app.add_subcommand("relocations", "one line per HIGHLOW base relocation of each image: module, RVA, target RVA");
  relocations->add_option("volume", edit.volume, "firmware volume file")->required();
  CLI::App *skip = app.add_subcommand("skip-relocation", "a volume with one HIGHLOW base relocation made ABSOLUTE");
  skip->add_option("volume", edit.volume, "firmware volume file")->required();
  skip->add_option("module", edit.key, "the UI name of the module whose relocation it is")->required();
  skip->add_option("rva", rva, "the RVA the entry relocates, decimal or hex after 0x")->required();
  for (CLI::App *c : {replace, remove, skip}) {
    c->add_option("--out", edit.out, "volume file to write (never one of the inputs)")->required();
  }
  return {list, extract, replace, remove, relocations, skip};
}

}  // namespace

int main(int argc, char **argv) {
  files::holdStandardStreams();
  CLI::App app{"Makes TE or PE32 images from module ELF files, and the firmware volume"};
  app.require_subcommand(1);
  std::string input, output, format = "te", subsystem = "driver", base;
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
  CLI::Option *baseOption = volume->add_option(
      "--base", base, "rebase every image to run in place with the volume at this address (a multiple of 4 KiB)");
  volume->add_option("--format", format, "te or pe32")->check(CLI::IsMember({"te", "pe32"}));
  volume->add_flag("--symbol-names", v.symbolNames, "name each module's ELF file in its image's debug directory");
  volume->add_option("--extra", v.extras, "one more file, Name[@Module]=GUID[:DEPEX] (DEPEX postfix, TRUE by default)");
  volume->add_option("--extra-dir", v.extraDir, "where the extra files' ELF files are (else the module directory)");
  volume->add_option("--order", v.order, "only these files (modules or extra), in this order")->delimiter(',');
  volume->add_option("--omit", v.omit, "leave these modules of the board list out")->delimiter(',');
  volume->add_option("--before", v.before, "put the extra files before this module, not at the end");
  fv::EditRequest edit;
  std::string rva;
  const std::vector<CLI::App *> edits = addEditCommands(app, edit, rva);
  if (int status = parsed(app, argc, argv); status >= 0) {
    return status;
  }
  if (baseOption->count() > 0) {
    v.base = readBase(base);
    if (!v.base) {
      std::fprintf(stderr, "fvbuild: --base needs an address below 4 GiB on a 4 KiB boundary, not '%s'\n",
                   base.c_str());
      return ExitUsage;
    }
  }
  if (!rva.empty()) {
    const std::optional<uint32_t> at = readNumber(rva);
    if (!at) {
      std::fprintf(stderr, "fvbuild: skip-relocation needs an RVA below 4 GiB, decimal or hex after 0x, not '%s'\n",
                   rva.c_str());
      return ExitUsage;
    }
    edit.rva = *at;
  }
  try {
    for (CLI::App *c : edits) {
      if (c->parsed()) {
        edit.command = c->get_name();
        return fv::runEdit(edit);
      }
    }
    if (image->parsed()) {
      buildImage(input, output, formatOf(format), symbolNames,
                 subsystem == "application" ? fv::Subsystem::Application : fv::Subsystem::BootServiceDriver);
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

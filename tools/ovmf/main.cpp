// ovmf-image: the firmware image of the QEMU UEFI firmware target, with the board layer's files
// (and the bridge's) in its PEI volume.
#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

#include "tools/ovmf/ImageBuilder.h"

namespace {

constexpr int ExitUsage = 2;
constexpr const char *FirmwarePackage = "ovmf-ia32";

// Reads the whole file into memory. An empty file gives an empty vector rather than an error, so
// what counts as a usable image is left to the code that parses it.
ovmf::Bytes ReadFile(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) {
    throw ovmf::LayoutError(fmt::format("{}: cannot be read", Path));
  }
  return ovmf::Bytes(std::istreambuf_iterator<char>(In), {});
}

// Writes to a ".part" file beside the target and renames it only once the write has succeeded, so
// a failed run leaves an earlier image at Path as it was.
void WriteFile(const std::string &Path, const ovmf::Bytes &Data) {
  const std::string Temporary = Path + ".part";
  std::ofstream Out(Temporary, std::ios::binary | std::ios::trunc);
  Out.write(reinterpret_cast<const char *>(Data.data()), static_cast<std::streamsize>(Data.size()));
  // Closing flushes the buffered bytes, so a full disk may show only now. The stream state has to
  // be tested after this call and before the rename.
  Out.close();
  if (!Out) {
    throw ovmf::LayoutError(fmt::format("{}: cannot be written", Temporary));
  }
  std::filesystem::rename(Temporary, Path);
}

}  // namespace

int main(int argc, char **argv) {
  CLI::App App{"Adds the board layer's FFS files to the PEI volume of the QEMU UEFI firmware"};
  std::string Firmware = "/usr/share/OVMF/OVMF32_CODE_4M.secboot.fd", Volume, Output;
  std::vector<std::string> First;
  bool AfterMemory = false, Show = false;
  App.add_option("--firmware", Firmware, "the firmware's code image (package ovmf-ia32)");
  App.add_option("--volume", Volume, "the board layer's firmware volume (BoardConfig.fv)");
  App.add_option("--first", First, "an FFS file dispatched before the board layer's (the bridge)");
  App.add_flag("--after-memory", AfterMemory, "the added files run after permanent memory (shadowed)");
  App.add_flag("--show", Show, "print what was found in the firmware image and stop");
  App.add_option("--out", Output, "where the image goes");
  CLI11_PARSE(App, argc, argv);
  if (!std::filesystem::is_regular_file(Firmware)) {
    std::cerr << fmt::format("ovmf-image: {}: not found; install the package {}\n", Firmware, FirmwarePackage);
    return ExitUsage;
  }
  try {
    const ovmf::Bytes Code = ReadFile(Firmware);
    // Showing needs only the firmware image, so it is handled before --out is required and returns
    // without writing anything.
    if (Show) {
      const ovmf::PeiVolumeFacts Facts = ovmf::ReadPeiVolume(Code);
      std::cout << fmt::format("PEI volume: {:#x} bytes at {:#x} while PEI runs, {} files, {:#x} bytes free\n",
                               Facts.Length, Facts.ExecuteInPlaceBase, Facts.Files.size(),
                               Facts.Length - Facts.FreeStart);
      for (const EFI_GUID &G : Facts.Apriori) {
        std::cout << "APRIORI " << ovmf::GuidText(G) << "\n";
      }
      return 0;
    }
    if (Output.empty()) {
      std::cerr << "ovmf-image: --out is required\n";
      return ExitUsage;
    }
    // The order in this list is the --first files as given on the command line, then the volume's
    // files. The one --after-memory flag applies to all of them.
    std::vector<ovmf::Addition> Additions;
    for (const std::string &Path : First) {
      Additions.push_back({Path, ReadFile(Path), !AfterMemory});
    }
    if (!Volume.empty()) {
      for (ovmf::VolumeFile &F : ovmf::FilesOfVolume(ReadFile(Volume))) {
        // A file without a name is labelled by its GUID.
        Additions.push_back({F.Name.empty() ? ovmf::GuidText(F.Guid) : F.Name, std::move(F.Contents), !AfterMemory});
      }
    }
    WriteFile(Output, ovmf::BuildImage(Code, Additions));
  } catch (const std::exception &E) {
    // Exceptions from reading, building or writing end here with exit code 1; a missing firmware
    // image or --out gives 2.
    std::cerr << fmt::format("ovmf-image: {}: {}\n", Firmware, E.what());
    return 1;
  }
  return 0;
}

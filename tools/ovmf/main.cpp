// ovmf-image: the firmware image of the QEMU UEFI firmware target, with the board layer's files
// (and the bridge's) in its PEI volume.
#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

#include "Guids.h"
#include "tools/fv/Volume.h"
#include "tools/ovmf/ImageBuilder.h"

namespace {

constexpr int ExitUsage = 2;
constexpr const char *FirmwarePackage = "ovmf-ia32";

ovmf::Bytes ReadFile(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) {
    throw ovmf::LayoutError(fmt::format("{}: cannot be read", Path));
  }
  return ovmf::Bytes(std::istreambuf_iterator<char>(In), {});
}

void WriteFile(const std::string &Path, const ovmf::Bytes &Data) {
  const std::string Temporary = Path + ".part";
  std::ofstream Out(Temporary, std::ios::binary | std::ios::trunc);
  Out.write(reinterpret_cast<const char *>(Data.data()), static_cast<std::streamsize>(Data.size()));
  Out.close();
  if (!Out) {
    throw ovmf::LayoutError(fmt::format("{}: cannot be written", Temporary));
  }
  std::filesystem::rename(Temporary, Path);
}

// The bridge's file: it must run before the board layer's files, which wait for its platform
// information and PCD service.
constexpr EFI_GUID BridgeFileGuid = MakeGuid("b7d2f6a1-3c4e-4f58-9a0b-1e2d3c4b5a69");
const std::vector<uint8_t> DepexTrue = {0x06, 0x08};
// PUSH of a GUID nothing installs, END: a module whose dependency never holds.
const std::vector<uint8_t> DepexNever = {0x02, 0x3e, 0x1f, 0x6a, 0x5c, 0x52, 0x71, 0x4e, 0x4b,
                                         0x9d, 0x0c, 0x86, 0x27, 0x1b, 0xe4, 0xa3, 0x90, 0x08};

// One PEIM file from a module's ELF file, as the volume builder makes the board layer's.
ovmf::Bytes PeimFile(const std::string &Path, const EFI_GUID &Guid, const std::vector<uint8_t> &Depex) {
  const std::string Name = std::filesystem::path(Path).stem().string();
  fv::Image Image = fv::makeImage(fv::readElfModule(ReadFile(Path)), pei::ImageFormat::Te, "");
  return fv::makeFfsFile({Name, Guid, Depex, std::move(Image)}, std::nullopt);
}

EFI_GUID GuidOf(const std::string &Text) {
  EFI_GUID G{};
  unsigned D[11];
  if (Text.size() != 36 || std::sscanf(Text.c_str(), "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &D[0], &D[1], &D[2],
                                       &D[3], &D[4], &D[5], &D[6], &D[7], &D[8], &D[9], &D[10]) != 11) {
    throw ovmf::LayoutError(fmt::format("{}: not a GUID", Text));
  }
  G.Data1 = D[0];
  G.Data2 = static_cast<uint16_t>(D[1]);
  G.Data3 = static_cast<uint16_t>(D[2]);
  for (int i = 0; i < 8; ++i) {
    G.Data4[i] = static_cast<uint8_t>(D[3 + i]);
  }
  return G;
}

}  // namespace

int main(int argc, char **argv) {
  CLI::App App{"Adds the board layer's FFS files to the PEI volume of the QEMU UEFI firmware"};
  std::string Firmware = "/usr/share/OVMF/OVMF32_CODE_4M.secboot.fd", Volume, Output;
  std::vector<std::string> First;
  std::string Bridge, Extra, ExtraGuid = "5d0c9e3a-7b21-4f6e-8a43-2c91b7e0d654", ExtraDepex = "true";
  bool AfterMemory = false, Show = false, ExtraFirst = false;
  App.add_option("--firmware", Firmware, "the firmware's code image (package ovmf-ia32)");
  App.add_option("--volume", Volume, "the board layer's firmware volume (BoardConfig.fv)");
  App.add_option("--first", First, "an FFS file dispatched before the board layer's (the bridge)");
  App.add_option("--bridge", Bridge, "the bridge PEIM's ELF file: dispatched before the board layer's files");
  App.add_option("--extra", Extra, "a test module's ELF file, added after the board layer's files");
  App.add_option("--extra-guid", ExtraGuid, "the test module's file name GUID");
  App.add_option("--extra-depex", ExtraDepex, "the test module's dependency: true, or never (it never holds)")
      ->check(CLI::IsMember({"true", "never"}));
  App.add_flag("--extra-first", ExtraFirst, "the test module goes before the board layer's files, after the bridge");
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
    std::vector<ovmf::Addition> Additions;
    if (!Bridge.empty()) {
      Additions.push_back({"the bridge", PeimFile(Bridge, BridgeFileGuid, DepexTrue), !AfterMemory});
    }
    for (const std::string &Path : First) {
      Additions.push_back({Path, ReadFile(Path), !AfterMemory});
    }
    const auto AddExtra = [&] {
      Additions.push_back(
          {Extra, PeimFile(Extra, GuidOf(ExtraGuid), ExtraDepex == "never" ? DepexNever : DepexTrue), !AfterMemory});
    };
    if (!Extra.empty() && ExtraFirst) {
      AddExtra();
    }
    if (!Volume.empty()) {
      for (ovmf::VolumeFile &F : ovmf::FilesOfVolume(ReadFile(Volume))) {
        Additions.push_back({F.Name.empty() ? ovmf::GuidText(F.Guid) : F.Name, std::move(F.Contents), !AfterMemory});
      }
    }
    if (!Extra.empty() && !ExtraFirst) {
      AddExtra();
    }
    WriteFile(Output, ovmf::BuildImage(Code, Additions));
  } catch (const std::exception &E) {
    std::cerr << fmt::format("ovmf-image: {}: {}\n", Firmware, E.what());
    return 1;
  }
  return 0;
}

// ovmf-image: the firmware image of the QEMU UEFI firmware target, with the board layer's files
// (and the bridge's) in its PEI volume.
#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "Guids.h"
#include "tools/files/Files.h"
#include "tools/fv/DepexText.h"
#include "tools/fv/Volume.h"
#include "tools/ovmf/ImageBuilder.h"

namespace {

constexpr int ExitUsage = 2;
constexpr const char *FirmwarePackage = "ovmf-ia32";
constexpr const char *DefaultFirmware = "/usr/share/OVMF/OVMF32_CODE_4M.secboot.fd";
// A flash part is a few MiB; an input of this size is none of ours.
constexpr size_t LargestInput = 64 << 20;

const std::vector<uint8_t> DepexTrue = {0x06, 0x08};
// PUSH of a GUID nothing installs, END: a module whose dependency never holds.
const std::vector<uint8_t> DepexNever = {0x02, 0x3e, 0x1f, 0x6a, 0x5c, 0x52, 0x71, 0x4e, 0x4b,
                                         0x9d, 0x0c, 0x86, 0x27, 0x1b, 0xe4, 0xa3, 0x90, 0x08};

void Message(const std::string &Text) {
  std::fputs(("ovmf-image: " + Text + "\n").c_str(), stderr);
}

// Runs Step; a refusal in it is named by the file it concerns.
template <typename Step>
auto Naming(const std::string &Path, Step &&Do) {
  try {
    return Do();
  } catch (const std::exception &E) {
    throw ovmf::LayoutError(fmt::format("{}: {}", Path, E.what()));
  }
}

// The files read, so that the output is never one of them.
std::vector<std::string> Inputs;

ovmf::Bytes ReadInput(const std::string &Path) {
  Inputs.push_back(Path);
  files::InputFile In = files::readInputFile(Path, LargestInput, "input");
  if (!In.bytes) {
    throw ovmf::LayoutError(fmt::format("{}: {}", Path, In.error));
  }
  return std::move(*In.bytes);
}

// One PEIM file from a module's ELF file, as the volume builder makes the board layer's.
ovmf::Bytes PeimFile(const std::string &Path, const EFI_GUID &Guid, const std::vector<uint8_t> &Depex) {
  const std::string Name = std::filesystem::path(Path).stem().string();
  ovmf::Bytes Elf = ReadInput(Path);
  return Naming(Path, [&] {
    fv::Image Image = fv::makeImage(fv::readElfModule(std::move(Elf)), pei::ImageFormat::Te, "");
    return fv::makeFfsFile({Name, Guid, Depex, std::move(Image)}, std::nullopt);
  });
}

struct Request {
  std::string Firmware = DefaultFirmware, Volume, Output, Bridge, Extra;
  std::vector<std::string> First;
  std::string ExtraGuid = "5d0c9e3a-7b21-4f6e-8a43-2c91b7e0d654", ExtraDepex = "true";
  bool AfterMemory = false, Show = false, ExtraFirst = false;
};

int ShowFirmware(const ovmf::Bytes &Code, const std::string &Path) {
  const ovmf::PeiVolumeFacts Facts = Naming(Path, [&] { return ovmf::ReadPeiVolume(Code); });
  std::string Text =
      fmt::format("PEI volume: {:#x} bytes at {:#x} while PEI runs, {} files, {:#x} bytes free\n", Facts.Length,
                  Facts.ExecuteInPlaceBase, Facts.Files.size(), Facts.Length - Facts.FreeStart);
  for (const EFI_GUID &G : Facts.Apriori) {
    Text += fmt::format("APRIORI {}\n", GuidToText(G).Text);
  }
  std::fputs(Text.c_str(), stdout);
  if (!files::standardOutputWritten()) {
    Message(fmt::format("cannot write to standard output: {}", std::strerror(errno)));
    return 1;
  }
  return 0;
}

int Build(const Request &R, const ovmf::Bytes &Code) {
  if (auto Why = files::unwritableOutput(R.Output, Inputs)) {
    throw ovmf::LayoutError(fmt::format("cannot write {}: {}", R.Output, *Why));
  }
  std::vector<ovmf::Addition> Additions;
  if (!R.Bridge.empty()) {
    Additions.push_back({"the bridge", PeimFile(R.Bridge, ovmf::BridgeFileGuid, DepexTrue), !R.AfterMemory});
  }
  for (const std::string &Path : R.First) {
    Additions.push_back({Path, ReadInput(Path), !R.AfterMemory});
  }
  const auto AddExtra = [&] {
    const EFI_GUID Guid = Naming("--extra-guid", [&] { return fv::parseGuidText(R.ExtraGuid); });
    Additions.push_back(
        {R.Extra, PeimFile(R.Extra, Guid, R.ExtraDepex == "never" ? DepexNever : DepexTrue), !R.AfterMemory});
  };
  if (!R.Extra.empty() && R.ExtraFirst) {
    AddExtra();
  }
  if (!R.Volume.empty()) {
    const ovmf::Bytes Volume = ReadInput(R.Volume);
    for (ovmf::VolumeFile &F : Naming(R.Volume, [&] { return ovmf::FilesOfVolume(Volume); })) {
      Additions.push_back({F.Name.empty() ? GuidToText(F.Guid).Text : F.Name, std::move(F.Contents), !R.AfterMemory});
    }
  }
  if (!R.Extra.empty() && !R.ExtraFirst) {
    AddExtra();
  }
  const ovmf::Bytes Image = Naming(R.Firmware, [&] { return ovmf::BuildImage(Code, Additions); });
  if (auto Error = files::writeOutputs({{R.Output, Image}}, Inputs)) {
    throw ovmf::LayoutError(*Error);
  }
  return 0;
}

// Help goes to standard output; what did not reach it is an error. -1 when the words were read.
int Parsed(CLI::App &App, int Argc, char **Argv) {
  try {
    App.parse(Argc, Argv);
  } catch (const CLI::ParseError &E) {
    errno = 0;
    const int Status = App.exit(E);
    if (!files::standardOutputWritten()) {
      Message(fmt::format("cannot write to standard output: {}", std::strerror(errno)));
      return 1;
    }
    return Status != 0 ? ExitUsage : 0;
  }
  return -1;
}

}  // namespace

int main(int argc, char **argv) {
  files::holdStandardStreams();
  CLI::App App{"Adds the board layer's FFS files to the PEI volume of the QEMU UEFI firmware"};
  Request R;
  App.add_option("--firmware", R.Firmware, "the firmware's code image (package ovmf-ia32)");
  App.add_option("--volume", R.Volume, "the board layer's firmware volume (BoardConfig.fv)");
  App.add_option("--first", R.First, "an FFS file dispatched before the board layer's (the bridge)");
  App.add_option("--bridge", R.Bridge, "the bridge PEIM's ELF file: dispatched before the board layer's files");
  App.add_option("--extra", R.Extra, "a test module's ELF file, added after the board layer's files");
  App.add_option("--extra-guid", R.ExtraGuid, "the test module's file name GUID");
  App.add_option("--extra-depex", R.ExtraDepex, "the test module's dependency: true, or never (it never holds)")
      ->check(CLI::IsMember({"true", "never"}));
  App.add_flag("--extra-first", R.ExtraFirst, "the test module goes before the board layer's files, after the bridge");
  App.add_flag("--after-memory", R.AfterMemory, "the added files run after permanent memory (shadowed)");
  App.add_flag("--show", R.Show, "print what was found in the firmware image and stop");
  App.add_option("--out", R.Output, "where the image goes");
  if (int Status = Parsed(App, argc, argv); Status >= 0) {
    return Status;
  }
  if (!R.Show && R.Output.empty()) {
    Message("--out is required");
    return ExitUsage;
  }
  std::error_code Missing;
  if (!std::filesystem::exists(R.Firmware, Missing)) {
    Message(fmt::format("{}: not found{}", R.Firmware,
                        R.Firmware == DefaultFirmware ? fmt::format("; install the package {}", FirmwarePackage) : ""));
    return ExitUsage;
  }
  try {
    const ovmf::Bytes Code = ReadInput(R.Firmware);
    return R.Show ? ShowFirmware(Code, R.Firmware) : Build(R, Code);
  } catch (const std::exception &E) {
    Message(E.what());
    return 1;
  }
}

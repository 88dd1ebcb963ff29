// Booting one board under the QEMU UEFI firmware's own PEI core (package ovmf-ia32): the board
// layer's files and the bridge PEIM sit in the firmware's PEI volume (images built by ovmf-image),
// the scenario goes to the bridge through fw_cfg, and the bridge's serial report, in the
// bare-metal report's format, comes back as the same BootResult a host boot gives.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/peisim/targets/MetalBoot.h"

namespace peisim {

inline constexpr const char *kOvmfPackage = "ovmf-ia32";

struct OvmfBootOptions {
  bool afterMemory = false;  // the board layer after permanent memory (shadowed) instead of in place
  double timeoutSeconds = kMetalTimeoutSeconds;
  std::string image;  // the firmware image to boot; empty: the one the build made for the placement
  std::string extra;  // a test module in that image, "Name:file-guid", reported with the board layer
  // The hooks' device accesses recorded from outside, by QEMU's memory-region log (the bridge runs
  // them untraced): slower, as QEMU writes a line for each access the firmware makes too.
  bool recordAccesses = true;
  // The firmware goes on past End-of-PEI to its shell, which runs the shell tool (--ovmf-shell).
  bool shell = false;
  // A test's sabotage: the bridge changes the CurrentSkuHob byte at this offset after its report.
  int64_t alterHob = -1;
};

// The sabotage a test asks of a peisim run through $PEI_OVMF_ALTER_HOB (a byte offset in the
// published CurrentSkuHob); -1 without it. No option gives it: only tests change a published HOB.
int64_t alterHobForTests();

// The firmware image the build made ($PEI_OVMF_IMAGE names another).
std::string defaultOvmfImage(bool afterMemory);
// The firmware's code image the package installs ($PEI_OVMF_FIRMWARE_DIR names another folder).
std::string ovmfFirmwareCode();
// Why the firmware's files are not there, naming the package; nothing when they are.
std::optional<std::string> ovmfFirmwareProblem();
// Why an ovmf boot cannot run: the firmware's files not installed (naming the package), the image
// not built, and with the shell the shell tool not built; nothing when it can.
std::optional<std::string> ovmfProblem(bool afterMemory, bool shell = false);
// A firmware image is a flash part of a few MiB; a larger file is none.
inline constexpr size_t kLargestFirmwareImage = 64 << 20;
// Why QEMU could not boot the image: unreadable, not the firmware's layout (read back as
// ovmf-image reads the firmware), or without the bridge ovmf-image adds; nothing when it can.
std::optional<std::string> ovmfImageProblem(const std::string &image);
// The bridge's scenario (the fw_cfg item opt/pei/scenario) for these options.
std::string ovmfScenario(const BootOptions &options, const OvmfBootOptions &ovmf);
// The QEMU command for an image, a writable copy of the variable store and a scenario; with a
// folder, QEMU's virtual FAT drive over it (the shell's FS0:).
std::vector<std::string> ovmfCommand(const std::string &qemu, const std::string &image, const std::string &vars,
                                     const std::string &scenario, const std::string &shellFolder = "");

// With the shell, QEMU's run ends with the shell's reset -s, which powers the machine off.
inline constexpr int kShellExitStatus = 0;

// With ovmf.shell, also boots the board on the host, for the shell tool's reading to be compared
// with (result->shell).
MetalBoot bootOnOvmf(const BootOptions &options, const OvmfBootOptions &ovmf = {});

}  // namespace peisim

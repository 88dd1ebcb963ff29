// Booting one board under the QEMU UEFI firmware's own PEI core (package ovmf-ia32): the board
// layer's files and the bridge PEIM sit in the firmware's PEI volume (images built by ovmf-image),
// the scenario goes to the bridge through fw_cfg, and the bridge's serial report, in the
// bare-metal report's format, comes back as the same BootResult a host boot gives.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/peisim/MetalBoot.h"

namespace peisim {

inline constexpr const char *kOvmfPackage = "ovmf-ia32";

struct OvmfBootOptions {
  bool afterMemory = false;  // the board layer after permanent memory (shadowed) instead of in place
  double timeoutSeconds = kMetalTimeoutSeconds;
  std::string image;  // the firmware image to boot; empty: the one the build made for the placement
  std::string extra;  // a test module in that image, "Name:file-guid", reported with the board layer
};

// The firmware image the build made ($PEI_OVMF_IMAGE names another).
std::string defaultOvmfImage(bool afterMemory);
// Why an ovmf boot cannot run: the firmware's files not installed (naming the package), the image
// not built; nothing when it can.
std::optional<std::string> ovmfProblem(bool afterMemory);
// A firmware image is a flash part of a few MiB; a larger file is none.
inline constexpr size_t kLargestFirmwareImage = 64 << 20;
// Why QEMU could not boot the image: unreadable, not the firmware's layout (read back as
// ovmf-image reads the firmware), or without the bridge ovmf-image adds; nothing when it can.
std::optional<std::string> ovmfImageProblem(const std::string &image);
// The bridge's scenario (the fw_cfg item opt/pei/scenario) for these options.
std::string ovmfScenario(const BootOptions &options, const OvmfBootOptions &ovmf);
// The QEMU command for an image, a writable copy of the variable store and a scenario.
std::vector<std::string> ovmfCommand(const std::string &qemu, const std::string &image, const std::string &vars,
                                     const std::string &scenario);

MetalBoot bootOnOvmf(const BootOptions &options, const OvmfBootOptions &ovmf = {});

}  // namespace peisim

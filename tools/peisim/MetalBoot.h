// Booting one board on the emulated q35 machine: the scenario goes to the bare-metal image on its
// command line, and its serial report comes back as the same BootResult a host boot gives.
#pragma once

#include <optional>
#include <string>

#include "host/MetalReport.h"
#include "tools/peisim/Simulation.h"

namespace peisim {

// The whole QEMU run's limit unless --timeout sets one (the image has no per-call limit).
inline constexpr double kMetalTimeoutSeconds = 60;

struct MetalBootOptions {
  bool traced = false;  // bind a recording processor table into every module
  std::string volume;   // a volume file QEMU's loader gives the image instead of its own; empty: none
  std::string image = host::defaultMetalImage();
  double timeoutSeconds = kMetalTimeoutSeconds;  // 0: none
};

// The image's command line for these options (a volume's size read from its file).
std::string metalCommandLine(const BootOptions &options, const MetalBootOptions &metal);

// Why the volume file cannot go to the image: unreadable, larger than the image takes, or damaged
// ("at offset 0x28: volume signature is not "_FVH""); nothing when it can.
std::optional<std::string> metalVolumeProblem(const std::string &path);

struct MetalBoot {
  host::MetalRun run;
  std::optional<host::MetalReport> report;
  std::optional<BootResult> result;
  std::string error;  // why there is no result
};

MetalBoot bootOnMetal(const BootOptions &options, const MetalBootOptions &metal = {});

// The BootResult the report describes. Fields a metal run cannot know stay empty: the hook
// accesses and the sideband outcomes of an untraced run, the whole-boot trace.
BootResult resultFromReport(const BootOptions &options, const host::MetalReport &report);

}  // namespace peisim

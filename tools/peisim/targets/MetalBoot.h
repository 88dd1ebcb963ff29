// Booting one board on the emulated q35 machine: the scenario goes to the bare-metal image on its
// command line, and its serial report comes back as the same BootResult a host boot gives.
#pragma once

#include <optional>
#include <string>

#include "fwhost/CommandWords.h"
#include "tools/peisim/targets/MetalReport.h"
#include "tools/peisim/targets/Simulation.h"

namespace peisim {

// The whole QEMU run's limit unless --timeout sets one (the image has no per-call limit).
inline constexpr double kMetalTimeoutSeconds = 60;

struct MetalBootOptions {
  bool traced = false;  // bind a recording processor table into every module
  // A volume file QEMU's loader gives the image instead of its own; empty: the boot options' volume
  // unless that is the built-in one, which the image carries.
  std::string volume;
  std::string image = qemu::defaultMetalImage();
  double timeoutSeconds = kMetalTimeoutSeconds;  // 0: none
};

// The volume file the image is given, or empty when it boots its own copy of the built-in one.
std::string metalVolume(const BootOptions &options, const MetalBootOptions &metal);

// The words of a scenario both QEMU runs read (fwhost/CommandWords.h): " name=value", the board's
// word (the first, so without the space) and the consumer's bytes.
std::string scenarioWord(metal_command::Key key, const std::string &value);
std::string boardWord(const BootOptions &options);
std::string consumerWords(const BootOptions &options);

// The image's command line for these options (a volume's size read from its file).
std::string metalCommandLine(const BootOptions &options, const MetalBootOptions &metal);

// Why the volume file cannot go to the image: unreadable, larger than the image takes, or damaged
// (with the offset and what is wrong, as the host says it); nothing when it can.
std::optional<std::string> metalVolumeProblem(const std::string &path);

struct MetalBoot {
  qemu::MetalRun run;
  std::optional<qemu::MetalReport> report;
  std::optional<BootResult> result;
  std::string error;  // why there is no result
};

MetalBoot bootOnMetal(const BootOptions &options, const MetalBootOptions &metal = {});

// Reads the result of a finished QEMU run (boot.run) from its serial report into boot; where there
// is none, boot.error says why, naming the report as reportName ("the bare-metal report").
void readBootReport(const BootOptions &options, const std::string &reportName, MetalBoot &boot);

// The scenario the "begin" line says the image (or the bridge) read from its words, as
// scenarioText writes it.
std::string scenarioRead(const qemu::MetalLine &begin);

// The BootResult the report describes. Fields a metal run cannot know stay empty: the hook
// accesses and the sideband outcomes of an untraced run, the whole-boot trace.
BootResult resultFromReport(const BootOptions &options, const qemu::MetalReport &report);

}  // namespace peisim

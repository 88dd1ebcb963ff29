// Recording the untraced bare-metal boot from outside the guest: QEMU logs every access to a device
// region, the image's own serial report in the same stream marks who made them. The modules run
// their own port and MMIO code; nothing of the image executes accesses for them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/Hardware.h"
#include "tools/peisim/targets/MetalBoot.h"
#include "tools/peisim/targets/MetalReport.h"
#include "tools/peisim/targets/Simulation.h"

namespace peisim {

// The accesses one module's entry point, one hook or the link operations made, in order; a run of
// identical accesses is one record with its count. Processor events (interrupt flag, time-stamp
// counter, descriptor table) are not device accesses and never appear.
struct AccessStep {
  std::string name;
  std::vector<host::Access> accesses;
  bool operator==(const AccessStep &) const = default;
};

// Reads QEMU's memory-region log piece by piece and splits it into steps by the report lines the
// image writes to the serial port: a module's step ends with its "registered" line, a hook's with
// its "hook" line, the link operations' with the "link" line.
class QemuTraceReader {
 public:
  void feed(std::string_view chunk);
  void finish();  // a last line without its newline
  const std::vector<AccessStep> &steps() const { return steps_; }
  const std::string &serial() const { return serial_; }  // what the image wrote to its console
  uint64_t lines() const { return lines_; }

 private:
  void line(std::string_view text);
  void access(const host::Access &a);
  void reportLine(const std::string &text);
  void endStep(std::string name);

  std::string partial_;   // a log line not yet ended
  std::string previous_;  // the last access line, to count repeats without parsing them
  bool previousKept_ = false;
  std::string console_;  // the serial line being written
  std::string serial_;
  std::vector<host::Access> pending_;  // since the last report line ended
  std::vector<AccessStep> steps_;
  uint64_t lines_ = 0;
};

struct QemuRecording {
  std::vector<AccessStep> steps;
  std::optional<qemu::MetalReport> report;  // the serial report, read back out of the log
  qemu::MetalRun run;                       // how QEMU ended; its output is the serial console
  int exitStatus = -1;
  uint64_t logLines = 0;
  std::string error;  // why the recording is incomplete; empty when the boot finished
};

// The QEMU command with its memory-region log on standard output and the serial console off: the
// console's characters are in the log.
std::vector<std::string> withMemoryLog(std::vector<std::string> command);
// Runs a command withMemoryLog made, reading the log through a pipe as it is written.
QemuRecording recordQemuRun(std::vector<std::string> command, double timeoutSeconds);
// Boots the image untraced with QEMU's memory-region log on.
QemuRecording recordOnQemu(const BootOptions &options, const MetalBootOptions &metal = {});

// The recorded steps as the boot's hook accesses and trace (one phase per step): what a run that
// cannot trace its hooks knows of them from outside.
void withRecordedHooks(BootResult &r, const std::vector<AccessStep> &steps);

// Device accesses only, a run of identical ones merged into one record: what a recording sees.
std::vector<host::Access> deviceAccesses(const std::vector<host::Access> &accesses);

// A host trace in the same steps: device accesses only, runs merged within each step, steps
// without accesses left out (the recording leaves them out too).
std::vector<AccessStep> hostSteps(const BootResult &result);
std::vector<AccessStep> withoutEmptySteps(std::vector<AccessStep> steps);

}  // namespace peisim

// Running QEMU (peisim::qemu) and reading the serial report of what it booted: the lines are
// checked against the record table the image writes by, so every field is found by its name.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace peisim::qemu {

struct MetalLine {
  std::string tag;
  std::vector<std::string> fields;
  // The named field of this record; throws std::out_of_range for a name the record lacks.
  const std::string &operator[](const std::string &name) const;
  uint64_t number(const std::string &name) const;  // hex field
  uint64_t count(const std::string &name) const;   // decimal field (the summary's counts)
  int64_t signedNumber(const std::string &name) const;
  std::vector<uint8_t> bytes(const std::string &name) const;
  bool isDash(const std::string &name) const { return (*this)[name] == "-"; }
};

struct MetalReport {
  std::vector<MetalLine> lines;
  std::vector<const MetalLine *> all(const std::string &tag) const;
  const MetalLine *first(const std::string &tag) const;  // null when there is none
  bool succeeded() const;                                // a summary line that says ok
};

// Reads the report out of the serial output; lines without the report's prefix are skipped.
// On a malformed line returns nothing and says which line and why.
std::optional<MetalReport> parseMetalReport(const std::string &output, std::string *error);

// The module whose entry point the report says was called last and never returned (a "running"
// record without its "registered" one); empty when there is none. Read line by line, so that a
// report cut off anywhere still tells it.
std::string moduleStillRunning(const std::string &output);

struct MetalRun {
  std::string program;   // the QEMU binary run
  bool started = false;  // false: QEMU could not be run (error says why)
  bool timedOut = false;
  int exitStatus = -1;   // QEMU's exit status; -1 when it did not exit by itself
  int signal = 0;        // the signal that ended QEMU, 0 when it exited
  std::string output;    // the serial console
  std::string messages;  // what QEMU wrote to its standard error
  std::string error;
  // How the run ended and what QEMU said: "QEMU (/usr/bin/qemu-system-i386) exited with status 1:
  // <its message>".
  std::string ending() const;
};

// The QEMU binary: $PEI_QEMU, or qemu-system-i386 on the PATH; empty when there is none.
std::string findQemu();
// The image beside peisim (metal/pei-metal.elf in its home), unless $PEI_METAL_IMAGE names another.
std::string defaultMetalImage();
// Why QEMU could not start the file as the bare-metal image: unreadable, no 32-bit IA-32 ELF
// executable, or no Multiboot header in its first 8 KiB (QEMU would take it for another kind of
// kernel and wait out the time limit); nothing when it can.
std::optional<std::string> metalImageProblem(const std::string &image);
// The command-line words a run passes to QEMU for this image and boot command line; a volume file
// goes into RAM through QEMU's generic loader, where the command line tells the image it lies.
std::vector<std::string> qemuCommand(const std::string &qemu, const std::string &image, const std::string &append,
                                     const std::string &volume = "");
// Why the QEMU binary findQemu gives cannot be run (not found, not executable); nothing when it can.
std::optional<std::string> qemuProblem();
// What keeps QEMU from booting the image, the first of: QEMU (qemuProblem), the image missing, the
// image not bootable (metalImageProblem). Missing: QEMU or the image is not there to run.
struct MetalBootProblem {
  std::string message;
  bool missing = false;
};
std::optional<MetalBootProblem> metalBootProblem(const std::string &image);
// Boots the image once with the given command line, within the time limit (seconds; 0: none); a
// metalBootProblem is the run's error, and QEMU is not started.
MetalRun runMetal(const std::string &image, const std::string &append, double timeoutSeconds,
                  const std::string &volume = "");
// What QEMU writes to its standard output, piece by piece as it comes, instead of keeping it in
// MetalRun::output (a memory-region log is far too long to keep).
using ConsoleSink = std::function<void(std::string_view)>;
// Keys typed on QEMU's serial console once what it has printed holds Prompt, terminal control
// sequences left out (a firmware's countdown that any key ends); not with a sink.
struct ConsoleReply {
  std::string prompt, keys;
};
// Runs QEMU with these words (the binary first, as findQemu gives it), serial console on standard
// output (and, with replies, standard input), within the time limit; what runMetal does once it
// has its command.
MetalRun runQemu(std::vector<std::string> command, double timeoutSeconds, const ConsoleSink &sink = {},
                 const std::vector<ConsoleReply> &replies = {});

// A terminal's output as text: the control sequences (ESC [ ... and the like) and carriage returns
// left out.
std::string withoutTerminalControls(const std::string &console);

}  // namespace peisim::qemu

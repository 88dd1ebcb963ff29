// What the tools read from and write to the user's files. Inputs: regular files only, checked
// before they are opened (a FIFO would block the open, a device never end) and read up to a limit.
// Outputs: regular files only, never one of the run's inputs, written to a temporary file beside
// the output and renamed into place only once every output of the run is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace files {

// Why the path cannot be read as an input file, checked without opening it: missing, a directory,
// not a regular file. Symbolic links are followed. Nothing when it is a regular file.
std::optional<std::string> unreadableInput(const std::string &path);

struct InputFile {
  std::optional<std::vector<uint8_t>> bytes;
  std::string error;  // why there are none: not found, a directory, larger than the limit, ...
};
// Reads at most limit bytes of a regular file; a file with more is refused without being read to
// its end. What names the kind of file for that message ("HOB" gives "larger than the largest HOB
// (65535 bytes)").
InputFile readInputFile(const std::string &path, size_t limit, const std::string &what);

struct Output {
  std::string path;
  std::span<const uint8_t> bytes;
};

// Why the path cannot take an output: an existing directory, device, FIFO or other file that is
// not a regular file, or the very file of one of inputs (the write would replace what it read).
// Nothing when it can.
std::optional<std::string> unwritableOutput(const std::string &path, const std::vector<std::string> &inputs);

// Writes every output, each through a temporary file in its output's folder, and renames them into
// place only when all are written; on a failure nothing of the run is left behind and the message
// names the output. An output through a symbolic link replaces the file the link names.
std::optional<std::string> writeOutputs(const std::vector<Output> &outputs, const std::vector<std::string> &inputs);

// Standard input, output and error opened on /dev/null where they are closed, so that no file the
// tool opens takes their place (output written to a closed standard output would land in it). The
// stand-in for standard output is read-only: writing to it still fails, and the tool says so.
void holdStandardStreams();

// Flushes standard output; false, with errno set, when what was written to it did not all arrive
// (a full disk, a closed descriptor, a pipe whose reader left).
bool standardOutputWritten();

}  // namespace files

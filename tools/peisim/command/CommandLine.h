// peisim's command line: the words as given, read into one checked request.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/peisim/reports/Blocks.h"
#include "tools/peisim/command/Commands.h"
#include "tools/peisim/reports/Report.h"
#include "tools/peisim/targets/Simulation.h"

namespace peisim {

// Every value as written; its default (the option table's) stands where the option was not given.
struct CommandWords {
  std::string board, platformInfo, migrate, direction, migrateAfter;
  std::string earlyByte, sataByte, sata2Byte, selectA, selectB, timeout;
  std::string hobDir, moduleDir, fv, block, boards, rows, target, hardware, budget, html;
  std::vector<std::string> traceFilters, diffBoards, checkBoards, files;
  bool trace = false, json = false, all = false, metalReport = false, listBoards = false, sealOldHeap = false;
  bool wide = false, ovmfAfterMemory = false, ovmfShell = false;
  std::vector<std::string> given;  // the options that were given, as "--rows"
  bool wasGiven(const std::string &option) const;
};

// What to do, every value read and checked.
struct Request {
  Command command = Command::Boot;
  BootOptions options;
  std::vector<BoardInfo> boards;
  std::vector<std::string> targets;  // where each board boots: "host", "qemu" or "ovmf"
  bool json = false, trace = false, metalReport = false, ovmfAfterMemory = false, ovmfShell = false;
  std::optional<double> metalTimeout;  // --timeout as given, the limit of a whole QEMU run
  TraceFilter filter;
  MatrixView view;
  const BlockKind *block = nullptr;
  std::string hobDir, budgetFile;
  std::string htmlFile;  // --html: the page written beside the report
  std::vector<std::string> files;
  RunInfo run;  // how the report is made, with the words that make it again
};

// The request; or, when the command line ends the run by itself (--help, --version, an option
// error, already reported), the exit status.
struct ParsedCommandLine {
  std::optional<Request> request;
  int exitStatus = 0;
};
ParsedCommandLine parseCommandLine(int argc, char **argv);

// How the report is made and the command-line words that make it again: the command, its boards,
// target and hardware always, every other option where it differs from its default.
RunInfo recordRun(const Request &request, const CommandWords &words);

// "peisim: MESSAGE" on standard error; returns the status.
int fail(const std::string &message, int status = 1);
// An option the user got wrong: the message, the hint to --help, status 2.
int usage(const std::string &message);

}  // namespace peisim

#include "tools/peisim/reports/Output.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/files/Files.h"

namespace peisim {
namespace {

bool reportLost = false;
int lostBecause = 0;  // errno of the first write that failed

}  // namespace

void printReport(const std::string &text) {
  if (!reportLost && std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
    reportLost = true;
    lostBecause = errno;
  }
}

void printMessage(const std::string &message) {
  const std::string line = "peisim: " + message + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

int finishOutput(int status, int writeFailure) {
  if (!reportLost && !files::standardOutputWritten()) {
    reportLost = true;
    lostBecause = errno;
  }
  if (!reportLost) {
    return status;
  }
  printMessage(fmt::format("cannot write the report to standard output: {}", std::strerror(lostBecause)));
  return writeFailure;
}

}  // namespace peisim

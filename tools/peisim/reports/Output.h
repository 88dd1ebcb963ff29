// What peisim prints: the report on standard output, messages on standard error. Neither throws
// nor stops the run: a report that does not reach standard output (a full disk, a closed
// descriptor) is remembered, and the run ends with a message and a failing status.
#pragma once

#include <string>

namespace peisim {

void printReport(const std::string &text);
// "peisim: MESSAGE" on standard error; lost without a word where standard error is closed.
void printMessage(const std::string &message);

// The run's status once standard output is flushed: status, or writeFailure when some of the
// report did not reach it (then said on standard error).
int finishOutput(int status, int writeFailure);

}  // namespace peisim

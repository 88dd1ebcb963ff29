// A processor table for the traced pass: each operation executes the real instruction and reports
// the access (port or address, width, direction, value) on the console, in the order the modules
// make them; a run of identical accesses is reported once with its count.
#pragma once

#include "HostCpu.h"

namespace fwhost {

const HOST_CPU *TracedCpu();
// Reports the run still pending and names who makes the accesses that follow.
void TracePhase(const char *Name);
void TraceFlush();

}  // namespace fwhost

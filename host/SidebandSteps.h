// What the sideband interface did, read back from a hook's accesses alone: every operation the
// hook started and how it ended, and every wait that gave up before one could start. It needs no
// device model, so a host trace and a bare-metal trace decode the same way.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/Hardware.h"

namespace host {

struct SidebandStep {
  enum class Result { Completed, Failed, GaveUp };
  bool started = false;  // false: a wait for an idle interface that gave up
  uint32_t address = 0;  // sideband address (the address register when the operation started)
  uint8_t opcode = 0;
  Result result = Result::GaveUp;
  // A read that completed: what the data register gave next; a write: what it held at the start.
  uint32_t value = 0;
  uint64_t polls = 0;  // status reads it took: the wait's, up to the one that found the interface idle
  // What the step did; how long it waited (polls) is the time-stamp's business, not the step's.
  bool operator==(const SidebandStep &o) const {
    return started == o.started && address == o.address && opcode == o.opcode && result == o.result &&
           value == o.value;
  }
};

// pollLimit: the polls after which the firmware gives up a wait.
std::vector<SidebandStep> sidebandSteps(const std::vector<Access> &accesses, uint32_t rootComplexBase,
                                        uint32_t pollLimit);
const char *sidebandResultName(SidebandStep::Result result);

}  // namespace host

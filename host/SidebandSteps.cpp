#include "host/SidebandSteps.h"

#include <optional>

#include "ChipsetRegisters.h"

namespace host {

std::vector<SidebandStep> sidebandSteps(const std::vector<Access> &accesses, uint32_t base, uint32_t pollLimit) {
  std::vector<SidebandStep> steps;
  std::optional<SidebandStep> running;
  uint32_t address = 0, data = 0;
  uint64_t busyPolls = 0;
  bool readAwaitsValue = false;  // the last step is a read that completed, its value not yet read
  for (const Access &a : accesses) {
    if (a.kind != AccessKind::Mmio) {
      continue;
    }
    const bool dataRegister = a.address == base + SidebandDataRegister && a.width == 4;
    if (dataRegister) {
      data = a.value;
      if (a.direction == Direction::Read && readAwaitsValue) {
        steps.back().value = a.value;
      }
      readAwaitsValue = false;
    } else if (a.direction == Direction::Write && a.address == base + SidebandAddressRegister && a.width == 4) {
      address = a.value;
      readAwaitsValue = false;
    } else if (a.direction == Direction::Write && a.address == base + SidebandStatusRegister && a.width == 2 &&
               (a.value & SidebandBusy) != 0) {
      const uint8_t opcode = static_cast<uint8_t>(a.value >> 8);
      running = SidebandStep{
          true, address, opcode, SidebandStep::Result::GaveUp, opcode == SidebandOpcodeWrite ? data : 0, 0};
      busyPolls = 0;
      readAwaitsValue = false;
    } else if (a.direction == Direction::Read && a.address == base + SidebandStatusRegister && a.width == 1) {
      if ((a.value & SidebandBusy) == 0) {
        if (running) {
          running->polls = busyPolls + 1;
          running->result = (a.value & SidebandCompletionStatus) != 0 ? SidebandStep::Result::Failed
                                                                      : SidebandStep::Result::Completed;
          steps.push_back(*running);
          readAwaitsValue = running->opcode == SidebandOpcodeRead && running->result == SidebandStep::Result::Completed;
          running.reset();
        }
        busyPolls = 0;
        continue;
      }
      // A run of busy polls may span several waits, each given up after pollLimit polls.
      for (busyPolls += a.count; busyPolls >= pollLimit; busyPolls -= pollLimit) {
        steps.push_back(running ? *running : SidebandStep{});
        steps.back().polls = pollLimit;
        running.reset();
      }
    }
  }
  return steps;
}

const char *sidebandResultName(SidebandStep::Result result) {
  switch (result) {
    case SidebandStep::Result::Completed:
      return "completed";
    case SidebandStep::Result::Failed:
      return "failed";
    case SidebandStep::Result::GaveUp:
      return "gave up";
  }
  return "?";
}

}  // namespace host

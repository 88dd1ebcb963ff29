#include "host/SidebandSteps.h"

#include <optional>

namespace host {
namespace {

constexpr uint32_t kAddressRegister = 0x2330, kStatusRegister = 0x2338;
constexpr uint32_t kBusy = 0x01, kCompletionStatus = 0x06;

}  // namespace

std::vector<SidebandStep> sidebandSteps(const std::vector<Access> &accesses, uint32_t base, uint32_t pollLimit) {
  std::vector<SidebandStep> steps;
  std::optional<SidebandStep> running;
  uint32_t address = 0;
  uint64_t busyPolls = 0;
  for (const Access &a : accesses) {
    if (a.kind != AccessKind::Mmio) {
      continue;
    }
    if (a.direction == Direction::Write && a.address == base + kAddressRegister && a.width == 4) {
      address = a.value;
    } else if (a.direction == Direction::Write && a.address == base + kStatusRegister && a.width == 2 &&
               (a.value & kBusy) != 0) {
      running = SidebandStep{true, address, static_cast<uint8_t>(a.value >> 8), SidebandStep::Result::GaveUp, 0};
      busyPolls = 0;
    } else if (a.direction == Direction::Read && a.address == base + kStatusRegister && a.width == 1) {
      if ((a.value & kBusy) == 0) {
        if (running) {
          running->polls = busyPolls + 1;
          running->result =
              (a.value & kCompletionStatus) != 0 ? SidebandStep::Result::Failed : SidebandStep::Result::Completed;
          steps.push_back(*running);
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

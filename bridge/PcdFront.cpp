#include "bridge/PcdFront.h"

// The entries are the trampolines of PcdFront.S: each pushes its slot number and jumps to
// PcdFrontRoute, which asks PcdFrontTarget where to go and jumps there with the caller's stack
// untouched, so the service that answers sees the caller's own return address and arguments.
extern "C" void *const PcdFrontSlots[];

namespace bridge {
namespace {

constexpr uint32_t SlotCount = sizeof(PCD_PPI) / sizeof(void *);
static_assert(SlotCount == 31);

PCD_PPI Front;
PCD_PPI *OursPpi = nullptr;
PCD_PPI *FirmwarePpi = nullptr;
CallerTest InBoardLayer = nullptr;
PcdFrontCounts Counts{};

}  // namespace

PCD_PPI *PcdFrontInit(PCD_PPI *Ours, PCD_PPI *Firmware, CallerTest Test) {
  OursPpi = Ours;
  FirmwarePpi = Firmware;
  InBoardLayer = Test;
  auto *Slots = reinterpret_cast<void **>(&Front);
  for (uint32_t i = 0; i < SlotCount; ++i) {
    Slots[i] = PcdFrontSlots[i];
  }
  return &Front;
}

PcdFrontCounts PcdFrontCalls() {
  return Counts;
}

}  // namespace bridge

extern "C" void *PcdFrontTarget(uint32_t Slot, uintptr_t ReturnAddress) {
  using namespace bridge;
  const bool Ours = FirmwarePpi == nullptr || InBoardLayer(ReturnAddress);
  ++(Ours ? Counts.ToOurs : Counts.ToFirmware);
  return reinterpret_cast<void *const *>(Ours ? OursPpi : FirmwarePpi)[Slot];
}

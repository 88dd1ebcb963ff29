/*
 * Turns the board list into a constant table of module names, each flagged with whether it must
 * wait for the store, and serves it by index.
 */
#include "metal/Volume.h"

#include "boards/BoardList.h"

namespace metal {
namespace {

// The board list's volume, built once at compile time: every provider needs the store's PPI.
struct Volume {
  VolumeEntry Entries[FirmwareVolumeCount()];
};

constexpr bool SameText(const char *A, const char *B) {
  while (*A != '\0' && *A == *B) {
    ++A;
    ++B;
  }
  // Equal only if both texts ended together: "Sku" against "SkuSelector" stops at a terminator
  // against 'S' and fails.
  return *A == *B;
}

constexpr Volume Build() {
  Volume V{};
  for (uint32_t Position = 0; Position < FirmwareVolumeCount(); ++Position) {
    const char *Name = FirmwareVolumeModule(Position);
    V.Entries[Position] = {Name, !SameText(Name, FirmwareVolumeStore) && !SameText(Name, FirmwareVolumeSelector)};
  }
  return V;
}

constexpr Volume BuiltIn = Build();
static_assert(SameText(BuiltIn.Entries[0].Name, "SkuConfigStore") && !BuiltIn.Entries[0].NeedsStore);
static_assert(SameText(BuiltIn.Entries[FirmwareVolumeCount() - 1].Name, "SkuSelector"));

}  // namespace

uint32_t VolumeSize() {
  return FirmwareVolumeCount();
}

const VolumeEntry &VolumeAt(uint32_t Index) {
  // Index must be below VolumeSize().
  return BuiltIn.Entries[Index];
}

}  // namespace metal

// Where the firmware's core runs each image of the board layer (and of a test's extra module): in
// place, when the file's image is rebased to where it lies in its volume (before permanent
// memory), or in the copy the core made in permanent memory and relocated, found among the memory
// allocation HOBs by comparing it with the file's image loaded for the copy's address. (This core
// installs no loaded-image PPIs.)
#pragma once

#include <stdint.h>

#include "Uefi.h"

namespace bridge {

inline constexpr uint32_t MaxImages = 40;

struct BoardImage {
  const char *Name;
  EFI_GUID File;
  uint32_t Base;  // the address of RVA 0; 0 while not loaded
  uint32_t End;
  bool InPlace;          // runs where it lies in its volume
  const uint8_t *Depex;  // its DEPEX section's data in the firmware's volume; null when not found
  uint32_t DepexSize;
};

// The board layer's modules in volume order, then Extra (when its name is not null).
void ImagesInit(const char *ExtraName, const EFI_GUID &ExtraFile);
// Looks again for images not found yet.
void ImagesRefresh();
uint32_t ImageCount();
const BoardImage &Image(uint32_t Index);
// True when Address lies inside a board-layer image (refreshing once when it lies in none).
bool InBoardLayer(uintptr_t Address);

}  // namespace bridge

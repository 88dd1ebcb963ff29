// Rebasing a PE32 or TE image that runs where it lies in the volume (execute in place): every
// HIGHLOW base relocation moves by the difference, and the header's image base follows.
#pragma once

#include <cstdint>

#include "tools/ovmf/FvLayout.h"

namespace ovmf {

struct ImageFacts {
  uint32_t ImageBase;         // as the header holds it
  uint32_t SectionAlignment;  // what the image's data must be aligned to in the volume
};

// Reads a PE32 or TE image (the data of an image section). LayoutError when it is neither, or when
// its sections do not lie in the file as they do in memory (it then cannot run in place).
ImageFacts ReadImage(View Image);
// Rebases the image whose first byte will be at Address.
void RebaseImage(std::span<uint8_t> Image, uint32_t Address);
// The address of an image's first byte implied by its header (the volume's execute-in-place base
// follows from it).
uint32_t ImageStartFromBase(View Image);

}  // namespace ovmf

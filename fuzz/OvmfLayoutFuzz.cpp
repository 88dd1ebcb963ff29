// The foreign firmware's image layout as ovmf-image reads it, on arbitrary bytes: the outer volume,
// the LZMA GUID-defined section, the PEI volume inside and its APRIORI list. Whatever the bytes, the
// reader either gives the PEI volume or throws its LayoutError (no other exception, no read past the
// exact-size input); from what it accepts, an image with one of the board layer's files added
// before memory (rebased in place, listed after the APRIORI entries) and one after memory is built
// or refused with a LayoutError, and a built image reads back with the file in its PEI volume.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "tools/ovmf/ImageBuilder.h"

namespace {

[[noreturn]] void finding(const char *what, const char *detail = "") {
  fprintf(stderr, "firmware layout: %s %s\n", what, detail);
  abort();
}

ovmf::Bytes addition;  // one whole FFS file of the board layer's volume

// The smallest PEIM of the built volume: its image is rebased when added before memory.
void chooseAddition() {
  std::ifstream in(PEI_VOLUME_PATH, std::ios::binary);
  const ovmf::Bytes volume{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  for (const ovmf::VolumeFile &f : ovmf::FilesOfVolume(volume)) {
    if (addition.empty() || f.Contents.size() < addition.size()) {
      addition = f.Contents;
    }
  }
  if (addition.empty()) {
    finding("no file in", PEI_VOLUME_PATH);
  }
}

bool holdsAddition(const ovmf::PeiVolumeFacts &facts) {
  for (const FvFileView &f : facts.Files) {
    if (f.Size == addition.size() && memcmp(&f.Name, addition.data(), sizeof(EFI_GUID)) == 0) {
      return true;
    }
  }
  return false;
}

template <typename Step>
bool readsOrRefuses(Step step) {
  try {
    step();
    return true;
  } catch (const ovmf::LayoutError &) {
    return false;
  } catch (const std::exception &e) {
    finding("threw what is not a LayoutError:", e.what());
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  chooseAddition();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const ovmf::View firmware(data, size);
  readsOrRefuses([&] { ovmf::FilesOfVolume(firmware); });
  ovmf::PeiVolumeFacts facts;
  if (!readsOrRefuses([&] { facts = ovmf::ReadPeiVolume(firmware); })) {
    return 0;
  }
  if (facts.Length != facts.Volume.size() || facts.FreeStart > facts.Length) {
    finding("gave a PEI volume whose length or free space does not fit it");
  }
  for (const EFI_GUID &g : facts.Apriori) {
    if (memcmp(&g, addition.data(), sizeof g) == 0) {
      return 0;  // the name is taken already: what the added file does is not its own
    }
  }
  for (const FvFileView &f : facts.Files) {
    if (memcmp(&f.Name, addition.data(), sizeof f.Name) == 0) {
      return 0;
    }
  }
  for (bool beforeMemory : {true, false}) {
    ovmf::Bytes image;
    if (!readsOrRefuses([&] { image = ovmf::BuildImage(firmware, {{"the added file", addition, beforeMemory}}); })) {
      continue;
    }
    if (image.size() != size) {
      finding("built an image of another size than the firmware's");
    }
    ovmf::PeiVolumeFacts built;
    if (!readsOrRefuses([&] { built = ovmf::ReadPeiVolume(image); }) || !holdsAddition(built)) {
      finding("built an image that does not read back with the file added");
    }
    const bool listed = !built.Apriori.empty() && memcmp(&built.Apriori.back(), addition.data(), 16) == 0;
    if (listed != beforeMemory) {
      finding("listed the file in the APRIORI file as it was not asked to");
    }
  }
  return 0;
}

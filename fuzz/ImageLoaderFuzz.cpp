// The TE/PE32 image loader on arbitrary bytes. What ParseImage refuses carries a reason; what it
// accepts is loaded at two bases into buffers of exactly its size (a write past them is an
// AddressSanitizer finding) and checked against what the headers say: the relocation data arrive
// unchanged (no relocation lands in them), the two loads differ only by the base at the targets the
// loader's walk hands out, and an image that runs in place relocates to the same bytes as its load.
// The input is an exact-size copy, so a read past its end is a finding too.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pei/ImageLoader.h"

namespace {

[[noreturn]] void finding(const char *what) {
  fprintf(stderr, "image loader: %s\n", what);
  abort();
}

constexpr uint32_t kLargestLoad = 1u << 20;  // larger loads run the same code, only slower
constexpr uint32_t kBaseA = 0x00400000, kBaseB = 0x7F3C0000;

uint32_t read32(const std::vector<uint8_t> &b, uint32_t at) {
  uint32_t v;
  memcpy(&v, b.data() + at, 4);
  return v;
}

pei::ImageSectionHeader sectionAt(const uint8_t *data, const pei::ImageInfo &info, uint32_t i) {
  pei::ImageSectionHeader s;
  memcpy(&s, data + info.SectionTableOffset + i * sizeof s, sizeof s);
  return s;
}

uint32_t rawOffset(const pei::ImageInfo &info, const pei::ImageSectionHeader &s) {
  return s.PointerToRawData - (info.Format == pei::ImageFormat::Te ? info.FirstRva : 0);
}

std::vector<uint8_t> load(const uint8_t *data, uint32_t size, const pei::ImageInfo &info, uint32_t base) {
  std::vector<uint8_t> out(pei::LoadedSize(info));
  pei::LoadedImage loaded{};
  pei::ImageError error{};
  if (!pei::LoadImage(data, size, info, out.data(), static_cast<uint32_t>(out.size()), base + info.FirstRva, &loaded,
                      &error)) {
    finding("LoadImage refused an image ParseImage accepted");
  }
  if (loaded.ImageBase != base || loaded.Entry != base + info.EntryRva || loaded.End - loaded.Start != out.size()) {
    finding("LoadImage placed the image elsewhere than asked");
  }
  return out;
}

void checkAccepted(const uint8_t *data, uint32_t size, const pei::ImageInfo &info) {
  const uint32_t headers = info.FirstRva + info.HeaderSize;
  if (info.EntryRva < headers || info.EntryRva >= info.SizeOfImage || info.CodeRva < headers ||
      info.CodeRva >= info.SizeOfImage) {
    finding("accepted an entry point or base of code outside the image");
  }
  if (pei::LoadedSize(info) > kLargestLoad) {
    return;  // valid, but larger than any host would load
  }
  const std::vector<uint8_t> a = load(data, size, info, kBaseA);
  std::vector<uint8_t> b = load(data, size, info, kBaseB);

  // Load A with the base difference added at every HIGHLOW target is load B (when no two targets
  // overlap in part: the carries of overlapping words then depend on the order).
  std::vector<uint8_t> expected = a;
  std::vector<uint32_t> targets;
  pei::ImageError error{};
  const bool walked = pei::ForEachRelocation(
      data, size, info,
      [&](const pei::RelocationEntry &e) -> const char * {
        const uint32_t rva = info.Relocations.VirtualAddress;
        if (e.Type == pei::RelocHighLow) {
          if (e.TargetRva < rva + info.Relocations.Size && rva < e.TargetRva + 4) {
            finding("accepted a relocation target inside the relocation data");
          }
          const uint32_t at = e.TargetRva - info.FirstRva;
          const uint32_t word = read32(expected, at) + (kBaseB - kBaseA);
          memcpy(expected.data() + at, &word, 4);
          targets.push_back(e.TargetRva);
        }
        return nullptr;
      },
      &error);
  if (!walked) {
    finding("the walk refused relocations ParseImage accepted");
  }
  const uint32_t imageBase = info.ImageBaseOffset;
  memcpy(expected.data() + imageBase, &kBaseB, 4);
  std::sort(targets.begin(), targets.end());
  bool overlap = false;
  for (size_t i = 1; i < targets.size(); ++i) {
    overlap = overlap || (targets[i] != targets[i - 1] && targets[i] - targets[i - 1] < 4);
  }
  if (!overlap && expected != b) {
    finding("two loads differ elsewhere than by the base at the relocation targets");
  }
  // The relocation data as the file holds them.
  if (info.Relocations.Size != 0) {
    for (uint32_t i = 0; i < info.NumberOfSections; ++i) {
      const pei::ImageSectionHeader s = sectionAt(data, info, i);
      const uint32_t rva = info.Relocations.VirtualAddress;
      if (rva >= s.VirtualAddress && rva - s.VirtualAddress < s.SizeOfRawData &&
          info.Relocations.Size <= s.SizeOfRawData - (rva - s.VirtualAddress)) {
        if (memcmp(a.data() + (rva - info.FirstRva), data + rawOffset(info, s) + (rva - s.VirtualAddress),
                   info.Relocations.Size) != 0) {
          finding("the loaded relocation data differ from the file's");
        }
        break;
      }
    }
  }

  // In place: the headers and every section's raw data as in load B.
  std::vector<uint8_t> inPlace(data, data + size);
  if (pei::RelocateInPlace(inPlace.data(), size, info, kBaseB + info.FirstRva, &error)) {
    if (memcmp(inPlace.data(), b.data(), info.HeaderSize) != 0) {
      finding("relocated in place, the headers differ from the load");
    }
    for (uint32_t i = 0; i < info.NumberOfSections; ++i) {
      const pei::ImageSectionHeader s = sectionAt(data, info, i);
      if (s.SizeOfRawData != 0 && memcmp(inPlace.data() + rawOffset(info, s),
                                         b.data() + (s.VirtualAddress - info.FirstRva), s.SizeOfRawData) != 0) {
        finding("relocated in place, a section differs from the load");
      }
    }
  } else if (memcmp(inPlace.data(), data, size) != 0) {
    finding("RelocateInPlace refused but wrote");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 0xFFFFFFFFu) {
    return 0;
  }
  pei::ImageInfo info{};
  pei::ImageError error{};
  if (!pei::ParseImage(data, static_cast<uint32_t>(size), &info, &error)) {
    if (error.Reason == nullptr) {
      finding("refused an image without saying why");
    }
    return 0;
  }
  checkAccepted(data, static_cast<uint32_t>(size), info);
  return 0;
}

// The image loader (pei/ImageLoader) on hostile images: a table of changes to a module's TE and
// PE32 image (made by the image writer), each refused with a word of its reason at the offset of
// what is wrong, or loaded byte for byte as the section table and the relocations (read here
// without the loader) say; and single damaged bytes, each refused at its offset.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>

#include "pei/ImageLoader.h"
#include "tools/fv/ImageWriter.h"

namespace {

using Bytes = std::vector<uint8_t>;
using pei::ImageFormat;

uint32_t get32(const Bytes &b, uint32_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
void put32(Bytes &b, uint32_t at, uint32_t v) {
  std::memcpy(b.data() + at, &v, 4);
}
void put16(Bytes &b, uint32_t at, uint16_t v) {
  std::memcpy(b.data() + at, &v, 2);
}

// Where the loader's inputs lie in an image, read from its headers as the formats define them.
struct Fields {
  ImageFormat format;
  uint32_t entry, code, imageBase, sizeOfImage;  // field offsets (sizeOfImage: PE32 only, else 0)
  uint32_t headerSize, firstRva, sectionTable, sections;
  uint32_t relocDirectory, debugDirectory;  // offsets of the data-directory entries
  uint32_t section(uint32_t i, uint32_t field) const { return sectionTable + i * 40 + field; }
  // The file offset of the data at Rva, through the section that holds it.
  uint32_t fileOffset(const Bytes &b, uint32_t rva) const {
    for (uint32_t i = 0; i < sections; ++i) {
      const uint32_t va = get32(b, section(i, 12)), raw = get32(b, section(i, 16));
      if (rva >= va && rva < va + raw) {
        return get32(b, section(i, 20)) - (format == ImageFormat::Te ? firstRva : 0) + (rva - va);
      }
    }
    return 0;
  }
  uint32_t relocations(const Bytes &b) const { return fileOffset(b, get32(b, relocDirectory)); }
};

Fields fieldsOf(const Bytes &b, ImageFormat format) {
  if (format == ImageFormat::Te) {
    const uint32_t n = b[4];
    return {format, 8, 12, 16, 0, 40 + n * 40, static_cast<uint32_t>(b[6] | b[7] << 8) - 40, 40, n, 24, 32};
  }
  const uint32_t pe = get32(b, 60), opt = pe + 24;
  const uint32_t n = b[pe + 6] | b[pe + 7] << 8, optionalSize = b[pe + 20] | b[pe + 21] << 8;
  return {format, opt + 16,           opt + 20, opt + 28,         opt + 56,        get32(b, opt + 60),
          0,      opt + optionalSize, n,        opt + 96 + 5 * 8, opt + 96 + 6 * 8};
}

// The image as it must lie once loaded so that RVA 0 is at newBase: headers, each section's raw
// data at its address, zeros elsewhere, every HIGHLOW target moved, ImageBase the new base.
Bytes expectedLoad(const Bytes &b, const Fields &f, uint32_t newBase) {
  uint32_t end = f.sizeOfImage != 0 ? get32(b, f.sizeOfImage) : 0;
  for (uint32_t i = 0; i < f.sections; ++i) {
    end = std::max(end, get32(b, f.section(i, 12)) + std::max(get32(b, f.section(i, 8)), get32(b, f.section(i, 16))));
  }
  Bytes out(end - f.firstRva, 0);
  std::copy_n(b.begin(), f.headerSize, out.begin());
  for (uint32_t i = 0; i < f.sections; ++i) {
    const uint32_t raw = get32(b, f.section(i, 16));
    if (raw != 0) {
      const uint32_t from = get32(b, f.section(i, 20)) - (f.format == ImageFormat::Te ? f.firstRva : 0);
      std::copy_n(b.begin() + from, raw, out.begin() + (get32(b, f.section(i, 12)) - f.firstRva));
    }
  }
  const uint32_t delta = newBase - get32(b, f.imageBase);
  const uint32_t table = f.relocations(b), tableEnd = table + get32(b, f.relocDirectory + 4);
  for (uint32_t block = table; block < tableEnd; block += get32(b, block + 4)) {
    for (uint32_t e = block + 8; e < block + get32(b, block + 4); e += 2) {
      const uint16_t entry = static_cast<uint16_t>(b[e] | b[e + 1] << 8);
      if (entry >> 12 == pei::RelocHighLow) {
        const uint32_t at = get32(b, block) + (entry & 0xFFF) - f.firstRva;
        put32(out, at, get32(out, at) + delta);
      }
    }
  }
  put32(out, f.imageBase, newBase);
  if (f.format == ImageFormat::Te) {
    put32(out, f.imageBase + 4, 0);
  }
  return out;
}

const Bytes &builtImage(ImageFormat format) {
  static std::map<ImageFormat, Bytes> images;
  if (!images.count(format)) {
    const fv::ElfModule elf = fv::readElfModule(fv::readFile(std::string(PEI_MODULE_DIR) + "/SkuConfigStore.so"));
    images[format] = fv::makeImage(elf, format, "SkuConfigStore.so").bytes;
  }
  return images[format];
}

// The first relocation block's first entry made to point at Target (its page RVA changed), every
// other entry of the block made ABSOLUTE: only that one target is new.
void onlyTarget(Bytes &b, const Fields &f, uint32_t target) {
  const uint32_t block = f.relocations(b);
  put32(b, block, target & ~0xFFFu);
  put16(b, block + 8, static_cast<uint16_t>(pei::RelocHighLow << 12 | (target & 0xFFF)));
  for (uint32_t e = block + 10; e < block + get32(b, block + 4); e += 2) {
    put16(b, e, 0);
  }
}

// Every section from the relocations on (.reloc, .debug) moved up by Distance in the image, their
// raw data left where they are; the data directories and PE32's SizeOfImage follow.
void relocationsMovedUp(Bytes &b, const Fields &f, uint32_t distance) {
  const uint32_t relocVa = get32(b, f.relocDirectory);
  for (uint32_t i = 0; i < f.sections; ++i) {
    if (get32(b, f.section(i, 12)) >= relocVa) {
      put32(b, f.section(i, 12), get32(b, f.section(i, 12)) + distance);
    }
  }
  put32(b, f.relocDirectory, relocVa + distance);
  put32(b, f.debugDirectory, get32(b, f.debugDirectory) + distance);
  if (f.sizeOfImage != 0) {
    put32(b, f.sizeOfImage, get32(b, f.sizeOfImage) + distance);
  }
}

struct LoaderCase {
  const char *name;
  ImageFormat format;
  std::function<void(Bytes &, const Fields &)> change;
  const char *refusal;  // a word of ParseImage's reason; null: the image loads
  std::function<uint32_t(const Bytes &, const Fields &)> refusedAt = nullptr;
  bool runsInPlace = true;  // for an image that loads: RelocateInPlace takes it too
};

void PrintTo(const LoaderCase &c, std::ostream *out) {
  *out << c.name;
}

std::string caseName(const testing::TestParamInfo<LoaderCase> &info) {
  return std::string(info.param.name) + (info.param.format == ImageFormat::Te ? "_Te" : "_Pe32");
}

uint32_t firstEntry(const Bytes &b, const Fields &f) {
  return f.relocations(b) + 8;
}
uint32_t firstBlockSize(const Bytes &b, const Fields &f) {
  return f.relocations(b) + 4;
}
uint32_t codeField(const Bytes &, const Fields &f) {
  return f.code;
}

std::vector<LoaderCase> cases() {
  std::vector<LoaderCase> all;
  for (ImageFormat format : {ImageFormat::Te, ImageFormat::Pe32}) {
    const std::vector<LoaderCase> both = {
        {"AsBuilt", format, [](Bytes &, const Fields &) {}, nullptr},
        // A HIGHLOW whose target is the first block's own size: applied, it would rewrite the table.
        {"RelocationTargetInTheRelocationData", format,
         [](Bytes &b, const Fields &f) { onlyTarget(b, f, get32(b, f.relocDirectory) + 4); },
         "inside the relocation data", firstEntry},
        {"RelocationTargetInTheHeaders", format,
         [](Bytes &b, const Fields &f) { onlyTarget(b, f, f.firstRva + f.headerSize - 4); }, "outside the image",
         firstEntry},
        {"RelocationBlockOfSizeZero", format, [](Bytes &b, const Fields &f) { put32(b, f.relocations(b) + 4, 0); },
         "relocation block size", firstBlockSize},
        {"RelocationBlockSmallerThanItsHeader", format,
         [](Bytes &b, const Fields &f) { put32(b, f.relocations(b) + 4, 4); }, "relocation block size", firstBlockSize},
        {"BaseOfCodeInTheHeaders", format, [](Bytes &b, const Fields &f) { put32(b, f.code, f.firstRva); },
         "base of code outside the image", codeField},
        {"BaseOfCodeBeyondTheImage", format, [](Bytes &b, const Fields &f) { put32(b, f.code, 0x7FFFFFF0); },
         "base of code outside the image", codeField},
        // A legal image the writer never makes: the loader copies by the raw-data pointer.
        {"RelocationsMovedAwayFromTheirRawData", format,
         [](Bytes &b, const Fields &f) { relocationsMovedUp(b, f, 0x1000); }, nullptr, nullptr, false},
    };
    all.insert(all.end(), both.begin(), both.end());
  }
  // A section without raw data whose raw-data pointer lies below the stripped headers.
  all.push_back({"EmptySectionPointingBelowTheStrippedHeaders", ImageFormat::Te,
                 [](Bytes &b, const Fields &f) {
                   const uint32_t last = f.sections - 1;
                   const uint32_t from = get32(b, f.section(last, 20)) - f.firstRva;
                   std::fill_n(b.begin() + from, get32(b, f.section(last, 16)), 0);  // what it held
                   put32(b, f.section(last, 16), 0);
                   put32(b, f.section(last, 20), 0);
                 },
                 nullptr});
  return all;
}

class HostileImage : public testing::TestWithParam<LoaderCase> {};

TEST_P(HostileImage, IsRefusedWithItsReasonOrLoadsAsItsHeadersSay) {
  const LoaderCase &c = GetParam();
  Bytes b = builtImage(c.format);
  const Fields f = fieldsOf(b, c.format);
  ASSERT_GT(f.relocations(b), 0u);
  c.change(b, f);
  pei::ImageInfo info{};
  pei::ImageError error{};
  const bool parsed = pei::ParseImage(b.data(), static_cast<uint32_t>(b.size()), &info, &error);
  if (c.refusal != nullptr) {
    ASSERT_FALSE(parsed);
    EXPECT_NE(std::string(error.Reason).find(c.refusal), std::string::npos) << error.Reason;
    EXPECT_EQ(error.Offset, c.refusedAt(b, f)) << error.Reason;
    return;
  }
  ASSERT_TRUE(parsed) << error.Reason << " at " << error.Offset;

  // Loaded into exactly its size, with guard bytes behind: every byte as the headers say, none past.
  const uint32_t base = 0x01234000, size = pei::LoadedSize(info);
  Bytes loaded(size + 64, 0xCC);
  pei::LoadedImage at{};
  ASSERT_TRUE(pei::LoadImage(b.data(), static_cast<uint32_t>(b.size()), info, loaded.data(), size, base + info.FirstRva,
                             &at, &error))
      << error.Reason;
  EXPECT_EQ(Bytes(loaded.begin() + size, loaded.end()), Bytes(64, 0xCC));
  loaded.resize(size);
  EXPECT_EQ(loaded, expectedLoad(b, f, base));
  EXPECT_EQ(at.Entry, base + get32(b, f.entry));

  // The loader's walk counts the relocations the module's ELF file carries.
  uint32_t highLow = 0;
  ASSERT_TRUE(pei::ForEachRelocation(
      b.data(), static_cast<uint32_t>(b.size()), info,
      [&](const pei::RelocationEntry &e) -> const char * { return highLow += e.Type == pei::RelocHighLow, nullptr; },
      &error));
  EXPECT_EQ(highLow, 13u);

  // In place, where it can run so, the same bytes; else refused with nothing written.
  Bytes inPlace = b;
  const bool relocated =
      pei::RelocateInPlace(inPlace.data(), static_cast<uint32_t>(inPlace.size()), info, base + info.FirstRva, &error);
  EXPECT_EQ(relocated, c.runsInPlace) << error.Reason;
  if (relocated) {
    EXPECT_TRUE(std::equal(inPlace.begin(), inPlace.end(), loaded.begin()));
  } else {
    EXPECT_EQ(inPlace, b);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, HostileImage, testing::ValuesIn(cases()), caseName);

// Damaged TE images, each refused at the offset of what is wrong.
struct Damage {
  const char *name;
  uint32_t offset;  // of the byte changed, relative to the field named below
  uint8_t value;
  uint32_t refusedAt;
};

TEST(ImageLoaderRefusal, EachDamageIsRefusedWithItsOffset) {
  const fv::Image image = fv::makeImage(
      fv::readElfModule(fv::readFile(std::string(PEI_MODULE_DIR) + "/SkuConfigStore.so")), pei::ImageFormat::Te, "s");
  pei::TeImageHeader te;
  std::memcpy(&te, image.bytes.data(), sizeof te);
  const uint32_t relocAt = te.DataDirectory[0].VirtualAddress - (te.StrippedSize - 40);
  const uint32_t sectionTable = 40;
  const Damage damages[] = {
      {"signature", 0, 'X', 0},
      {"machine", 2, 0x64, 2},
      {"entry point outside the image", 11, 0x7F, 8},
      {"first section before the headers", sectionTable + 12 + 1, 0, sectionTable + 12},
      {"section data beyond the file", sectionTable + 20 + 3, 0x7F, sectionTable + 20},
      {"relocation block size not a multiple of 4", relocAt + 4, 10, relocAt + 4},
      {"relocation of another type", relocAt + 9, 0xA0, relocAt + 8},
  };
  for (const Damage &d : damages) {
    std::vector<uint8_t> bytes = image.bytes;
    bytes[d.offset] = d.value;
    pei::ImageInfo info{};
    pei::ImageError error{};
    EXPECT_FALSE(pei::ParseImage(bytes.data(), static_cast<uint32_t>(bytes.size()), &info, &error)) << d.name;
    EXPECT_EQ(error.Offset, d.refusedAt) << d.name << ": " << (error.Reason ? error.Reason : "");
  }
  pei::ImageInfo info{};
  pei::ImageError error{};
  EXPECT_TRUE(pei::ParseImage(image.bytes.data(), static_cast<uint32_t>(image.bytes.size()), &info, &error));

  // A section whose data do not sit at its address cannot run in place: refused, nothing written.
  std::vector<uint8_t> moved = image.bytes;
  moved[sectionTable + 20] += 4;
  const std::vector<uint8_t> before = moved;
  EXPECT_FALSE(pei::RelocateInPlace(moved.data(), static_cast<uint32_t>(moved.size()), info, 0x820000, &error));
  EXPECT_EQ(error.Offset, sectionTable + 20);
  EXPECT_EQ(moved, before);
}

}  // namespace

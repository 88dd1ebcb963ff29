// Volumes damaged where no volume check can see it, booted and decoded as a user would: each must
// end with its status and a word that says why, with the report still printed, never a signal of
// peisim or a run that does not end. The shipped volume with one field of one module's TE image
// changed, a legal image whose relocations do not lie at their address, and volumes of many files.
#include <functional>
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#endif

#include "FirmwareVolumeReader.h"
#include "pei/ImageLoader.h"
#include "tests/peisim/PeisimRun.h"

namespace {

using namespace peisim_run;
using Bytes = std::vector<uint8_t>;

Bytes shippedVolume() {
  std::ifstream in(PEI_VOLUME_PATH, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const fs::path &path, const Bytes &bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

uint32_t get32(const Bytes &b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
void put32(Bytes &b, size_t at, uint32_t v) {
  std::memcpy(b.data() + at, &v, 4);
}

// The volume offset of the TE image of the module named, and of its first relocation block.
struct TeAt {
  size_t image, relocations;
};
TeAt teOf(const Bytes &v, const std::string &module) {
  FirmwareVolumeReader r;
  EXPECT_EQ(r.Open(v.data(), static_cast<uint32_t>(v.size())), EFI_SUCCESS);
  FvFileView f{};
  for (bool more = r.FirstFile(&f); more; more = r.NextFile(&f)) {
    char name[64];
    FvSectionView s{};
    if (r.UiName(f, name, sizeof name) != 0 && module == name && r.ImageSection(f, &s)) {
      const size_t image = static_cast<size_t>(s.Data - v.data());
      const uint32_t firstRva = (v[image + 6] | v[image + 7] << 8) - 40u;
      // The images as built: raw data at their RVA.
      return {image, image + get32(v, image + 24) - firstRva};
    }
  }
  ADD_FAILURE() << "no module " << module;
  return {0, 0};
}

// The shipped volume, one byte of a module's TE image changed (XOR), as F.fv.
std::function<void(const fs::path &)> flipped(const std::string &module, size_t (*field)(const TeAt &), size_t byte,
                                              uint8_t mask) {
  return [=](const fs::path &t) {
    Bytes v = shippedVolume();
    v[field(teOf(v, module)) + byte] ^= mask;
    writeBytes(t / "F.fv", v);
  };
}
size_t entryPoint(const TeAt &te) {
  return te.image + 8;
}
size_t baseOfCode(const TeAt &te) {
  return te.image + 12;
}
size_t imageBase(const TeAt &te) {
  return te.image + 16;
}
size_t firstRelocation(const TeAt &te) {
  return te.relocations + 8;
}
size_t firstBlockSize(const TeAt &te) {
  return te.relocations + 4;
}

// The module's first relocation made to rewrite the size of the block it lies in, the rest of the
// block's entries made ABSOLUTE.
std::function<void(const fs::path &)> relocationIntoItsTable(const std::string &module) {
  return [=](const fs::path &t) {
    Bytes v = shippedVolume();
    const TeAt te = teOf(v, module);
    const uint32_t target = get32(v, te.image + 24) + 4;
    const uint32_t blockSize = get32(v, te.relocations + 4);
    put32(v, te.relocations, target & ~0xFFFu);
    v[te.relocations + 8] = static_cast<uint8_t>(target);
    v[te.relocations + 9] = static_cast<uint8_t>(pei::RelocHighLow << 4 | (target >> 8 & 0xF));
    std::fill(v.begin() + te.relocations + 10, v.begin() + te.relocations + blockSize, 0);
    writeBytes(t / "F.fv", v);
  };
}

// The module's .reloc section (its last) and relocation directory moved up by distance in the
// image, their raw data left where they are: a legal TE image, which the loader copies by the
// raw-data pointer.
std::function<void(const fs::path &)> relocationsMoved(const std::string &module, uint32_t distance) {
  return [=](const fs::path &t) {
    Bytes v = shippedVolume();
    const TeAt te = teOf(v, module);
    const size_t reloc = te.image + 40 + (v[te.image + 4] - 1u) * 40;  // the last section header
    put32(v, reloc + 12, get32(v, reloc + 12) + distance);
    put32(v, te.image + 24, get32(v, te.image + 24) + distance);
    writeBytes(t / "F.fv", v);
  };
}

// A volume of Size bytes: the shipped volume's files (or none), then empty RAW files of distinct
// names until the volume holds Files files (or is full), the rest erased.
std::function<void(const fs::path &)> manyFiles(bool shipped, uint32_t files, uint32_t size) {
  return [=](const fs::path &t) {
    const Bytes original = shippedVolume();
    FirmwareVolumeReader r;
    ASSERT_EQ(r.Open(original.data(), static_cast<uint32_t>(original.size())), EFI_SUCCESS);
    Bytes v(original.begin(), original.begin() + (shipped ? r.FreeSpaceOffset() : r.FirstFileOffset()));
    uint32_t count = shipped ? r.FileCount() : 0;
    for (uint64_t n = 1; count < files && v.size() + 24 <= size; ++n, ++count) {
      Bytes f(24, 0);
      std::memcpy(f.data(), &n, 8);
      f[8] = 0x5A;
      f[17] = FFS_FIXED_CHECKSUM;
      f[18] = EFI_FV_FILETYPE_RAW;
      f[20] = 24;
      f[23] = static_cast<uint8_t>(~(EFI_FILE_HEADER_CONSTRUCTION | EFI_FILE_HEADER_VALID | EFI_FILE_DATA_VALID));
      uint8_t sum = 0;
      for (size_t i = 0; i < 24; ++i) {
        sum = static_cast<uint8_t>(sum + (i == 17 || i == 23 ? 0 : f[i]));
      }
      f[16] = static_cast<uint8_t>(-sum);
      v.insert(v.end(), f.begin(), f.end());
    }
    v.resize(size, 0xFF);
    put32(v, 0x20, size);
    put32(v, 0x38, size / 0x1000);  // the block map: one entry of 4 KiB blocks
    put32(v, 0x3C, 0x1000);
    v[0x32] = v[0x33] = 0;
    uint32_t sum = 0;
    for (uint32_t i = 0; i < static_cast<uint32_t>(v[0x30] | v[0x31] << 8); i += 2) {
      sum += v[i] | v[i + 1] << 8;
    }
    v[0x32] = static_cast<uint8_t>(-sum);
    v[0x33] = static_cast<uint8_t>(-sum >> 8);
    writeBytes(t / "F.fv", v);
  };
}

// The decode lines of one module of the shipped volume, from its file line to its image's.
std::string decodedAsShipped(const std::string &module) {
  const std::string text = peisim("decode " PEI_VOLUME_PATH).out;
  const size_t from = text.find(" " + module + " at ");
  const size_t to = text.find(" relocations\n", from);
  return from == std::string::npos || to == std::string::npos ? "(not in the shipped decode)"
                                                              : text.substr(from, to - from);
}

struct Hostile {
  const char *name;
  std::string args;  // {t} stands for the case's scratch directory
  int exit;
  std::function<std::string()> word;  // in the error output (for status 0, in the report)
  std::function<void(const fs::path &)> setup;
  bool faultsOnPurpose = false;  // module code faults in peisim (valgrind would count it a defect)
};

std::function<std::string()> says(const std::string &text) {
  return [text] { return text; };
}

void PrintTo(const Hostile &c, std::ostream *out) {
  *out << c.name;
}

bool underValgrind() {
#ifdef RUNNING_ON_VALGRIND
  return RUNNING_ON_VALGRIND != 0;
#else
  return false;
#endif
}

class HostileVolumes : public ::testing::TestWithParam<Hostile> {};

TEST_P(HostileVolumes, EndWithTheirStatusAWordThatSaysWhyAndTheReport) {
  const Hostile &c = GetParam();
  if (c.faultsOnPurpose && underValgrind()) {
    GTEST_SKIP() << "module code faults on purpose here: valgrind would count it";
  }
  TempDir dir;
  c.setup(dir.path());
  std::string args = c.args;
  args.replace(args.find("{t}"), 3, dir.path().string());
  const Outcome r = peisim(args);
  EXPECT_EQ(r.exit, c.exit) << r.err;
  const std::string word = c.word();
  EXPECT_NE((c.exit == 0 ? r.out : r.err).find(word), std::string::npos) << word << "\n" << r.err;
  if (c.exit == 1 && r.err.find("the boot was ended") != std::string::npos) {
    EXPECT_NE(r.out.find("Run: target"), std::string::npos) << "no report\n" << r.out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileVolumes,
    ::testing::Values(
        // The base of code is the host's bind routine: checked as the entry point is.
        Hostile{"BaseOfCodeBeyondTheImage", "--fv {t}/F.fv", 1,
                says("module SkuConfigStore: image refused at offset 0x90: base of code outside the image"),
                flipped("SkuConfigStore", baseOfCode, 3, 0x01)},
        Hostile{"BaseOfCodeBeyondTheImageInCheck", "check --fv {t}/F.fv", 1, says("base of code outside the image"),
                flipped("SkuConfigStore", baseOfCode, 3, 0x01)},
        // Code-level damage no header check can see ends the boot naming the module (where garbage
        // code faults depends on the host's registers, so only the module is named here).
        Hostile{"BaseOfCodeIntoTheCode", "--fv {t}/F.fv", 1, says("module SkuConfigStore: bind routine faulted on"),
                flipped("SkuConfigStore", baseOfCode, 0, 0x10), true},
        Hostile{"EntryPointIntoTheCode", "--fv {t}/F.fv", 1, says(" (in SkuConfigStore); the boot was ended"),
                flipped("SkuConfigStore", entryPoint, 0, 0x20), true},
        Hostile{"EntryPointIntoTheCodeOnQemu", "--target qemu --fv {t}/F.fv", 1,
                says("the image faulted: vector 0xe (page fault), error code 0x0, at 0x10014b3 ("),
                flipped("SkuConfigStore", entryPoint, 0, 0x20)},
        Hostile{"ImageBaseMoved", "--fv {t}/F.fv", 1,
                says("module SkuConfigStore: entry point faulted on 0x4fff9580 at 0x"),
                flipped("SkuConfigStore", imageBase, 1, 0x80), true},
        Hostile{"RelocationOfAnotherWord", "--fv {t}/F.fv", 1,
                says("outside the images (called from SkuConfigStore); the boot was ended"),
                flipped("SkuConfigStore", firstRelocation, 0, 0x04), true},
        Hostile{"RelocationOfAnotherWordInABlock", "--fv {t}/F.fv", 1,
                says("the consumer's calls into the firmware faulted on 0x45c at 0x"),
                flipped("HarrowfieldBoardSettings", firstRelocation, 0, 0x04), true},
        Hostile{"RelocationOfAnotherWordInABlockOnQemu", "--target qemu --fv {t}/F.fv", 1,
                says(", on 0x45c; the boot was ended"), flipped("HarrowfieldBoardSettings", firstRelocation, 0, 0x04)},
        // A relocation that would rewrite the relocation table as it is applied.
        Hostile{"RelocationIntoItsOwnTable", "--fv {t}/F.fv", 1,
                says("module SkuConfigStore: image refused at offset 0x1520: relocation target inside the relocation "
                     "data"),
                relocationIntoItsTable("SkuConfigStore")},
        Hostile{"RelocationIntoItsOwnTableOnQemu", "--target qemu --fv {t}/F.fv", 1,
                says("SkuConfigStore: relocation target inside the relocation data at offset 0x1520"),
                relocationIntoItsTable("SkuConfigStore")},
        Hostile{"RelocationBlockOfSizeZero", "--fv {t}/F.fv", 1,
                says("module SkuConfigStore: image refused at offset 0x151c: relocation block size"),
                [](const fs::path &t) {
                  Bytes v = shippedVolume();
                  put32(v, firstBlockSize(teOf(v, "SkuConfigStore")), 0);
                  writeBytes(t / "F.fv", v);
                }},
        // Relocations away from their raw data: decoded, sized and booted as the loader reads them.
        Hostile{"RelocationsMovedAPageDecoded", "decode {t}/F.fv", 0, [] { return decodedAsShipped("SkuConfigStore"); },
                relocationsMoved("SkuConfigStore", 0x1000)},
        Hostile{"RelocationsMovedOntoZerosDecoded", "decode {t}/F.fv", 0,
                [] { return decodedAsShipped("BrackmoorBoardSettings"); },
                relocationsMoved("BrackmoorBoardSettings", 0x100)},
        Hostile{"RelocationsMovedPastTheVolumeDecoded", "decode {t}/F.fv", 0,
                [] { return decodedAsShipped("SkuSelector"); }, relocationsMoved("SkuSelector", 0x10)},
        Hostile{"RelocationsMovedOntoZerosSized", "size --fv {t}/F.fv", 0,
                says("40960 bytes, 40928 of them used by 25 files, 32 free"),
                relocationsMoved("BrackmoorBoardSettings", 0x100)},
        Hostile{"RelocationsMovedAPageBooted", "--fv {t}/F.fv", 0, says("SkuConfigStore                 0x50000000-"),
                relocationsMoved("SkuConfigStore", 0x1000)},
        // Validation takes time linear in the volume: its limit of files is refused at once, on
        // both targets before QEMU starts; a volume at the limit boots.
        Hostile{"SixteenMiBOfEmptyFiles", "--fv {t}/F.fv", 1,
                says("refused at offset 0x18060: more than 4096 files (pad files aside)"),
                manyFiles(false, UINT32_MAX, 16u << 20)},
        Hostile{"SixteenMiBOfEmptyFilesDecoded", "decode {t}/F.fv", 1, says("more than 4096 files"),
                manyFiles(false, UINT32_MAX, 16u << 20)},
        Hostile{"SixteenMiBOfEmptyFilesOnQemu", "--target qemu --timeout 5 --fv {t}/F.fv", 1,
                says("more than 4096 files"), manyFiles(false, UINT32_MAX, 16u << 20)},
        Hostile{"FilesToTheLimit", "--fv {t}/F.fv", 0, says("SkuSelector                    0x50019000-0x50019668"),
                manyFiles(true, 4096, 16u << 20)},
        Hostile{"FilesToTheLimitOnQemu", "--target qemu --fv {t}/F.fv", 0,
                says("SkuSelector                    0x01019000-0x01019668"), manyFiles(true, 4096, 16u << 20)},
        Hostile{"OneFileBeyondTheLimit", "--fv {t}/F.fv", 1, says("more than 4096 files"),
                manyFiles(true, 4097, 16u << 20)}),
    [](const ::testing::TestParamInfo<Hostile> &info) { return std::string(info.param.name); });

}  // namespace

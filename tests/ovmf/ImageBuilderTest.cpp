// The image builder against the installed QEMU UEFI firmware image: what it finds, what it adds,
// and what it refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "Guids.h"
#include "boards/BoardList.h"
#include "pei/ImageLoader.h"
#include "tests/support/Packages.h"
#include "tools/ovmf/ImageBuilder.h"
#include "tools/ovmf/Lzma.h"
#include "tools/peisim/targets/OvmfBoot.h"

namespace ovmf {
namespace {

constexpr EFI_GUID AprioriName = MakeGuid("1b45cc0a-156a-428a-af62-49864da0e6e6");
constexpr EFI_GUID ProbeName = MakeGuid("5c1f5a7e-0b6e-4f43-9d47-6a3c2b1e0f11");

Bytes ReadFirmware() {
  std::ifstream In(peisim::ovmfFirmwareCode(), std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(In), {});
}

// A freeform file with one raw section of distinct bytes, as the volume tools write one.
Bytes ProbeFile() {
  Bytes F(24 + 4 + 20, 0);
  std::memcpy(F.data(), &ProbeName, sizeof ProbeName);
  F[18] = EFI_FV_FILETYPE_FREEFORM;
  WriteU24(F, 20, static_cast<uint32_t>(F.size()));
  WriteU24(F, 24, 24);
  F[27] = EFI_SECTION_RAW;
  for (size_t i = 28; i < F.size(); ++i) {
    F[i] = static_cast<uint8_t>(i * 7);
  }
  F[23] = 0xF8;
  fv::ffs::seal(F, 0, F.size());
  return F;
}

class ImageBuilderTest : public ::testing::Test {
 protected:
  void SetUp() override { Firmware = ReadFirmware(); }
  Bytes Firmware;
};

TEST_F(ImageBuilderTest, FindsThePeiVolumeItsAddressAndTheAprioriList) {
  const PeiVolumeFacts Facts = ReadPeiVolume(Firmware);
  EXPECT_GT(Facts.Files.size(), 10u);
  EXPECT_LT(Facts.FreeStart, Facts.Length);
  EXPECT_EQ(Facts.ExecuteInPlaceBase % 0x1000, 0u);
  ASSERT_EQ(Facts.Apriori.size(), 1u);  // the firmware's PCD module
}

TEST_F(ImageBuilderTest, AddsAFileBeforeMemoryListedAfterTheFirmwaresAprioriEntries) {
  const PeiVolumeFacts Before = ReadPeiVolume(Firmware);
  const Bytes Probe = ProbeFile();
  const Bytes Image = BuildImage(Firmware, {{"probe", Probe, true}});
  ASSERT_EQ(Image.size(), Firmware.size());
  const PeiVolumeFacts After = ReadPeiVolume(Image);

  std::vector<EFI_GUID> Expected = Before.Apriori;
  Expected.push_back(ProbeName);
  ASSERT_EQ(After.Apriori.size(), Expected.size());
  EXPECT_EQ(std::memcmp(After.Apriori.data(), Expected.data(), Expected.size() * sizeof(EFI_GUID)), 0);
  // The firmware's files stay where they were; the old APRIORI file became a pad file of its size.
  for (size_t i = 0; i < Before.Files.size(); ++i) {
    EXPECT_EQ(After.Files[i].Offset, Before.Files[i].Offset);
    EXPECT_EQ(After.Files[i].Size, Before.Files[i].Size);
    const bool WasApriori = SameGuid(Before.Files[i].Name, AprioriName);
    EXPECT_EQ(After.Files[i].Type, WasApriori ? EFI_FV_FILETYPE_FFS_PAD : Before.Files[i].Type);
  }
  const auto Added = std::find_if(After.Files.begin(), After.Files.end(), [](const FvFileView &F) {
    return std::memcmp(&F.Name, &ProbeName, sizeof ProbeName) == 0;
  });
  ASSERT_NE(Added, After.Files.end());
  EXPECT_EQ(Added->Size, Probe.size());
  EXPECT_EQ(After.FreeStart, Added->Offset + ((Probe.size() + 7) & ~size_t{7}));
}

TEST_F(ImageBuilderTest, AddsAFileAfterMemoryWithoutTouchingTheAprioriList) {
  const PeiVolumeFacts Before = ReadPeiVolume(Firmware);
  const PeiVolumeFacts After = ReadPeiVolume(BuildImage(Firmware, {{"probe", ProbeFile(), false}}));
  ASSERT_EQ(After.Apriori.size(), Before.Apriori.size());
  ASSERT_EQ(After.Files.size(), Before.Files.size() + 1);
  EXPECT_EQ(After.Files.back().Offset, Before.FreeStart);
}

// The outer volume's FIRMWARE_VOLUME_IMAGE file (a pad file holding the volume's name comes first).
uint32_t ContainerOffset(const Bytes &Firmware) {
  for (const FvFileView &F : FilesOf(OpenVolume(Firmware, 0, "outer"))) {
    if (F.Type == EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE) {
      return F.Offset;
    }
  }
  ADD_FAILURE() << "no FIRMWARE_VOLUME_IMAGE file";
  return 0;
}

// A board module added after memory keeps its image as built (linked at 0, for the core to
// relocate its copy), byte for byte but the state and checksums, and the APRIORI list stays.
TEST_F(ImageBuilderTest, AddsABoardModuleAfterMemoryUnchanged) {
  std::ifstream Board(PEI_VOLUME_PATH, std::ios::binary);
  ASSERT_TRUE(Board) << PEI_VOLUME_PATH;
  const VolumeFile Module = FilesOfVolume(Bytes(std::istreambuf_iterator<char>(Board), {})).at(0);
  const PeiVolumeFacts Before = ReadPeiVolume(Firmware);
  const PeiVolumeFacts After = ReadPeiVolume(BuildImage(Firmware, {{Module.Name, Module.Contents, false}}));
  EXPECT_EQ(After.Apriori.size(), Before.Apriori.size());
  EXPECT_EQ(After.ExecuteInPlaceBase, Before.ExecuteInPlaceBase);
  const FvFileView &Added = After.Files.back();
  ASSERT_TRUE(SameGuid(Added.Name, Module.Guid));
  ASSERT_EQ(Added.Size, Module.Contents.size());
  for (size_t i = 0; i < Added.Size; ++i) {
    if (i != 16 && i != 17 && i != 23) {
      ASSERT_EQ(After.Volume[Added.Offset + i], Module.Contents[i]) << Module.Name << " byte " << i;
    }
  }
}

struct Damage {
  const char *Name;
  void (*Apply)(Bytes &);
  const char *Refusal;
};

const Damage Damages[] = {
    {"OuterSignature", [](Bytes &B) { B[40] = 'X'; }, "the outer volume at 0x0: volume signature is not \"_FVH\""},
    {"OuterChecksum", [](Bytes &B) { B[50] ^= 1; },
     "the outer volume at 0x0: volume header checksum does not sum to 0"},
    {"NoVolumeImageFile",
     [](Bytes &B) {
       const uint32_t First = ContainerOffset(B);
       B[First + 18] = EFI_FV_FILETYPE_FREEFORM;
       fv::ffs::seal(B, First, ReadU24(B, First + 20));
     },
     "no FIRMWARE_VOLUME_IMAGE file in the outer volume"},
    {"NoLzmaSection",
     [](Bytes &B) {
       B[ContainerOffset(B) + 24 + 4] ^= 0xFF;  // the section's GUID
     },
     "no GUID-defined section ee4e5898-3914-4259-9d6e-dc7bd79403cf (LZMA)"},
    {"LzmaSizeUnknown", [](Bytes &B) { std::fill_n(B.begin() + ContainerOffset(B) + 24 + 24 + 5, 8, 0xFF); },
     "LZMA stream without a usable uncompressed size"},
    // Sizes a header may state and no firmware needs: neither is allocated.
    {"LzmaSizeOfAGibibyte", [](Bytes &B) { WriteU32(B, ContainerOffset(B) + 24 + 24 + 5, 1u << 30); },
     "LZMA stream without a usable uncompressed size (0x40000000)"},
    {"LzmaDictionaryOfFourGibibytes", [](Bytes &B) { WriteU32(B, ContainerOffset(B) + 24 + 24 + 1, 0xFF010000); },
     "LZMA stream asks for a dictionary of 0xff010000 bytes"},
};

class RefusalTest : public ImageBuilderTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(RefusalTest, NamesWhatItDidNotFind) {
  Bytes Image = Firmware;
  GetParam().Apply(Image);
  try {
    ReadPeiVolume(Image);
    FAIL() << "accepted";
  } catch (const LayoutError &E) {
    EXPECT_NE(std::string(E.what()).find(GetParam().Refusal), std::string::npos) << E.what();
  }
}

INSTANTIATE_TEST_SUITE_P(Damages, RefusalTest, ::testing::ValuesIn(Damages),
                         [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(ImageBuilderTest, RefusesAnAdditionThatDoesNotFit) {
  const PeiVolumeFacts Facts = ReadPeiVolume(Firmware);
  Bytes Big = ProbeFile();
  Big.resize(Facts.Length - Facts.FreeStart + 8, 0);
  WriteU24(Big, 20, static_cast<uint32_t>(Big.size()));
  WriteU24(Big, 24, static_cast<uint32_t>(Big.size() - 24));
  try {
    BuildImage(Firmware, {{"big", Big, false}});
    FAIL() << "accepted";
  } catch (const LayoutError &E) {
    EXPECT_NE(std::string(E.what()).find("big"), std::string::npos) << E.what();
    EXPECT_NE(std::string(E.what()).find("does not fit"), std::string::npos) << E.what();
  }
}

}  // namespace
}  // namespace ovmf

namespace ovmf {
namespace {

// The cached image holds each of the board layer's files as built, its image rebased to run where
// it lies: same header and sections, image bytes equal to the input relocated to its address.
TEST_F(ImageBuilderTest, TheCachedImageHoldsTheBoardFilesRebasedWhereTheyLie) {
  std::ifstream In(OVMF_IMAGE_PATH, std::ios::binary), Board(PEI_VOLUME_PATH, std::ios::binary);
  ASSERT_TRUE(In && Board) << OVMF_IMAGE_PATH << " or " << PEI_VOLUME_PATH;
  const PeiVolumeFacts Facts = ReadPeiVolume(Bytes(std::istreambuf_iterator<char>(In), {}));
  const std::vector<VolumeFile> Inputs = FilesOfVolume(Bytes(std::istreambuf_iterator<char>(Board), {}));
  ASSERT_EQ(Inputs.size(), FirmwareVolumeCount());
  for (const VolumeFile &Input : Inputs) {
    const auto Found = std::find_if(Facts.Files.begin(), Facts.Files.end(),
                                    [&](const FvFileView &F) { return SameGuid(F.Name, Input.Guid); });
    ASSERT_NE(Found, Facts.Files.end()) << Input.Name;
    ASSERT_EQ(Found->Size, Input.Contents.size()) << Input.Name;
    Bytes Expected = Input.Contents;
    const Bytes Actual(Facts.Volume.begin() + Found->Offset, Facts.Volume.begin() + Found->Offset + Found->Size);
    const auto Image = SectionList(View(Expected).subspan(FileHeaderSize), Input.Name);
    const auto Te = std::find_if(Image.begin(), Image.end(), [](const auto &S) { return S.Type == EFI_SECTION_TE; });
    ASSERT_NE(Te, Image.end()) << Input.Name;
    uint8_t *TeBytes = Expected.data() + FileHeaderSize + Te->Offset + Te->HeaderSize;
    pei::ImageInfo Info{};
    pei::ImageError Error{};
    ASSERT_TRUE(pei::ParseImage(TeBytes, Te->DataSize, &Info, &Error)) << Input.Name;
    const uint32_t RunAddress =
        Facts.ExecuteInPlaceBase + Found->Offset + static_cast<uint32_t>(TeBytes - Expected.data());
    ASSERT_TRUE(pei::RelocateInPlace(TeBytes, Te->DataSize, Info, RunAddress, &Error)) << Input.Name;
    // The image keeps the alignment the volume builder gave it in its 8-aligned file.
    EXPECT_EQ(RunAddress % 8, (FileHeaderSize + Te->Offset + Te->HeaderSize) % 8) << Input.Name;
    // Header checksums and state follow from the rest; every other byte must be as computed.
    for (size_t i = 0; i < Expected.size(); ++i) {
      if (i != 16 && i != 17 && i != 23 && Expected[i] != Actual[i]) {
        ADD_FAILURE() << Input.Name << ": byte " << i << " differs";
        break;
      }
    }
  }
}

}  // namespace
}  // namespace ovmf

// Every test reads the installed firmware (the last one the image the build made from it): without
// them none runs, and the program fails naming the package (or skips, when PEI_SKIP_MISSING names it).
int main(int argc, char **argv) {
  const auto image = []() -> std::optional<std::string> {
    if (std::filesystem::is_regular_file(OVMF_IMAGE_PATH)) {
      return std::nullopt;
    }
    return std::string(OVMF_IMAGE_PATH) + " not found; build it with: cmake --build build --target ovmf-firmware";
  };
  return testing_support::runTestsNeeding(argc, argv,
                                          {{peisim::kOvmfPackage, &peisim::ovmfFirmwareProblem}, {"", image}});
}

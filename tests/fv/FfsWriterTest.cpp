// The tools' one FFS writer against the tests' own byte-by-byte transcription of a volume
// (tests/fv/VolumeBytes.h) and against the validating reader: headers, both checksums, sections,
// pad files and the data alignment of each attribute code.
#include <gtest/gtest.h>

#include <stdexcept>

#include "FirmwareVolumeReader.h"
#include "tests/fv/VolumeBytes.h"
#include "tools/fv/FfsWriter.h"

namespace {

namespace ffs = fv::ffs;
using fv_test::Bytes;

constexpr EFI_GUID FileName = MakeGuid("3c9e1b7a-5d2f-4e60-8a1b-2c3d4e5f6a7b");
constexpr uint32_t FirstFile = 0x60;  // the header and block map (0x48), the extended header, 8-aligned

// The oracle's PEIM file: a DEPEX, a TE image, a UI name and a version, in that order.
Bytes oraclePeim(const Bytes &depex) {
  const Bytes v = fv_test::volume({fv_test::peim(FileName, "Probe", depex)});
  const uint32_t size = fv_test::get24(v, FirstFile + 20);
  return Bytes(v.begin() + FirstFile, v.begin() + FirstFile + size);
}

Bytes writtenPeim(const Bytes &depex, uint8_t attributes = 0) {
  ffs::FileBuilder f;
  if (!depex.empty()) {
    f.section(EFI_SECTION_PEI_DEPEX, depex);
  }
  f.section(EFI_SECTION_TE, fv_test::teImage());
  f.section(EFI_SECTION_USER_INTERFACE, fv_test::ucs2("Probe"));
  Bytes version{1, 0};
  const Bytes text = fv_test::ucs2("1.0");
  version.insert(version.end(), text.begin(), text.end());
  f.section(EFI_SECTION_VERSION, version);
  return std::move(f).finish(FileName, EFI_FV_FILETYPE_PEIM, attributes, 0xFF);
}

// The file put into the oracle's volume in the place of its own, the checksum of the volume header
// unchanged (the file is where the oracle's was, of the same size).
FvFault readBack(const Bytes &file) {
  Bytes v = fv_test::volume({fv_test::peim(FileName, "Probe", {EFI_DEP_TRUE, EFI_DEP_END})});
  if (fv_test::get24(v, FirstFile + 20) != file.size()) {
    return FvFault::FileSizeInvalid;
  }
  std::copy(file.begin(), file.end(), v.begin() + FirstFile);
  FirmwareVolumeReader r;
  r.Open(v.data(), static_cast<uint32_t>(v.size()));
  return r.Fault();
}

TEST(FfsWriter, WritesAPeimFileByteForByteAsTheOracle) {
  for (const Bytes &depex : {Bytes{EFI_DEP_TRUE, EFI_DEP_END}, fv_test::depexPush(SkuConfigStorePpiGuid), Bytes{}}) {
    Bytes withEnd = depex;
    if (depex.size() == 17) {
      withEnd.push_back(EFI_DEP_END);
    }
    EXPECT_EQ(writtenPeim(withEnd), oraclePeim(withEnd)) << withEnd.size() << "-byte DEPEX";
  }
}

TEST(FfsWriter, TheFileChecksumCoversTheDataWhenTheAttributesAskForIt) {
  const Bytes depex{EFI_DEP_TRUE, EFI_DEP_END};
  Bytes file = writtenPeim(depex, FFS_ATTRIB_CHECKSUM);
  uint8_t sum = 0;
  for (size_t i = ffs::kHeaderSize; i < file.size(); ++i) {
    sum = static_cast<uint8_t>(sum + file[i]);
  }
  EXPECT_EQ(static_cast<uint8_t>(sum + file[17]), 0);
  EXPECT_EQ(readBack(file), FvFault::None);
  file.back() ^= 1;  // the version's last byte: only the data checksum covers it
  EXPECT_EQ(readBack(file), FvFault::FileChecksum);
  ffs::seal(file, 0, file.size());
  EXPECT_EQ(readBack(file), FvFault::None);
  // Without the attribute, the fixed value.
  EXPECT_EQ(writtenPeim(depex)[17], FFS_FIXED_CHECKSUM);
}

TEST(FfsWriter, TheHeaderChecksumOfALargeFileCoversItsWholeHeader) {
  Bytes file(48, 0x5A);
  file[19] = FFS_ATTRIB_LARGE_FILE;
  file[23] = ffs::validState(0xFF);
  ffs::seal(file, 0, file.size());
  uint8_t sum = 0;
  for (size_t i = 0; i < EFI_FFS_FILE_HEADER2_SIZE; ++i) {
    sum = static_cast<uint8_t>(sum + (i == 17 || i == 23 ? 0 : file[i]));
  }
  EXPECT_EQ(sum, 0);
  EXPECT_EQ(file[17], FFS_FIXED_CHECKSUM);
}

TEST(FfsWriter, APadFileIsAllOnesByNameErasedAndSealed) {
  for (uint8_t erased : {uint8_t{0xFF}, uint8_t{0x00}}) {
    const Bytes pad = ffs::padFile(40, erased);
    ASSERT_EQ(pad.size(), 40u);
    EXPECT_EQ(Bytes(pad.begin(), pad.begin() + 16), Bytes(16, 0xFF));
    EXPECT_EQ(pad[17], FFS_FIXED_CHECKSUM);
    EXPECT_EQ(pad[18], EFI_FV_FILETYPE_FFS_PAD);
    EXPECT_EQ(pad[19], 0);
    EXPECT_EQ(fv_test::get24(pad, 20), 40u);
    EXPECT_EQ(pad[23], erased == 0xFF ? 0xF8 : 0x07);
    uint8_t sum = 0;
    for (size_t i = 0; i < 24; ++i) {
      sum = static_cast<uint8_t>(sum + (i == 17 || i == 23 ? 0 : pad[i]));
    }
    EXPECT_EQ(sum, 0);
    EXPECT_EQ(Bytes(pad.begin() + 24, pad.end()), Bytes(16, erased));
  }
}

TEST(FfsWriter, EachAlignmentCodeGivesItsBytes) {
  const std::pair<uint8_t, uint32_t> codes[] = {
      {0x00, 1},        {0x08, 16},       {0x10, 128},      {0x18, 512},      {0x20, 1024},    {0x28, 4096},
      {0x30, 32768},    {0x38, 65536},    {0x02, 0x20000},  {0x0A, 0x40000},  {0x12, 0x80000}, {0x1A, 0x100000},
      {0x22, 0x200000}, {0x2A, 0x400000}, {0x32, 0x800000}, {0x3A, 0x1000000}};
  for (const auto &[attributes, bytes] : codes) {
    EXPECT_EQ(ffs::dataAlignment(attributes), bytes) << std::hex << int{attributes};
  }
}

TEST(FfsWriter, RefusesWhatItsHeaderCannotHold) {
  ffs::FileBuilder big;
  big.section(EFI_SECTION_RAW, Bytes(0xFFFFFF - 24 - 4 + 1, 0));
  EXPECT_THROW(std::move(big).finish(FileName, EFI_FV_FILETYPE_RAW, 0, 0xFF), std::runtime_error);
  ffs::FileBuilder section;
  EXPECT_THROW(section.section(EFI_SECTION_RAW, Bytes(0xFFFFFC, 0)), std::runtime_error);
  EXPECT_THROW(ffs::padFile(23, 0xFF), std::runtime_error);
  ffs::FileBuilder large;
  EXPECT_THROW(std::move(large).finish(FileName, EFI_FV_FILETYPE_RAW, FFS_ATTRIB_LARGE_FILE, 0xFF), std::runtime_error);
  // The largest that fits: 16 MiB less one byte.
  ffs::FileBuilder largest;
  largest.section(EFI_SECTION_RAW, Bytes(0xFFFFFF - 24 - 4, 0));
  EXPECT_EQ(std::move(largest).finish(FileName, EFI_FV_FILETYPE_RAW, 0, 0xFF).size(), 0xFFFFFFu);
}

}  // namespace

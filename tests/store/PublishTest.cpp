// End-of-PEI publication, read back through the validating reader.
#include <gtest/gtest.h>

#include <cstring>

#include "SkuHobReader.h"
#include "tests/support/Store.h"

namespace {

using testing_support::Bytes;
using testing_support::DataA;
using testing_support::DataB;

// The tests here fill the store, let the end-of-PEI callback run, then inspect the raw HOB bytes.
// Offsets into those bytes count from the HOB header, so an offset within the image needs 24
// added.
class Publish : public testing_support::StoreTest {
 protected:
  std::vector<const EFI_HOB_GUID_TYPE *> hobs(const EFI_GUID &name) { return foundation().guidHobs(name); }
  // Copies HobLength bytes, so the result holds the HOB header and the padding after the image as
  // well as the image.
  static Bytes bytesOf(const EFI_HOB_GUID_TYPE *hob) {
    auto *p = reinterpret_cast<const uint8_t *>(hob);
    return Bytes(p, p + hob->Header.HobLength);
  }
  // Returns the status of the store's callback, not that of the signal: signalEndOfPei is expected
  // to succeed even in the tests where the callback reports EFI_OUT_OF_RESOURCES.
  EFI_STATUS endOfPei() {
    EXPECT_EQ(foundation().signalEndOfPei(), EFI_SUCCESS);
    EXPECT_EQ(foundation().callbackResults().size(), 1u);
    return foundation().callbackResults().back().status;
  }
  static uint32_t word(const Bytes &b, size_t at) {
    uint32_t v;
    std::memcpy(&v, &b[at], 4);
    return v;
  }
};

TEST_F(Publish, ImageOfTwoBlocksHasItsDescriptorsAndBlocksAtFixedOffsets) {
  Bytes hook(12, 0x12), gpio(168, 0xA8);
  ASSERT_EQ(add(0x30, PcdHookBlockGuid, hook), EFI_SUCCESS);
  ASSERT_EQ(add(0x30, GpioInitBlockGuid, gpio), EFI_SUCCESS);
  ASSERT_EQ(store_->SelectSku(store_, 0x30, nullptr, "Board"), EFI_SUCCESS);
  // The local hides the fixture's helper of the same name, even within its own initializer, so the
  // call needs this->.
  EFI_GUID skuGuid = this->skuGuid(0x30);
  ASSERT_EQ(endOfPei(), EFI_SUCCESS);

  EXPECT_TRUE(hobs(DefaultSkuHobGuid).empty());  // the default SKU has no blocks
  auto current = hobs(CurrentSkuHobGuid);
  ASSERT_EQ(current.size(), 1u);
  Bytes b = bytesOf(current[0]);
  // 68 bytes of image header, 2 * 36 of descriptors and 12 + 168 of blocks make 320; the 24-byte
  // HOB header brings that to 344, already a multiple of 8, so there is no padding.
  ASSERT_EQ(b.size(), 344u);
  const size_t I = 24;  // the image starts after the GUID HOB header
  EXPECT_EQ(word(b, I + 0x00), 0x484B534Du);
  EXPECT_EQ(word(b, I + 0x04), 1u);
  EXPECT_EQ(std::memcmp(&b[I + 0x08], &CurrentSkuHobGuid, 16), 0);
  EXPECT_EQ(word(b, I + 0x18), 320u);
  EXPECT_EQ(word(b, I + 0x1C), 0x30u);
  EXPECT_EQ(std::memcmp(&b[I + 0x20], &skuGuid, 16), 0);
  EXPECT_EQ(std::memcmp(&b[I + 0x30], "Board\0", 6), 0);
  EXPECT_EQ(word(b, I + 0x40), 2u);
  // Descriptors at 0x44 and 0x68: "SKUD", 1, data GUID, 64-bit offset, size.
  EXPECT_EQ(word(b, I + 0x44), 0x44554B53u);
  EXPECT_EQ(std::memcmp(&b[I + 0x4C], &PcdHookBlockGuid, 16), 0);
  EXPECT_EQ(word(b, I + 0x5C), 140u);
  // Upper half of the 64-bit block offset; the lower half is at 0x5C.
  EXPECT_EQ(word(b, I + 0x60), 0u);
  EXPECT_EQ(word(b, I + 0x64), 12u);
  EXPECT_EQ(std::memcmp(&b[I + 0x70], &GpioInitBlockGuid, 16), 0);
  // 140 + 12: the second block starts right where the first ends, with no alignment between them.
  EXPECT_EQ(word(b, I + 0x80), 152u);
  EXPECT_EQ(word(b, I + 0x88), 168u);
  EXPECT_EQ(Bytes(b.begin() + I + 140, b.begin() + I + 152), hook);
  EXPECT_EQ(Bytes(b.begin() + I + 152, b.begin() + I + 320), gpio);

  SkuHobReader reader;
  ASSERT_EQ(reader.Open(current[0], current[0]->Header.HobLength), EFI_SUCCESS);
  SkuHobEntryView e{};
  ASSERT_EQ(reader.GetEntry(1, &e), EFI_SUCCESS);
  // DataOffset counts from the start of the image, not from the HOB header.
  EXPECT_EQ(e.DataOffset, 152u);
  EXPECT_EQ(Bytes(e.Data, e.Data + e.Size), gpio);
  EXPECT_EQ(reader.GetEntry(2, &e), EFI_NOT_FOUND);
}

TEST_F(Publish, DefaultSkuAsCurrentGivesTwoImagesThatDifferOnlyInTheirHobName) {
  ASSERT_EQ(add(DefaultSkuId, DataA, Bytes(5, 0x5A)), EFI_SUCCESS);
  ASSERT_EQ(store_->SelectSku(store_, DefaultSkuId, nullptr, nullptr), EFI_SUCCESS);
  ASSERT_EQ(endOfPei(), EFI_SUCCESS);
  auto d = hobs(DefaultSkuHobGuid), c = hobs(CurrentSkuHobGuid);
  ASSERT_EQ(d.size(), 1u);
  ASSERT_EQ(c.size(), 1u);
  Bytes db = bytesOf(d[0]), cb = bytesOf(c[0]);
  ASSERT_EQ(db.size(), cb.size());
  std::vector<size_t> differing;
  // The comparison runs over the whole HOB, so a difference in the padding would fail the test
  // too.
  for (size_t i = 0; i < db.size(); ++i) {
    if (db[i] != cb[i]) {
      differing.push_back(i);
    }
  }
  for (size_t i : differing) {
    // Bytes 8 to 23 are the GUID in the HOB header, bytes 32 to 47 its copy at image offset 0x08.
    EXPECT_TRUE((i >= 8 && i < 24) || (i >= 24 + 8 && i < 24 + 24)) << "byte " << i;
  }
  // Without this check the loop above would pass on two identical HOBs, that is, if both carried
  // the same name.
  EXPECT_FALSE(differing.empty());
  // "DEFAULT", one zero, and nothing written after it.
  EXPECT_EQ(std::memcmp(&db[24 + 0x30], "DEFAULT\0", 8), 0);
  // The terminator is at 0x37, so 0x38 is the first name byte that publication leaves alone.
  EXPECT_EQ(db[24 + 0x38], 0xCC);
}

TEST_F(Publish, OnlyTheDefaultImageWithoutACurrentSkuOrWithAnEmptyOne) {
  ASSERT_EQ(add(DefaultSkuId, DataA, {1}), EFI_SUCCESS);
  ASSERT_EQ(endOfPei(), EFI_SUCCESS);
  EXPECT_EQ(hobs(DefaultSkuHobGuid).size(), 1u);
  EXPECT_TRUE(hobs(CurrentSkuHobGuid).empty());

  // The fixture's store has already been through end of PEI, so the second case gets a platform
  // and a store of its own.
  host::Platform other;
  ASSERT_EQ(host::runModule(other, testing_support::load("SkuConfigStore")), EFI_SUCCESS);
  SkuConfigStorePpi *s = nullptr;
  void *p = nullptr;
  other.foundation().locatePpi(&SkuConfigStorePpiGuid, 0, nullptr, &p);
  s = static_cast<SkuConfigStorePpi *>(p);
  const uint8_t one = 1;
  ASSERT_EQ(s->AddData(s, DefaultSkuId, &DataA, &one, 1), EFI_SUCCESS);
  // Selecting an unknown id creates that SKU without blocks. A current SKU now exists, unlike in
  // the first half, yet it must still yield no HOB.
  ASSERT_EQ(s->SelectSku(s, 0x12, nullptr, nullptr), EFI_SUCCESS);
  ASSERT_EQ(other.foundation().signalEndOfPei(), EFI_SUCCESS);
  EXPECT_EQ(other.foundation().guidHobs(DefaultSkuHobGuid).size(), 1u);
  EXPECT_TRUE(other.foundation().guidHobs(CurrentSkuHobGuid).empty());
}

TEST_F(Publish, AnEmptiedEntryPointsAtTheNextBlockOrTheEnd) {
  ASSERT_EQ(add(DefaultSkuId, DataA, {1, 2, 3}), EFI_SUCCESS);  // id 1
  ASSERT_EQ(add(DefaultSkuId, DataB, {4, 5}), EFI_SUCCESS);     // id 2
  ASSERT_EQ(add(DefaultSkuId, DataA, {6}), EFI_SUCCESS);        // id 3
  const uint8_t none = 0;
  // Size 0 empties the block but keeps its entry, so the descriptor is still published.
  ASSERT_EQ(store_->UpdateDataById(store_, 1, &none, 0), EFI_SUCCESS);
  ASSERT_EQ(store_->UpdateDataById(store_, 3, &none, 0), EFI_SUCCESS);
  ASSERT_EQ(endOfPei(), EFI_SUCCESS);
  auto d = hobs(DefaultSkuHobGuid);
  ASSERT_EQ(d.size(), 1u);
  SkuHobReader reader;
  ASSERT_EQ(reader.Open(d[0], d[0]->Header.HobLength), EFI_SUCCESS);
  // All three descriptors count, but just the two bytes of id 2: 68 + 108 + 2 = 178. The offsets
  // are then 176, 176 and 178.
  EXPECT_EQ(reader.Header().TotalSize, 68u + 3 * 36 + 2);
  SkuHobEntryView e0{}, e1{}, e2{};
  ASSERT_EQ(reader.GetEntry(0, &e0), EFI_SUCCESS);
  ASSERT_EQ(reader.GetEntry(1, &e1), EFI_SUCCESS);
  ASSERT_EQ(reader.GetEntry(2, &e2), EFI_SUCCESS);
  EXPECT_EQ(e0.Size, 0u);
  EXPECT_EQ(e0.DataOffset, e1.DataOffset);
  EXPECT_EQ(e2.Size, 0u);
  // An empty last block points one past the final byte of the image, and the reader has to accept
  // that.
  EXPECT_EQ(e2.DataOffset, reader.Header().TotalSize);
}

TEST_F(Publish, AnImageTooLargeForAHobIsNotWrittenAndNothingAfterIt) {
  // Either block would fit in a HOB alone. Together they take 0xFFF0 bytes, and the 164 bytes of
  // headers and descriptors push the length past 0xFFF8.
  ASSERT_EQ(add(DefaultSkuId, DataA, Bytes(0x8000, 1)), EFI_SUCCESS);
  ASSERT_EQ(add(DefaultSkuId, DataA, Bytes(0x7FF0, 2)), EFI_SUCCESS);
  ASSERT_EQ(add(0x30, DataA, {3}), EFI_SUCCESS);
  ASSERT_EQ(store_->SelectSku(store_, 0x30, nullptr, nullptr), EFI_SUCCESS);
  // The default image comes first, and its failure ends publication: the one-byte image of SKU
  // 0x30 would fit but is not written.
  EXPECT_EQ(endOfPei(), EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(hobs(DefaultSkuHobGuid).empty());
  EXPECT_TRUE(hobs(CurrentSkuHobGuid).empty());
}

TEST_F(Publish, TheLargestImageThatFitsIsWritten) {
  // 68 + 36 + n + 24 = 0xFFF8
  ASSERT_EQ(add(DefaultSkuId, DataA, Bytes(0xFFF8 - 24 - 68 - 36, 7)), EFI_SUCCESS);
  ASSERT_EQ(endOfPei(), EFI_SUCCESS);
  auto d = hobs(DefaultSkuHobGuid);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0]->Header.HobLength, 0xFFF8u);
}

TEST_F(Publish, AFullHobListMeansOutOfResourcesAndNoImage) {
  ASSERT_EQ(add(DefaultSkuId, DataA, Bytes(0x100, 1)), EFI_SUCCESS);
  Bytes filler(0xFF00, 0);
  // Falling sizes use up the space left by the larger ones. The final size 0 goes on until not
  // even a bare HOB header fits. The filler is named DataB so that the search for the default
  // image cannot find it.
  for (uint16_t size : {0xFF00, 0x1000, 0x100, 0x10, 0x0}) {
    while (foundation().addGuidHob(DataB, filler.data(), size) != nullptr) {
    }
  }
  EXPECT_EQ(endOfPei(), EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(hobs(DefaultSkuHobGuid).empty());
}

}  // namespace

// SKU records: creation, made-up GUIDs, names, duplicate ids and the current SKU.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/store/StoreHeader.h"
#include "tests/support/Store.h"

namespace {

using testing_support::SkuG1;
using testing_support::SkuG2;
using testing_support::StoreTest;

TEST_F(StoreTest, GetSkuInfoCreatesAnUnknownSkuWithAMadeUpGuid) {
  hardware().setTsc(0x8877665544332211ull, 0x100);
  EFI_GUID guid{};
  char name[16];
  std::memset(name, 0x55, sizeof name);
  ASSERT_EQ(store_->GetSkuInfo(store_, 0x30, &guid, name), EFI_SUCCESS);
  EXPECT_EQ(guid.Data1, 0xD765D283u);
  EXPECT_EQ(guid.Data2, 0x8692u);
  EXPECT_EQ(guid.Data3, 1u);  // the number of SKUs before it
  const uint8_t tsc[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  EXPECT_EQ(std::memcmp(guid.Data4, tsc, 8), 0);
  EXPECT_EQ(name[0], 0);
  EXPECT_EQ(name[1], 0x55);
  EXPECT_EQ(headerOf(store_)->SkuCount, 2u);

  EFI_GUID again{};
  ASSERT_EQ(store_->GetSkuInfo(store_, 0x30, &again, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(GuidEqual(guid, again));
  EXPECT_EQ(headerOf(store_)->SkuCount, 2u);
  EXPECT_EQ(skuGuid(0x31).Data3, 2u);
}

TEST_F(StoreTest, NamesAreCutTo15CharactersAndShorterNamesWipeLongerOnes) {
  ASSERT_EQ(store_->DefineSku(store_, 9, nullptr, "ABCDEFGHIJKLMNOPQRST"), EFI_SUCCESS);
  char name[16];
  ASSERT_EQ(store_->GetSkuInfo(store_, 9, nullptr, name), EFI_SUCCESS);
  EXPECT_EQ(std::string(name), "ABCDEFGHIJKLMNO");
  EXPECT_EQ(skus()[1].Name[15], 0);

  ASSERT_EQ(store_->DefineSku(store_, DefaultSkuId, nullptr, "XY"), EFI_SUCCESS);
  EXPECT_EQ(std::memcmp(skus()[0].Name, "XY\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 16), 0);
}

TEST_F(StoreTest, DuplicateSkuIdsAndWhichSkuAnUpdateReaches) {
  ASSERT_EQ(store_->DefineSku(store_, 7, &SkuG1, nullptr), EFI_SUCCESS);
  ASSERT_EQ(store_->DefineSku(store_, 7, &SkuG2, nullptr), EFI_SUCCESS);
  auto list = skuRecords(skus());
  ASSERT_EQ(list.size(), 3u);
  EXPECT_TRUE(GuidEqual(skuGuid(7), SkuG1));  // find by id: the first with id 7
  EXPECT_TRUE(GuidEqual(list[2]->SkuGuid, SkuG2));

  // A third define with G2 and a name updates the first SKU with id 7: both carry G2 after it.
  ASSERT_EQ(store_->DefineSku(store_, 7, &SkuG2, "Seven"), EFI_SUCCESS);
  EXPECT_EQ(skus().size(), 3u);
  EXPECT_TRUE(GuidEqual(list[1]->SkuGuid, SkuG2));
  EXPECT_EQ(std::string(list[1]->Name), "Seven");
  EXPECT_TRUE(GuidEqual(list[2]->SkuGuid, SkuG2));
  EXPECT_EQ(list[2]->Name[0], 0);
}

TEST_F(StoreTest, DefineSkuOfAnExistingIdWithNothingGivenChangesNothing) {
  ASSERT_EQ(store_->DefineSku(store_, 7, &SkuG1, "Seven"), EFI_SUCCESS);
  SkuRecord before = *recordOf(skus()[1]);
  ASSERT_EQ(store_->DefineSku(store_, 7, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(std::memcmp(&before, recordOf(skus()[1]), sizeof before), 0);
  EXPECT_EQ(headerOf(store_)->SkuCount, 2u);
}

TEST_F(StoreTest, SelectSkuCreatesOrPicksTheCurrentSku) {
  ASSERT_EQ(store_->SelectSku(store_, 0x12, nullptr, nullptr), EFI_SUCCESS);
  ASSERT_NE(headerOf(store_)->CurrentSku, nullptr);
  EXPECT_EQ(headerOf(store_)->CurrentSku->SkuId, 0x12u);
  EXPECT_EQ(headerOf(store_)->CurrentSku, recordOf(skus()[1]));
  EXPECT_EQ(headerOf(store_)->CurrentSku->EntryCount, 0u);

  ASSERT_EQ(store_->SelectSku(store_, DefaultSkuId, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(headerOf(store_)->CurrentSku, recordOf(skus()[0]));
  EXPECT_EQ(headerOf(store_)->SkuCount, 2u);

  // An id with a GUID that no SKU of that id has makes a second SKU with the id, and it is current.
  ASSERT_EQ(store_->SelectSku(store_, 0x12, &SkuG1, "Twelve"), EFI_SUCCESS);
  EXPECT_EQ(headerOf(store_)->CurrentSku, recordOf(skus()[2]));
  EXPECT_EQ(std::string(headerOf(store_)->CurrentSku->Name), "Twelve");
}

}  // namespace

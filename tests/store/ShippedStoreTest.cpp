// The store as the shipped volume carries it: every other store test loads it from the test volume,
// so this scenario is what shows the shipped image's own interface table (each of the eleven
// operations reached through it) working, including the operations no board boot calls.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "SkuConfigStorePpi.h"
#include "tests/support/Store.h"

namespace {

using testing_support::Bytes;
using testing_support::DataA;
using testing_support::DataB;
using testing_support::SkuG1;

class ShippedStoreTest : public testing_support::PlatformTest {
 protected:
  void SetUp() override {
    host::LoadResult loaded = host::loadModule(PEI_VOLUME_PATH, "SkuConfigStore");
    ASSERT_TRUE(loaded.module) << loaded.error;
    module_ = *loaded.module;
    ASSERT_EQ(host::runModule(platform(), module_), EFI_SUCCESS);
    store_ = locate<SkuConfigStorePpi>(SkuConfigStorePpiGuid);
    ASSERT_NE(store_, nullptr);
  }

  // GetData into a fresh buffer; the block's bytes, or nothing when it fails.
  Bytes get(const EFI_GUID &data) {
    Bytes buffer(16, 0xEE);
    uint32_t size = static_cast<uint32_t>(buffer.size());
    if (store_->GetData(store_, &data, buffer.data(), &size) != EFI_SUCCESS) {
      return {};
    }
    buffer.resize(size);
    return buffer;
  }

  host::LoadedModule module_;
  SkuConfigStorePpi *store_ = nullptr;
};

TEST_F(ShippedStoreTest, EveryOperationOfTheShippedImageDoesWhatItSays) {
  const Bytes one = {1, 2, 3}, two = {4, 5}, three = {6, 6, 6, 6}, four = {7};
  ASSERT_EQ(store_->DefineSku(store_, 7, &SkuG1, "Seven"), EFI_SUCCESS);
  EFI_GUID guid{};
  char name[16] = {};
  ASSERT_EQ(store_->GetSkuInfo(store_, 7, &guid, name), EFI_SUCCESS);
  EXPECT_TRUE(GuidEqual(guid, SkuG1));
  EXPECT_EQ(std::string(name), "Seven");

  ASSERT_EQ(store_->AddData(store_, 7, &DataA, one.data(), 3), EFI_SUCCESS);                // id 1
  ASSERT_EQ(store_->AddDataBySkuGuid(store_, &SkuG1, &DataA, two.data(), 2), EFI_SUCCESS);  // id 2
  ASSERT_EQ(store_->AddData(store_, 7, &DataB, four.data(), 1), EFI_SUCCESS);               // id 3
  ASSERT_EQ(store_->SelectSku(store_, 7, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(get(DataA), one);

  Bytes buffer(16, 0);
  uint32_t cursor = 1, size = 0;
  ASSERT_EQ(store_->GetNextData(store_, &DataA, &cursor, buffer.data(), &size), EFI_SUCCESS);
  EXPECT_EQ(cursor, 2u);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + size), two);

  ASSERT_EQ(store_->UpdateDataById(store_, 1, three.data(), 4), EFI_SUCCESS);
  EXPECT_EQ(get(DataA), three);
  ASSERT_EQ(store_->SetSkuData(store_, &SkuG1, &DataB, 0, two.data(), 2), EFI_SUCCESS);
  cursor = 0;
  ASSERT_EQ(store_->GetSkuData(store_, &SkuG1, &DataB, &cursor, buffer.data(), &size), EFI_SUCCESS);
  EXPECT_EQ(cursor, 3u);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + size), two);

  ASSERT_EQ(store_->RemoveDataById(store_, 1), EFI_SUCCESS);
  EXPECT_EQ(get(DataA), two);
  EXPECT_EQ(store_->RemoveDataById(store_, 1), EFI_NOT_FOUND);
}

}  // namespace

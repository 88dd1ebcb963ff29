// The store after the PEI Foundation moved the whole heap.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/store/StoreHeader.h"
#include "tests/support/Store.h"
#include "tools/peisim/targets/StorePointers.h"

namespace {

using testing_support::Bytes;
using testing_support::DataA;
using testing_support::DataB;

class StoreMigration : public testing_support::StoreTest, public ::testing::WithParamInterface<int64_t> {
 protected:
  // SKUs, entries and, when asked, a current SKU; one block holds an address inside a module.
  void Populate(bool selectBoard) {
    hookAddress_ = reinterpret_cast<uint32_t>(reinterpret_cast<uintptr_t>(store_->AddData));
    Bytes hook = {'P', 'P', 'C', 'D', 1, 0, 0, 0, 0, 0, 0, 0};
    std::memcpy(&hook[8], &hookAddress_, 4);
    ASSERT_EQ(add(DefaultSkuId, DataA, {0xD1}), EFI_SUCCESS);
    ASSERT_EQ(add(0x30, PcdHookBlockGuid, hook), EFI_SUCCESS);
    ASSERT_EQ(add(0x30, DataA, {0x31, 0x32}), EFI_SUCCESS);
    ASSERT_EQ(store_->DefineSku(store_, 0x40, nullptr, "Empty"), EFI_SUCCESS);
    ASSERT_EQ(add(0x07, DataB, Bytes(40, 0x07)), EFI_SUCCESS);
    if (selectBoard) {
      ASSERT_EQ(store_->SelectSku(store_, 0x30, nullptr, nullptr), EFI_SUCCESS);
    }
    before_ = shape();
    for (const StoreSkuView &sku : skus()) {
      for (const StoreEntryView &e : entries(sku)) {
        blocks_.push_back(blockBytes(e));
      }
    }
  }

  void Move() {
    oldStore_ = store_;
    ASSERT_EQ(foundation().migrate(GetParam()), std::nullopt);
    store_ = locate<SkuConfigStorePpi>(SkuConfigStorePpiGuid);
    ASSERT_EQ(reinterpret_cast<uintptr_t>(store_), reinterpret_cast<uintptr_t>(oldStore_) + GetParam());
  }

  bool InNewHeap(const void *p) { return foundation().heap().contains(reinterpret_cast<uintptr_t>(p)); }

  void ExpectIntactInNewHeap() {
    EXPECT_EQ(shape(), before_);
    EXPECT_EQ(headerOf(store_)->SavedInterface, store_);
    size_t block = 0;
    for (const StoreSkuView &view : skus()) {
      SkuRecord *sku = recordOf(view);
      EXPECT_TRUE(InNewHeap(sku));
      EXPECT_TRUE(InNewHeap(sku->Link.BackLink));
      EXPECT_TRUE(InNewHeap(sku->EntryList.ForwardLink));
      for (ConfigEntry *e : entryRecords(entries(view))) {
        EXPECT_TRUE(InNewHeap(e));
        EXPECT_TRUE(InNewHeap(e->Link.BackLink));
        ASSERT_TRUE(InNewHeap(e->Data));
        auto *d = static_cast<uint8_t *>(e->Data);
        EXPECT_EQ(Bytes(d, d + e->Size), blocks_[block++]);
      }
    }
  }

  uint32_t hookAddress_ = 0;
  testing_support::StoreShape before_;
  std::vector<Bytes> blocks_;
  SkuConfigStorePpi *oldStore_ = nullptr;
};

TEST_P(StoreMigration, TheNextOperationFindsEveryListAndBlockIntact) {
  Populate(true);
  Move();
  Bytes hook;
  ASSERT_EQ(get(PcdHookBlockGuid, &hook), EFI_SUCCESS);
  ExpectIntactInNewHeap();
  ASSERT_TRUE(InNewHeap(headerOf(store_)->CurrentSku));
  EXPECT_EQ(headerOf(store_)->CurrentSku, recordOf(skus()[1]));
  uint32_t address = 0;
  std::memcpy(&address, &hook[8], 4);
  EXPECT_EQ(address, hookAddress_);  // addresses inside blocks are never adjusted

  // The second operation has nothing left to adjust.
  const auto *base = reinterpret_cast<const uint8_t *>(foundation().heap().base());
  Bytes heapBefore(base, base + foundation().heap().used());
  ASSERT_EQ(get(DataA, &hook), EFI_SUCCESS);
  EXPECT_EQ(hook, Bytes({0x31, 0x32}));
  EXPECT_EQ(Bytes(base, base + foundation().heap().used()), heapBefore);
}

TEST_P(StoreMigration, AStoreWithoutACurrentSkuStaysWithoutOne) {
  Populate(false);
  Move();
  ASSERT_EQ(store_->DefineSku(store_, 0x41, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(headerOf(store_)->CurrentSku, nullptr);
  before_.skuCount += 1;
  before_.skus.push_back({0x41, {}});
  ExpectIntactInNewHeap();
}

TEST_P(StoreMigration, ArgumentChecksComeBeforeTheRebaseAndTheOldInterfaceKeepsItsCopy) {
  Populate(true);
  Move();
  uint32_t size = 4;
  EXPECT_EQ(store_->GetData(store_, &DataA, nullptr, &size), EFI_INVALID_PARAMETER);
  EXPECT_EQ(headerOf(store_)->SavedInterface, oldStore_);  // not rebased yet

  // A caller that kept the old address works on the old copy, which still reads as before.
  Bytes buffer(8, 0);
  size = 8;
  ASSERT_EQ(oldStore_->GetData(oldStore_, &DataA, buffer.data(), &size), EFI_SUCCESS);
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(HeaderFromInterface(oldStore_)->SavedInterface, oldStore_);
}

// Pointers the operations only compare (the last walk's passed-over SKU) or follow only to copy
// (a block's data), and those of the entry index beyond its first chunk, all move: the store's
// records are read after the move and every pointer must lie in the new heap.
TEST_P(StoreMigration, EveryPointerTheStoreHoldsLiesInTheNewHeap) {
  Populate(true);
  for (uint32_t i = 0; i < 2 * IndexChunkSlots; ++i) {  // ids beyond the header's chunk
    ASSERT_EQ(add(DefaultSkuId, DataB, {static_cast<uint8_t>(i)}), EFI_SUCCESS);
  }
  uint32_t cursor = 0, size = 1;
  uint8_t byte = 0;
  // SKU 0x30 has no DataB: the walk falls back to the default SKU and notes 0x30 as passed over.
  ASSERT_EQ(store_->GetNextData(store_, &DataB, &cursor, &byte, &size), EFI_SUCCESS);
  ASSERT_EQ(headerOf(store_)->LastWalk.PassedOver, recordOf(skus()[1]));
  ASSERT_NE(headerOf(store_)->Index.Directory, nullptr);
  Move();
  ASSERT_EQ(store_->GetSkuInfo(store_, DefaultSkuId, nullptr, nullptr), EFI_SUCCESS);  // rebases, walks nothing
  const host::Heap &heap = foundation().heap();
  EXPECT_EQ(peisim::pointersOutside(store_, heap.base(), heap.base() + heap.capacity()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(UpAndDown, StoreMigration, ::testing::Values(int64_t{0x100000}, int64_t{-0x100000}));

}  // namespace

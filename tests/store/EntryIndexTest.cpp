// The entry index: every id's entry and SKU, past the header's own chunk, kept right through a heap
// move, a removal and a chunk that could not be allocated.
#include <gtest/gtest.h>

#include "tests/store/StoreHeader.h"
#include "tests/support/Store.h"

namespace {

using testing_support::Bytes;
using testing_support::DataA;
using testing_support::DataB;
using testing_support::SkuG1;

constexpr uint32_t Board = 0x10;
constexpr uint32_t Entries = 3 * IndexChunkSlots + 5;  // ids 1 to 197: the header's chunk and three more

class EntryIndexTest : public testing_support::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    ASSERT_EQ(store_->DefineSku(store_, Board, &SkuG1, "One"), EFI_SUCCESS);
  }
  void fill() {
    for (uint32_t i = 0; i < Entries; ++i) {
      ASSERT_EQ(add(i % 3 == 0 ? DefaultSkuId : Board, i % 2 == 0 ? DataA : DataB, Bytes(4, uint8_t(i))), EFI_SUCCESS);
    }
  }
  // Every linked entry has the slot of its id, naming it and its SKU; no slot names anything else.
  void expectIndexMatchesTheLists() {
    uint32_t indexed = 0;
    for (const StoreSkuView &sku : skus()) {
      for (const StoreEntryView &e : entries(sku)) {
        const IndexSlot &slot = slotOf(e.EntryId);
        EXPECT_EQ(slot.Entry, recordOf(e)) << "id " << e.EntryId;
        EXPECT_EQ(slot.Sku, recordOf(sku)) << "id " << e.EntryId;
        ++indexed;
      }
    }
    EXPECT_EQ(indexed, headerOf(store_)->EntryCount);
  }
  void moveHeap(int64_t distance) {
    ASSERT_EQ(foundation().migrate(distance), std::nullopt);
    store_ = locate<SkuConfigStorePpi>(SkuConfigStorePpiGuid);
    ASSERT_NE(store_, nullptr);
  }
  const IndexSlot &slotOf(uint32_t id) {
    const EntryIndex &index = headerOf(store_)->Index;
    if (id < IndexChunkSlots) {
      return index.FirstChunk[id];
    }
    return index.Directory[id / IndexChunkSlots][id % IndexChunkSlots];
  }
  // Two cursors of one SKU in turn, one per data GUID: the ids each returns, in order.
  std::pair<std::vector<uint32_t>, std::vector<uint32_t>> interleavedWalk() {
    EFI_GUID sku = SkuG1;
    std::vector<uint32_t> a, b;
    uint32_t ca = 0, cb = 0, size = 0;
    uint8_t buffer[16];
    for (bool moreA = true, moreB = true; moreA || moreB;) {
      if (moreA && (moreA = store_->GetSkuData(store_, &sku, &DataA, &ca, buffer, &size) == EFI_SUCCESS)) {
        a.push_back(ca);
      }
      if (moreB && (moreB = store_->GetSkuData(store_, &sku, &DataB, &cb, buffer, &size) == EFI_SUCCESS)) {
        b.push_back(cb);
      }
    }
    return {a, b};
  }
  // What the records say the walk must give.
  std::pair<std::vector<uint32_t>, std::vector<uint32_t>> expectedWalk() {
    std::vector<uint32_t> a, b;
    for (const StoreEntryView &e : entries(skus()[1])) {
      (GuidEqual(e.DataGuid, DataA) ? a : b).push_back(e.EntryId);
    }
    return {a, b};
  }
};

TEST_F(EntryIndexTest, HoldsEveryIdAndMovesWithTheHeap) {
  fill();
  ASSERT_NE(headerOf(store_)->Index.Directory, nullptr);
  EXPECT_EQ(headerOf(store_)->Index.Directory[4], nullptr);  // no id has reached the fifth chunk
  expectIndexMatchesTheLists();
  EXPECT_EQ(interleavedWalk(), expectedWalk());

  for (int64_t distance : {int64_t{0x100000}, int64_t{-0x200000}}) {
    moveHeap(distance);
    const auto walked = interleavedWalk();  // its first call rebases; the records are read after it
    EXPECT_EQ(walked, expectedWalk());
    EXPECT_TRUE(foundation().heap().contains(reinterpret_cast<uintptr_t>(headerOf(store_)->Index.Directory)));
    for (uint32_t chunk = 1; chunk <= 3; ++chunk) {
      EXPECT_TRUE(foundation().heap().contains(reinterpret_cast<uintptr_t>(headerOf(store_)->Index.Directory[chunk])));
    }
    expectIndexMatchesTheLists();
  }
}

TEST_F(EntryIndexTest, ForgetsARemovedEntryAndFindsTheRestById) {
  fill();
  const uint32_t removed = 2 * IndexChunkSlots + 1;
  ASSERT_EQ(store_->RemoveDataById(store_, removed), EFI_SUCCESS);
  EXPECT_EQ(slotOf(removed).Entry, nullptr);
  EXPECT_EQ(store_->RemoveDataById(store_, removed), EFI_NOT_FOUND);
  EXPECT_EQ(store_->UpdateDataById(store_, removed, Bytes(4).data(), 4), EFI_NOT_FOUND);
  EXPECT_EQ(store_->UpdateDataById(store_, 0, Bytes(4).data(), 4), EFI_NOT_FOUND);
  EXPECT_EQ(store_->UpdateDataById(store_, Entries + 1, Bytes(4).data(), 4), EFI_NOT_FOUND);
  const Bytes block(6, 0x5A);
  ASSERT_EQ(store_->UpdateDataById(store_, removed + 1, block.data(), 6), EFI_SUCCESS);
  EXPECT_EQ(Bytes(static_cast<uint8_t *>(slotOf(removed + 1).Entry->Data),
                  static_cast<uint8_t *>(slotOf(removed + 1).Entry->Data) + 6),
            block);
  expectIndexMatchesTheLists();
  EXPECT_EQ(interleavedWalk(), expectedWalk());
}

// A chunk that cannot be allocated fails nothing: its ids are found by walking, with the same result.
TEST_F(EntryIndexTest, AnIdWithoutAChunkIsFoundByWalking) {
  for (uint32_t i = 1; i < IndexChunkSlots; ++i) {
    ASSERT_EQ(add(Board, i % 2 == 0 ? DataA : DataB, Bytes(4, uint8_t(i))), EFI_SUCCESS);
  }
  // The add of id 64 allocates its entry, its copy, then the directory and the chunk: fail the chunk.
  foundation().heap().failAllocation(4);
  ASSERT_EQ(add(Board, DataA, Bytes(4, 64)), EFI_SUCCESS);
  ASSERT_NE(headerOf(store_)->Index.Directory, nullptr);
  EXPECT_EQ(headerOf(store_)->Index.Directory[1], nullptr);
  for (uint32_t i = 65; i < 70; ++i) {
    ASSERT_EQ(add(Board, i % 2 == 0 ? DataA : DataB, Bytes(4, uint8_t(i))), EFI_SUCCESS);
  }
  EXPECT_EQ(interleavedWalk(), expectedWalk());
  ASSERT_EQ(store_->RemoveDataById(store_, 66), EFI_SUCCESS);
  EXPECT_EQ(store_->RemoveDataById(store_, 66), EFI_NOT_FOUND);
  EXPECT_EQ(interleavedWalk(), expectedWalk());
}

}  // namespace

// The lookup index: the first SKU of each id and of each GUID, and each SKU's oldest entry of each
// data GUID, held against the lists after every kind of change: SKUs that share an id or a GUID, a
// GUID that changes, removals, keys that share a home slot, tables that run out of room, a heap move.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <tuple>

#include "store/LookupIndex.h"
#include "tests/store/StoreHeader.h"
#include "tests/support/Store.h"

namespace {

using testing_support::Bytes;
using testing_support::DataA;
using testing_support::DataB;
using testing_support::SkuG1;
using testing_support::SkuG2;

std::string guidKey(const EFI_GUID &g) {
  return std::string(reinterpret_cast<const char *>(&g), sizeof g);
}

// Data GUIDs of their own, one per number.
EFI_GUID kind(uint32_t n) {
  return EFI_GUID{0x6B000000u + n, 0x1234, 0x4567, {0x89, 0xAB, 0, 0, 0, 0, 0, static_cast<uint8_t>(n)}};
}
EFI_GUID skuGuidOf(uint32_t n) {
  return EFI_GUID{0x5C000000u + n, 0x4321, 0x4765, {0x98, 0xBA, 0, 0, 0, 0, 0, static_cast<uint8_t>(n)}};
}

class LookupIndexTest : public testing_support::StoreTest {
 protected:
  const LookupIndex &lookup() { return headerOf(store_)->Lookup; }

  // Linear probing keeps every key at or after its home slot with no free slot in between.
  template <uint32_t Slots>
  static void expectReachable(uint32_t slot, uint32_t home, const std::function<bool(uint32_t)> &used) {
    for (uint32_t s = home; s != slot; s = (s + 1) % Slots) {
      EXPECT_TRUE(used(s)) << "slot " << slot << " (home " << home << ") lies past the free slot " << s;
    }
  }

  // Each id (GUID) of the list: its first SKU in one slot, reachable from its home; no slot for
  // anything else. A table that ran out of room may lack keys, never hold a wrong one.
  void expectSkuTablesMatchTheList() {
    std::map<uint32_t, SkuRecord *> firstById;
    std::map<std::string, SkuRecord *> firstByGuid;
    for (const StoreSkuView &sku : skus()) {
      firstById.emplace(sku.SkuId, recordOf(sku));
      firstByGuid.emplace(guidKey(sku.SkuGuid), recordOf(sku));
    }
    const LookupIndex &l = lookup();
    std::map<uint32_t, SkuRecord *> byId;
    std::map<std::string, SkuRecord *> byGuid;
    for (uint32_t slot = 0; slot < SkuIndexSlots; ++slot) {
      if (SkuRecord *sku = l.SkuById[slot]) {
        EXPECT_TRUE(byId.emplace(sku->SkuId, sku).second) << "id " << sku->SkuId << " twice";
        expectReachable<SkuIndexSlots>(slot, HomeSlot<SkuIndexSlots>(sku->SkuId),
                                       [&](uint32_t s) { return l.SkuById[s] != nullptr; });
      }
      if (SkuRecord *sku = l.SkuByGuid[slot]) {
        EXPECT_TRUE(byGuid.emplace(guidKey(sku->SkuGuid), sku).second) << "a GUID twice";
        expectReachable<SkuIndexSlots>(slot, HomeSlot<SkuIndexSlots>(GuidKey(sku->SkuGuid)),
                                       [&](uint32_t s) { return l.SkuByGuid[s] != nullptr; });
      }
    }
    expectSubset(byId, firstById, (l.Incomplete & SkuIdsIncomplete) != 0);
    expectSubset(byGuid, firstByGuid, (l.Incomplete & SkuGuidsIncomplete) != 0);
  }

  // Each SKU and data GUID with a linked entry: the oldest in one slot, reachable from its home. A
  // slot whose SKU holds no linked entry of its kind keeps a removed one.
  void expectKindsMatchTheLists() {
    using Key = std::tuple<SkuRecord *, std::string>;
    std::map<Key, ConfigEntry *> oldest;
    for (const StoreSkuView &sku : skus()) {
      for (const StoreEntryView &e : entries(sku)) {
        oldest.emplace(Key{recordOf(sku), guidKey(e.DataGuid)}, recordOf(e));
      }
    }
    const LookupIndex &l = lookup();
    std::map<Key, ConfigEntry *> held;
    for (uint32_t slot = 0; slot < KindIndexSlots; ++slot) {
      const KindSlot &k = l.Kinds[slot];
      if (k.Sku == nullptr) {
        EXPECT_EQ(k.First, nullptr) << "slot " << slot;
        continue;
      }
      const Key key{k.Sku, guidKey(k.First->DataGuid)};
      if (EntryLinked(k.First)) {
        EXPECT_TRUE(held.emplace(key, k.First).second) << "a kind twice, slot " << slot;
      } else {
        EXPECT_EQ(oldest.count(key), 0u) << "slot " << slot << " keeps a removed entry of a kind its SKU holds";
      }
      expectReachable<KindIndexSlots>(slot, HomeSlot<KindIndexSlots>(KindKey(k.Sku, k.First->DataGuid)),
                                      [&](uint32_t s) { return l.Kinds[s].Sku != nullptr; });
    }
    expectSubset(held, oldest, (l.Incomplete & KindsIncomplete) != 0);
  }

  template <typename Map>
  static void expectSubset(const Map &held, const Map &expected, bool incomplete) {
    for (const auto &[key, value] : held) {
      auto it = expected.find(key);
      EXPECT_TRUE(it != expected.end() && it->second == value) << "a slot names what the lists do not";
    }
    if (!incomplete) {
      EXPECT_EQ(held.size(), expected.size()) << "a complete table lacks a key";
    }
  }

  void expectIndexMatchesTheLists() {
    expectSkuTablesMatchTheList();
    expectKindsMatchTheLists();
  }

  EFI_STATUS addByGuid(const EFI_GUID &sku, const EFI_GUID &data, const Bytes &block) {
    return store_->AddDataBySkuGuid(store_, &sku, &data, block.data(), static_cast<uint32_t>(block.size()));
  }
  uint32_t entriesOfSku(size_t index) { return skus().at(index).EntryCount; }
  // The id of the entry GetData answers with, through its block's first byte.
  uint8_t firstByteOf(const EFI_GUID &data) {
    Bytes block;
    EXPECT_EQ(get(data, &block), EFI_SUCCESS);
    return block.empty() ? 0 : block[0];
  }
};

// Two SKUs with id 7: find by id gives the first, find by GUID each its own; when the first takes
// the second's GUID, both carry it and find by GUID gives the first.
TEST_F(LookupIndexTest, SkusThatShareAnIdOrAGuidAreFoundFirstFirst) {
  ASSERT_EQ(store_->DefineSku(store_, 7, &SkuG1, "One"), EFI_SUCCESS);
  ASSERT_EQ(store_->DefineSku(store_, 7, &SkuG2, "Two"), EFI_SUCCESS);
  ASSERT_EQ(skus().size(), 3u);
  EXPECT_EQ(skuGuid(7).Data1, SkuG1.Data1);
  ASSERT_EQ(addByGuid(SkuG2, DataA, {2}), EFI_SUCCESS);
  EXPECT_EQ(entriesOfSku(2), 1u);
  ASSERT_EQ(add(7, DataA, {1}), EFI_SUCCESS);
  EXPECT_EQ(entriesOfSku(1), 1u);
  expectIndexMatchesTheLists();

  ASSERT_EQ(store_->DefineSku(store_, 7, &SkuG2, "Both"), EFI_SUCCESS);
  ASSERT_EQ(skus().size(), 3u);
  ASSERT_TRUE(GuidEqual(skus()[1].SkuGuid, SkuG2));
  ASSERT_EQ(addByGuid(SkuG2, DataB, {3}), EFI_SUCCESS);
  EXPECT_EQ(entriesOfSku(1), 2u);  // the first SKU with the GUID, now the first with id 7
  EXPECT_EQ(addByGuid(SkuG1, DataB, {4}), EFI_NOT_FOUND);
  expectIndexMatchesTheLists();
}

TEST_F(LookupIndexTest, ARemovedOldestEntryHandsItsKindToTheNextOfItsKind) {
  ASSERT_EQ(add(DefaultSkuId, DataA, {0xD0}), EFI_SUCCESS);  // id 1
  ASSERT_EQ(add(0x30, DataA, {0xA1}), EFI_SUCCESS);          // id 2
  ASSERT_EQ(add(0x30, DataB, {0xB1}), EFI_SUCCESS);          // id 3
  ASSERT_EQ(add(0x30, DataA, {0xA2}), EFI_SUCCESS);          // id 4
  ASSERT_EQ(store_->SelectSku(store_, 0x30, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(firstByteOf(DataA), 0xA1);
  ASSERT_EQ(store_->RemoveDataById(store_, 2), EFI_SUCCESS);
  EXPECT_EQ(firstByteOf(DataA), 0xA2);
  expectIndexMatchesTheLists();
  ASSERT_EQ(store_->RemoveDataById(store_, 4), EFI_SUCCESS);
  EXPECT_EQ(firstByteOf(DataA), 0xD0);  // the board holds none: the default SKU answers
  expectIndexMatchesTheLists();
  ASSERT_EQ(add(0x30, DataA, {0xA3}), EFI_SUCCESS);
  EXPECT_EQ(firstByteOf(DataA), 0xA3);
  EFI_GUID board = skuGuid(0x30);
  const uint8_t replaced = 0xA4;
  ASSERT_EQ(store_->SetSkuData(store_, &board, &DataA, 0, &replaced, 1), EFI_SUCCESS);
  EXPECT_EQ(firstByteOf(DataA), 0xA4);
  expectIndexMatchesTheLists();
}

// Ids and data GUIDs chosen to share home slots: each is found past the others.
TEST_F(LookupIndexTest, KeysThatShareAHomeSlotAreFoundFurtherOn) {
  std::vector<uint32_t> ids;
  for (uint32_t id = 0x100; ids.size() < 3; ++id) {
    if (HomeSlot<SkuIndexSlots>(id) == HomeSlot<SkuIndexSlots>(0x100)) {
      ids.push_back(id);
    }
  }
  for (uint32_t i = 0; i < ids.size(); ++i) {
    ASSERT_EQ(add(ids[i], DataA, {static_cast<uint8_t>(i)}), EFI_SUCCESS);
    ASSERT_EQ(add(ids[i], DataA, {static_cast<uint8_t>(i)}), EFI_SUCCESS);
  }
  ASSERT_EQ(skus().size(), 4u);
  for (size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(skus()[i].SkuId, ids[i - 1]);
    EXPECT_EQ(entriesOfSku(i), 2u);
  }
  const SkuRecord *board = recordOf(skus()[1]);
  std::vector<EFI_GUID> kinds;
  const uint32_t home = HomeSlot<KindIndexSlots>(KindKey(board, kind(0)));
  for (uint32_t n = 0; kinds.size() < 3; ++n) {
    if (HomeSlot<KindIndexSlots>(KindKey(board, kind(n))) == home) {
      kinds.push_back(kind(n));
    }
  }
  for (uint32_t i = 0; i < kinds.size(); ++i) {
    ASSERT_EQ(add(ids[0], kinds[i], {static_cast<uint8_t>(0x10 + i)}), EFI_SUCCESS);
  }
  ASSERT_EQ(store_->SelectSku(store_, ids[0], nullptr, nullptr), EFI_SUCCESS);
  for (uint32_t i = 0; i < kinds.size(); ++i) {
    EXPECT_EQ(firstByteOf(kinds[i]), 0x10 + i);
  }
  expectIndexMatchesTheLists();
}

// More SKUs than a SKU table holds and more kinds than the kind table holds: the tables say so,
// and every SKU and block is still found, by walking, without a SKU made twice.
TEST_F(LookupIndexTest, TablesThatRunOutOfRoomAnswerByWalking) {
  const uint32_t boards = SkuIndexSlots + 4;
  for (uint32_t n = 0; n < boards; ++n) {
    EFI_GUID g = skuGuidOf(n);
    ASSERT_EQ(store_->DefineSku(store_, 0x1000 + n, &g, nullptr), EFI_SUCCESS);
  }
  for (uint32_t n = 0; n < KindIndexSlots + 4; ++n) {
    ASSERT_EQ(addByGuid(skuGuidOf(n % boards), kind(n), {static_cast<uint8_t>(n)}), EFI_SUCCESS);
  }
  EXPECT_EQ(lookup().Incomplete, SkuIdsIncomplete | SkuGuidsIncomplete | KindsIncomplete);
  const uint32_t skuCount = static_cast<uint32_t>(skus().size());
  for (uint32_t n = 0; n < boards; ++n) {
    EXPECT_EQ(skuGuid(0x1000 + n).Data1, skuGuidOf(n).Data1) << "SKU " << n;
  }
  EXPECT_EQ(skus().size(), skuCount);  // GetSkuInfo found each: none was made up
  for (uint32_t n = 0; n < KindIndexSlots + 4; ++n) {
    ASSERT_EQ(store_->SelectSku(store_, 0x1000 + n % boards, nullptr, nullptr), EFI_SUCCESS);
    EXPECT_EQ(firstByteOf(kind(n)), static_cast<uint8_t>(n)) << "kind " << n;
  }
  expectIndexMatchesTheLists();
}

TEST_F(LookupIndexTest, MovesWithTheHeap) {
  for (uint32_t n = 0; n < 6; ++n) {
    ASSERT_EQ(add(0x10 + n % 3, kind(n % 4), {static_cast<uint8_t>(n)}), EFI_SUCCESS);
  }
  ASSERT_EQ(store_->RemoveDataById(store_, 1), EFI_SUCCESS);
  for (int64_t distance : {int64_t{0x100000}, int64_t{-0x200000}}) {
    ASSERT_EQ(foundation().migrate(distance), std::nullopt);
    store_ = locate<SkuConfigStorePpi>(SkuConfigStorePpiGuid);
    ASSERT_EQ(store_->SelectSku(store_, 0x11, nullptr, nullptr), EFI_SUCCESS);  // rebases
    EXPECT_EQ(firstByteOf(kind(1)), 1);
    expectIndexMatchesTheLists();
  }
}

// A failed allocation indexes nothing: the SKU AddData made first is there, its block is not.
TEST_F(LookupIndexTest, AFailedAddIndexesNothingOfItsEntry) {
  foundation().heap().failAllocation(2);  // the new SKU, then its entry
  EXPECT_EQ(add(0x44, DataA, {1}), EFI_OUT_OF_RESOURCES);
  expectIndexMatchesTheLists();
  EXPECT_EQ(lookup().Incomplete, 0u);
  ASSERT_EQ(store_->SelectSku(store_, 0x44, nullptr, nullptr), EFI_SUCCESS);
  Bytes block;
  EXPECT_EQ(get(DataA, &block), EFI_NOT_FOUND);
}

}  // namespace

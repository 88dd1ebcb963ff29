// Cursor walks (GetNextData, GetSkuData with a cursor) resume where the last call left off. Every
// step is checked against what the records say the answer must be, also when something changes
// between two calls: a removal, an update, an addition, another current SKU, a heap move, or a
// cursor that is not the one the last call returned.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "tests/store/StoreHeader.h"
#include "tests/support/Store.h"

namespace {

using testing_support::Bytes;
using testing_support::DataA;
using testing_support::DataB;
using testing_support::SkuG1;
using testing_support::SkuG2;

constexpr uint32_t Board1 = 0x10;  // GUID SkuG1: blocks A and B
constexpr uint32_t Board2 = 0x20;  // GUID SkuG2: blocks A only
constexpr uint32_t NoEntryHasThisId = 0x7777;

struct Step {
  EFI_STATUS status;
  uint32_t cursor;
  Bytes block;
  bool operator==(const Step &) const = default;
};

std::string describe(const Step &s) {
  std::string text = "status " + std::to_string(s.status) + " cursor " + std::to_string(s.cursor) + " block";
  for (uint8_t b : s.block) {
    text += " " + std::to_string(b);
  }
  return text;
}

class CursorWalk : public testing_support::StoreTest {
 public:
  // Public, for the table of interruptions below.
  using StoreTest::add;
  using StoreTest::entries;
  using StoreTest::store_;

  void SetUp() override {
    StoreTest::SetUp();
    ASSERT_EQ(store_->DefineSku(store_, Board1, &SkuG1, "One"), EFI_SUCCESS);
    ASSERT_EQ(store_->DefineSku(store_, Board2, &SkuG2, "Two"), EFI_SUCCESS);
    // Interleaved, so that every walk passes over entries of the other data GUID.
    for (uint8_t i = 0; i < 6; ++i) {
      ASSERT_EQ(add(DefaultSkuId, i % 2 == 0 ? DataA : DataB, Bytes(4 + i, i)), EFI_SUCCESS);
      ASSERT_EQ(add(Board1, i % 2 == 1 ? DataB : DataA, Bytes(8, 0x10 + i)), EFI_SUCCESS);
      ASSERT_EQ(add(Board2, DataA, Bytes(2 + i, 0x20 + i)), EFI_SUCCESS);
    }
  }

  // What a walk of the SKU must return for the cursor, worked out from the records as they are now.
  Step expected(const StoreSkuView &sku, const EFI_GUID &data, uint32_t cursor) {
    for (const StoreEntryView &e : entries(sku)) {
      if (GuidEqual(e.DataGuid, data) && (cursor == 0 || e.EntryId > cursor)) {
        return {EFI_SUCCESS, e.EntryId, blockBytes(e)};
      }
    }
    return {EFI_NOT_FOUND, cursor, {}};
  }

  StoreSkuView skuWithId(uint32_t id) {
    for (const StoreSkuView &s : skus()) {
      if (s.SkuId == id) {
        return s;
      }
    }
    ADD_FAILURE() << "no SKU " << id;
    return {};
  }
  StoreSkuView skuWithGuid(const EFI_GUID &guid) {
    for (const StoreSkuView &s : skus()) {
      if (GuidEqual(s.SkuGuid, guid)) {
        return s;
      }
    }
    ADD_FAILURE() << "no SKU of the GUID";
    return {};
  }

  // The SKU GetNextData answers from: the current one when it has the block, else the default.
  StoreSkuView chosenSku(const EFI_GUID &data) {
    if (std::optional<StoreSkuView> current = currentSku()) {
      StoreSkuView first = skuWithId(current->SkuId);
      if (expected(first, data, 0).status == EFI_SUCCESS) {
        return first;
      }
    }
    return skuWithId(DefaultSkuId);
  }

  // One call of the walk under test; sku is null for GetNextData.
  Step call(const EFI_GUID *sku, const EFI_GUID &data, uint32_t cursor) {
    Bytes buffer(64, 0xEE);
    uint32_t size = 0xFFFF;
    EFI_STATUS status = sku == nullptr ? store_->GetNextData(store_, &data, &cursor, buffer.data(), &size)
                                       : store_->GetSkuData(store_, sku, &data, &cursor, buffer.data(), &size);
    if (status != EFI_SUCCESS) {
      return {status, cursor, {}};
    }
    buffer.resize(size);
    return {status, cursor, buffer};
  }

  Step expectedFor(const EFI_GUID *sku, const EFI_GUID &data, uint32_t cursor) {
    return expected(sku == nullptr ? chosenSku(data) : skuWithGuid(*sku), data, cursor);
  }

  // Walks to the end from the cursor, checking every step; returns the ids the walk returned.
  std::vector<uint32_t> walkOn(const EFI_GUID *sku, const EFI_GUID &data, uint32_t cursor) {
    std::vector<uint32_t> ids;
    for (int guard = 0; guard < 100; ++guard) {
      // The call first: after a heap move it is the one that brings the records up to date.
      Step got = call(sku, data, cursor);
      Step want = expectedFor(sku, data, cursor);
      EXPECT_EQ(got, want) << "from cursor " << cursor << ": got " << describe(got) << ", want " << describe(want);
      if (got.status != EFI_SUCCESS || got != want) {
        return ids;
      }
      ids.push_back(got.cursor);
      cursor = got.cursor;
    }
    ADD_FAILURE() << "the walk does not end";
    return ids;
  }

  std::vector<uint32_t> idsWith(const StoreSkuView &sku, const EFI_GUID &data) {
    std::vector<uint32_t> ids;
    for (const StoreEntryView &e : entries(sku)) {
      if (GuidEqual(e.DataGuid, data)) {
        ids.push_back(e.EntryId);
      }
    }
    return ids;
  }

  // The id of the matching entry after the given one in the SKU's list, or 0.
  uint32_t idAfter(const StoreSkuView &sku, const EFI_GUID &data, uint32_t id) {
    return expected(sku, data, id).status == EFI_SUCCESS ? expected(sku, data, id).cursor : 0;
  }

  void moveHeap(int64_t distance) {
    ASSERT_EQ(foundation().migrate(distance), std::nullopt);
    store_ = locate<SkuConfigStorePpi>(SkuConfigStorePpiGuid);
    ASSERT_NE(store_, nullptr);
  }
};

struct WalkKind {
  const char *name;
  std::optional<uint32_t> select;  // current SKU for GetNextData
  const EFI_GUID *sku;             // GetSkuData's SKU; null: GetNextData
  const EFI_GUID *data;
};

void PrintTo(const WalkKind &w, std::ostream *out) {
  *out << w.name;
}

const WalkKind Walks[] = {
    {"GetNextDataBeforeAnySelect", std::nullopt, nullptr, &DataA},
    {"GetNextDataOfTheCurrentSku", Board1, nullptr, &DataA},
    {"GetNextDataFallingBackToTheDefault", Board2, nullptr, &DataB},
    {"GetSkuData", std::nullopt, &SkuG1, &DataB},
    {"GetSkuDataOfTheDefault", std::nullopt, &DefaultSkuGuid, &DataA},
};

TEST_F(CursorWalk, EveryWalkReturnsEveryMatchingEntryInListOrder) {
  for (const WalkKind &w : Walks) {
    SCOPED_TRACE(w.name);
    if (w.select) {
      ASSERT_EQ(store_->SelectSku(store_, *w.select, nullptr, nullptr), EFI_SUCCESS);
    }
    const StoreSkuView walked = w.sku == nullptr ? chosenSku(*w.data) : skuWithGuid(*w.sku);
    EXPECT_EQ(walkOn(w.sku, *w.data, 0), idsWith(walked, *w.data));
    // A walk that has ended stays ended, and a second walk from 0 returns the same entries.
    EXPECT_EQ(call(w.sku, *w.data, idsWith(walked, *w.data).back()).status, EFI_NOT_FOUND);
    EXPECT_EQ(walkOn(w.sku, *w.data, 0), idsWith(walked, *w.data));
  }
}

// What happens between the second and the third call of a walk; it returns the cursor to go on
// with (normally the one the second call returned).
struct Interruption {
  const char *name;
  std::function<uint32_t(CursorWalk &, const WalkKind &, uint32_t returned)> apply;
};

void PrintTo(const Interruption &i, std::ostream *out) {
  *out << i.name;
}

class CursorWalkInterrupted : public CursorWalk,
                              public ::testing::WithParamInterface<std::tuple<WalkKind, Interruption>> {};

TEST_P(CursorWalkInterrupted, GivesWhatTheRecordsSayAtEveryStep) {
  const auto &[w, interruption] = GetParam();
  if (w.select) {
    ASSERT_EQ(store_->SelectSku(store_, *w.select, nullptr, nullptr), EFI_SUCCESS);
  }
  Step first = call(w.sku, *w.data, 0);
  ASSERT_EQ(first, expectedFor(w.sku, *w.data, 0));
  Step second = call(w.sku, *w.data, first.cursor);
  ASSERT_EQ(second, expectedFor(w.sku, *w.data, first.cursor));
  uint32_t cursor = interruption.apply(*this, w, second.cursor);
  walkOn(w.sku, *w.data, cursor);
}

const Interruption Interruptions[] = {
    {"Nothing", [](CursorWalk &, const WalkKind &, uint32_t returned) { return returned; }},
    {"TheReturnedEntryRemoved",
     [](CursorWalk &t, const WalkKind &, uint32_t returned) {
       EXPECT_EQ(t.store_->RemoveDataById(t.store_, returned), EFI_SUCCESS);
       return returned;
     }},
    {"TheNextEntryRemoved",
     [](CursorWalk &t, const WalkKind &w, uint32_t returned) {
       const StoreSkuView sku = w.sku == nullptr ? t.chosenSku(*w.data) : t.skuWithGuid(*w.sku);
       EXPECT_EQ(t.store_->RemoveDataById(t.store_, t.idAfter(sku, *w.data, returned)), EFI_SUCCESS);
       return returned;
     }},
    {"TheReturnedEntryUpdatedToALargerCopy",
     [](CursorWalk &t, const WalkKind &, uint32_t returned) {
       Bytes larger(30, 0x5A);
       EXPECT_EQ(t.store_->UpdateDataById(t.store_, returned, larger.data(), 30), EFI_SUCCESS);
       return returned;
     }},
    {"TheNextEntryUpdatedInPlace",
     [](CursorWalk &t, const WalkKind &w, uint32_t returned) {
       const StoreSkuView sku = w.sku == nullptr ? t.chosenSku(*w.data) : t.skuWithGuid(*w.sku);
       Bytes smaller(1, 0xA5);
       EXPECT_EQ(t.store_->UpdateDataById(t.store_, t.idAfter(sku, *w.data, returned), smaller.data(), 1), EFI_SUCCESS);
       return returned;
     }},
    {"AMatchingBlockAddedToEverySku",
     [](CursorWalk &t, const WalkKind &w, uint32_t returned) {
       // For the fallback walk this gives the current SKU the block: the walk moves over to it.
       for (uint32_t sku : {DefaultSkuId, Board1, Board2}) {
         EXPECT_EQ(t.add(sku, *w.data, Bytes(3, static_cast<uint8_t>(sku))), EFI_SUCCESS);
       }
       return returned;
     }},
    {"AnotherSkuSelected",
     [](CursorWalk &t, const WalkKind &, uint32_t returned) {
       EXPECT_EQ(t.store_->SelectSku(t.store_, Board1, nullptr, nullptr), EFI_SUCCESS);
       return returned;
     }},
    {"TheHeapMovedUp",
     [](CursorWalk &t, const WalkKind &, uint32_t returned) {
       t.moveHeap(0x100000);
       return returned;
     }},
    {"TheHeapMovedDownAfterARemoval",
     [](CursorWalk &t, const WalkKind &, uint32_t returned) {
       EXPECT_EQ(t.store_->RemoveDataById(t.store_, returned), EFI_SUCCESS);
       t.moveHeap(-0x100000);
       return returned;
     }},
    {"AWalkOfAnotherSkuInBetweenWhoseEntryBecomesTheCursor",
     [](CursorWalk &t, const WalkKind &, uint32_t) {
       Step other = t.call(&SkuG2, DataA, 0);
       EXPECT_EQ(other.status, EFI_SUCCESS);
       return other.cursor;
     }},
    {"ACursorNamingNoEntry", [](CursorWalk &, const WalkKind &, uint32_t) { return NoEntryHasThisId; }},
    {"ACursorNamingAnEntryOfAnotherSku",
     [](CursorWalk &t, const WalkKind &, uint32_t) { return t.entries(t.skuWithId(Board2)).front().EntryId; }},
    {"ACursorFromAnEarlierStep",
     [](CursorWalk &t, const WalkKind &w, uint32_t) {
       const StoreSkuView sku = w.sku == nullptr ? t.chosenSku(*w.data) : t.skuWithGuid(*w.sku);
       return t.idsWith(sku, *w.data).front();
     }},
    {"ACursorOfAnotherDataGuidsEntry",
     [](CursorWalk &t, const WalkKind &w, uint32_t returned) {
       const StoreSkuView sku = w.sku == nullptr ? t.chosenSku(*w.data) : t.skuWithGuid(*w.sku);
       for (const StoreEntryView &e : t.entries(sku)) {
         if (!GuidEqual(e.DataGuid, *w.data) && e.EntryId > returned) {
           return e.EntryId;
         }
       }
       return returned;
     }},
};

INSTANTIATE_TEST_SUITE_P(Cases, CursorWalkInterrupted,
                         ::testing::Combine(::testing::ValuesIn(Walks), ::testing::ValuesIn(Interruptions)),
                         [](const auto &i) {
                           return std::string(std::get<0>(i.param).name) + "_" + std::get<1>(i.param).name;
                         });

TEST_F(CursorWalk, TheLastWalkMovesWithTheHeapAndIsForgottenWithItsEntry) {
  ASSERT_EQ(store_->SelectSku(store_, Board1, nullptr, nullptr), EFI_SUCCESS);
  Step first = call(nullptr, DataA, 0);
  ASSERT_EQ(first.status, EFI_SUCCESS);
  ConfigEntry *returned = headerOf(store_)->LastWalk.Entry;
  ASSERT_NE(returned, nullptr);
  EXPECT_EQ(returned->EntryId, first.cursor);
  EXPECT_EQ(headerOf(store_)->LastWalk.Sku, recordOf(skuWithId(Board1)));

  moveHeap(0x100000);
  Bytes unused;
  get(DataA, &unused);  // any operation through the moved interface rebases
  EXPECT_TRUE(foundation().heap().contains(reinterpret_cast<uintptr_t>(headerOf(store_)->LastWalk.Entry)));
  EXPECT_EQ(headerOf(store_)->LastWalk.Entry->EntryId, first.cursor);
  EXPECT_EQ(headerOf(store_)->LastWalk.Sku, recordOf(skuWithId(Board1)));

  ASSERT_EQ(store_->RemoveDataById(store_, first.cursor), EFI_SUCCESS);
  EXPECT_EQ(headerOf(store_)->LastWalk.Entry, nullptr);
}

}  // namespace

// Configuration entries through the interface, as providers, the selector and consumers call it.
#include <gtest/gtest.h>

#include "tests/store/StoreHeader.h"
#include "tests/support/Store.h"

namespace {

using testing_support::Bytes;
using testing_support::DataA;
using testing_support::DataB;
using testing_support::SkuG1;
using testing_support::StoreTest;

// Drives adding, reading, walking, updating and removing entries through the store's interface,
// and checks both what the calls return and the records behind them. The default SKU comes first
// in the SKU list and the others follow in order of creation, so the first SKU a test creates is
// skus()[1]. Adding to an unknown SKU id creates that SKU. Entry ids count up across the whole
// store, not per SKU, which is why tests can predict them from the order of their adds.
const Bytes kOne = {1, 1, 1, 1};
const Bytes kTwo = {2, 2, 2, 2, 2, 2};
// The three blocks differ in length (4, 6 and 3 bytes) as well as in content, so an answer from
// the wrong SKU cannot pass for the right one.
const Bytes kDefault = {0xD, 0xD, 0xD};

TEST_F(StoreTest, ReadsFallBackToTheDefaultSkuBeforeAndAfterSelection) {
  ASSERT_EQ(add(DefaultSkuId, DataA, kDefault), EFI_SUCCESS);
  ASSERT_EQ(add(0x30, DataA, kOne), EFI_SUCCESS);
  ASSERT_EQ(add(DefaultSkuId, DataB, kTwo), EFI_SUCCESS);
  Bytes got;
  ASSERT_EQ(get(DataA, &got), EFI_SUCCESS);
  EXPECT_EQ(got, kDefault);  // nothing selected yet: the default SKU answers

  // Selecting changes the answer for DataA only. The fallback is decided for each data GUID, so
  // DataB still comes from the default SKU.
  ASSERT_EQ(store_->SelectSku(store_, 0x30, nullptr, nullptr), EFI_SUCCESS);
  ASSERT_EQ(get(DataA, &got), EFI_SUCCESS);
  EXPECT_EQ(got, kOne);
  ASSERT_EQ(get(DataB, &got), EFI_SUCCESS);  // the board has none: the default's
  EXPECT_EQ(got, kTwo);
  EXPECT_EQ(get(PcdHookBlockGuid, &got), EFI_NOT_FOUND);
}

TEST_F(StoreTest, GetDataReportsTheSizeWhenTheRoomIsTooSmallAndDoesNotFallBack) {
  const Bytes hook(12, 0x5C);
  ASSERT_EQ(add(DefaultSkuId, DataA, Bytes(4, 0xD)), EFI_SUCCESS);
  ASSERT_EQ(add(0x30, DataA, hook), EFI_SUCCESS);
  ASSERT_EQ(store_->SelectSku(store_, 0x30, nullptr, nullptr), EFI_SUCCESS);
  Bytes buffer(16, 0xEE);
  // On input the size is the room in the buffer, on output the size of the block. With no room the
  // call reports 12 and leaves the buffer alone.
  uint32_t size = 0;
  EXPECT_EQ(store_->GetData(store_, &DataA, buffer.data(), &size), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 12u);
  EXPECT_EQ(buffer, Bytes(16, 0xEE));
  // One byte short of the 12 needed. The default SKU's 4-byte block would fit here, so a fallback
  // would show up as a success.
  size = 11;
  EXPECT_EQ(store_->GetData(store_, &DataA, buffer.data(), &size), EFI_BUFFER_TOO_SMALL);
  size = 12;
  EXPECT_EQ(store_->GetData(store_, &DataA, buffer.data(), &size), EFI_SUCCESS);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 12), hook);
  // The byte after the block keeps its fill value: exactly 12 bytes were written, although the
  // buffer holds 16.
  EXPECT_EQ(buffer[12], 0xEE);
  EXPECT_EQ(store_->GetData(store_, nullptr, buffer.data(), &size), EFI_INVALID_PARAMETER);
  EXPECT_EQ(store_->GetData(store_, &DataA, nullptr, &size), EFI_INVALID_PARAMETER);
  EXPECT_EQ(store_->GetData(store_, &DataA, buffer.data(), nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(StoreTest, CursorWalkVisitsEveryMatchOnceAndThenStops) {
  ASSERT_EQ(add(0x30, DataA, kOne), EFI_SUCCESS);
  ASSERT_EQ(add(0x30, DataB, kDefault), EFI_SUCCESS);
  ASSERT_EQ(add(0x30, DataA, kTwo), EFI_SUCCESS);
  ASSERT_EQ(store_->SelectSku(store_, 0x30, nullptr, nullptr), EFI_SUCCESS);
  auto board = entries(skus()[1]);
  ASSERT_EQ(board.size(), 3u);
  EXPECT_EQ(board[0].EntryId, 1u);  // ids start at 1
  EXPECT_EQ(board[2].EntryId, 3u);

  Bytes buffer(16, 0);
  uint32_t cursor = 0, size = 0;
  ASSERT_EQ(store_->GetNextData(store_, &DataA, &cursor, buffer.data(), &size), EFI_SUCCESS);
  EXPECT_EQ(cursor, 1u);
  EXPECT_EQ(size, 4u);
  ASSERT_EQ(store_->GetNextData(store_, &DataA, &cursor, buffer.data(), &size), EFI_SUCCESS);
  EXPECT_EQ(cursor, 3u);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 6), kTwo);
  size = 77;
  EXPECT_EQ(store_->GetNextData(store_, &DataA, &cursor, buffer.data(), &size), EFI_NOT_FOUND);
  EXPECT_EQ(cursor, 3u);
  EXPECT_EQ(size, 77u);
  // Without a cursor the walk always gives the oldest match.
  ASSERT_EQ(store_->GetNextData(store_, &DataA, nullptr, buffer.data(), &size), EFI_SUCCESS);
  EXPECT_EQ(size, 4u);
}

TEST_F(StoreTest, GetNextDataStaysInsideTheChosenSku) {
  ASSERT_EQ(add(DefaultSkuId, DataA, kDefault), EFI_SUCCESS);
  ASSERT_EQ(add(0x30, DataA, kOne), EFI_SUCCESS);
  ASSERT_EQ(store_->SelectSku(store_, 0x30, nullptr, nullptr), EFI_SUCCESS);
  Bytes buffer(16, 0);
  uint32_t cursor = 0, size = 0;
  ASSERT_EQ(store_->GetNextData(store_, &DataA, &cursor, buffer.data(), &size), EFI_SUCCESS);
  // The default SKU's entry took id 1, so the board's first entry has id 2.
  EXPECT_EQ(cursor, 2u);
  // The board has the block, so it stays the chosen SKU even when its matches are used up.
  EXPECT_EQ(store_->GetNextData(store_, &DataA, &cursor, buffer.data(), &size), EFI_NOT_FOUND);
}

TEST_F(StoreTest, GetSkuDataReadsOneSkuWithoutFallback) {
  ASSERT_EQ(add(DefaultSkuId, DataA, kDefault), EFI_SUCCESS);
  ASSERT_EQ(store_->DefineSku(store_, 5, &SkuG1, nullptr), EFI_SUCCESS);
  Bytes buffer(16, 0);
  uint32_t size = 0;
  // SKU 5 exists but has no entries. The default SKU does hold DataA, yet it is not asked.
  EXPECT_EQ(store_->GetSkuData(store_, &SkuG1, &DataA, nullptr, buffer.data(), &size), EFI_NOT_FOUND);
  ASSERT_EQ(store_->GetSkuData(store_, &DefaultSkuGuid, &DataA, nullptr, buffer.data(), &size), EFI_SUCCESS);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(store_->GetSkuData(store_, nullptr, &DataA, nullptr, buffer.data(), &size), EFI_INVALID_PARAMETER);
  // DataB stands here in the place of a SKU GUID, one that no SKU has.
  EXPECT_EQ(store_->GetSkuData(store_, &DataB, &DataA, nullptr, buffer.data(), &size), EFI_NOT_FOUND);
}

TEST_F(StoreTest, AddingChecksItsArgumentsAfterAddDataHasCreatedTheSku) {
  EXPECT_EQ(store_->AddData(store_, 0x44, &DataA, nullptr, 4), EFI_INVALID_PARAMETER);
  EXPECT_EQ(headerOf(store_)->SkuCount, 2u);
  EXPECT_EQ(skus()[1].SkuId, 0x44u);
  EXPECT_EQ(store_->AddData(store_, 0x44, nullptr, kOne.data(), 4), EFI_INVALID_PARAMETER);
  EXPECT_EQ(store_->AddData(store_, 0x44, &DataA, kOne.data(), 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(headerOf(store_)->EntryCount, 0u);
  EXPECT_EQ(headerOf(store_)->NextEntryId, 1u);

  EXPECT_EQ(store_->AddDataBySkuGuid(store_, &SkuG1, &DataA, kOne.data(), 4), EFI_NOT_FOUND);
  ASSERT_EQ(store_->AddDataBySkuGuid(store_, nullptr, &DataA, kOne.data(), 4), EFI_SUCCESS);
  auto defaults = entries(skus()[0]);
  ASSERT_EQ(defaults.size(), 1u);
  EXPECT_EQ(recordOf(defaults[0])->Signature, SkuStoreSignature);
  EXPECT_EQ(defaults[0].Size, 4u);
  EXPECT_NE(defaults[0].Data, kOne.data());  // the store keeps its own copy
  EXPECT_TRUE(foundation().heap().contains(reinterpret_cast<uintptr_t>(defaults[0].Data)));
  EXPECT_EQ(skus()[0].EntryCount, 1u);
  EXPECT_EQ(headerOf(store_)->EntryCount, 1u);
}

TEST_F(StoreTest, UpdatesShrinkInPlaceAndGrowIntoANewCopy) {
  ASSERT_EQ(add(0x30, DataA, Bytes(8, 0xAA)), EFI_SUCCESS);
  ConfigEntry *entry = recordOf(entries(skus()[1])[0]);
  void *original = entry->Data;
  const Bytes small = {1, 2, 3};
  ASSERT_EQ(store_->UpdateDataById(store_, entry->EntryId, small.data(), 3), EFI_SUCCESS);
  EXPECT_EQ(entry->Data, original);
  EXPECT_EQ(entry->Size, 3u);
  const Bytes grown = {9, 8, 7, 6, 5};
  ASSERT_EQ(store_->UpdateDataById(store_, entry->EntryId, grown.data(), 5), EFI_SUCCESS);
  EXPECT_NE(entry->Data, original);  // larger than the current size: a new copy, though the old had room
  EXPECT_EQ(Bytes(static_cast<uint8_t *>(entry->Data), static_cast<uint8_t *>(entry->Data) + 5), grown);

  ASSERT_EQ(store_->UpdateDataById(store_, entry->EntryId, grown.data(), 0), EFI_SUCCESS);
  ASSERT_EQ(store_->SelectSku(store_, 0x30, nullptr, nullptr), EFI_SUCCESS);
  Bytes got{0x77};
  ASSERT_EQ(get(DataA, &got), EFI_SUCCESS);
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(store_->UpdateDataById(store_, entry->EntryId, nullptr, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(store_->UpdateDataById(store_, 99, grown.data(), 1), EFI_NOT_FOUND);
}

TEST_F(StoreTest, ByIdOperationsReachEntriesBehindEmptySkusAndRemovalIsFinal) {
  ASSERT_EQ(store_->DefineSku(store_, 1, nullptr, nullptr), EFI_SUCCESS);
  ASSERT_EQ(store_->DefineSku(store_, 2, nullptr, nullptr), EFI_SUCCESS);
  ASSERT_EQ(add(3, DataA, kOne), EFI_SUCCESS);
  ASSERT_EQ(add(3, DataB, kTwo), EFI_SUCCESS);
  ASSERT_EQ(store_->UpdateDataById(store_, 2, kDefault.data(), 3), EFI_SUCCESS);
  EXPECT_EQ(entries(skus()[3])[1].Size, 3u);

  ASSERT_EQ(store_->RemoveDataById(store_, 1), EFI_SUCCESS);
  EXPECT_EQ(store_->RemoveDataById(store_, 1), EFI_NOT_FOUND);
  EXPECT_EQ(headerOf(store_)->EntryCount, 1u);
  EXPECT_EQ(skus()[3].EntryCount, 1u);
  EXPECT_EQ(headerOf(store_)->NextEntryId, 3u);
  ASSERT_EQ(add(3, DataA, kOne), EFI_SUCCESS);
  auto left = entries(skus()[3]);
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].EntryId, 2u);
  EXPECT_EQ(left[1].EntryId, 3u);  // ids are never reused
}

TEST_F(StoreTest, SetSkuDataReplacesTheOldestMatchOrTheNamedEntry) {
  EFI_GUID board{};
  ASSERT_EQ(add(0x30, DataA, kOne), EFI_SUCCESS);  // id 1
  ASSERT_EQ(add(0x30, DataB, kOne), EFI_SUCCESS);  // id 2
  ASSERT_EQ(add(0x30, DataA, kOne), EFI_SUCCESS);  // id 3
  board = skuGuid(0x30);
  auto list = entryRecords(entries(skus()[1]));
  const Bytes x = {0x11, 0x11, 0x11, 0x11};
  ASSERT_EQ(store_->SetSkuData(store_, &board, &DataA, 0, x.data(), 4), EFI_SUCCESS);
  EXPECT_EQ(*static_cast<uint8_t *>(list[0]->Data), 0x11);
  EXPECT_EQ(*static_cast<uint8_t *>(list[2]->Data), 1);
  ASSERT_EQ(store_->SetSkuData(store_, &board, &DataA, 3, x.data(), 2), EFI_SUCCESS);
  EXPECT_EQ(list[2]->Size, 2u);
  EXPECT_EQ(store_->SetSkuData(store_, &board, &DataA, 2, x.data(), 4), EFI_NOT_FOUND);  // id 2 is DataB
  EXPECT_EQ(store_->SetSkuData(store_, &SkuG1, &DataA, 0, x.data(), 4), EFI_NOT_FOUND);
  EXPECT_EQ(store_->SetSkuData(store_, &board, &DataA, 0, nullptr, 4), EFI_INVALID_PARAMETER);
}

}  // namespace

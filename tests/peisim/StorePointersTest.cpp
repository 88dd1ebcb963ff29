// After a move every pointer the store holds lies in the new heap: the check's findings on a real
// store whose heap moved with no operation since (every pointer of it still the old copy's), and on
// real boots with the old heap sealed, where a pointer left behind would fault. Which pointers the
// walk visits and follows is the record reader's, tested with it (tests/include).
#include "tools/peisim/targets/StorePointers.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "Guids.h"
#include "StoreRecordReader.h"
#include "tests/peisim/PeisimRun.h"
#include "tests/support/Harness.h"

namespace {

using namespace peisim_run;

class StorePointers : public testing_support::PlatformTest {};

uintptr_t addressOf(const void *p) {
  return reinterpret_cast<uintptr_t>(p);
}

// Each pointer is named with where it points; a link outside the heap is not followed, so the walk
// ends at the list's head.
TEST_F(StorePointers, EveryPointerLeftBehindIsNamedWithWhereItPoints) {
  ASSERT_EQ(run("SkuConfigStore"), EFI_SUCCESS);
  auto *store = locate<SkuConfigStorePpi>(SkuConfigStorePpiGuid);
  const uint8_t block[] = {1, 2, 3, 4};
  const EFI_GUID data = MakeGuid("0a0a0a0a-0000-4000-8000-00000000000a");
  ASSERT_EQ(store->AddData(store, 0x30, &data, block, sizeof block), EFI_SUCCESS);
  ASSERT_EQ(store->SelectSku(store, 0x30, nullptr, nullptr), EFI_SUCCESS);
  // Where each pointer pointed before the move, as the record reader walks them.
  const host::Heap &heap = foundation().heap();
  StoreRecordReader before;
  ASSERT_EQ(before.OpenHeader(StoreMemory::InPlace(heap.base(), heap.capacity()), store), EFI_SUCCESS);
  std::map<StorePointerField, uintptr_t> was;
  before.ForEachPointer([&](const StorePointer &p) { was.emplace(p.Field, p.Value); });

  ASSERT_EQ(foundation().migrate(0x100000), std::nullopt);
  store = locate<SkuConfigStorePpi>(SkuConfigStorePpiGuid);
  const std::string heapText =
      fmt::format("outside the moved heap {:#x}-{:#x}", heap.base(), heap.base() + heap.capacity() - 1);
  auto finding = [&](const std::string &field, uintptr_t at) {
    return fmt::format("the store's {} points at {:#x}, {}", field, at, heapText);
  };
  // The lookup index: both SKUs under their ids and their GUIDs, the board's one kind with its
  // entry, in the slots their keys gave them.
  const uintptr_t defaultSku = was[StorePointerField::SkuListForward] - offsetof(SkuRecord, Link);
  const uintptr_t board = was[StorePointerField::CurrentSku], entry = was[StorePointerField::IndexSlotEntry];
  std::vector<std::string> lookup;
  std::vector<uintptr_t> lookupValues;
  before.ForEachPointer([&](const StorePointer &p) {
    const std::map<StorePointerField, const char *> names = {
        {StorePointerField::LookupSkuById, "lookup SkuById[{}]"},
        {StorePointerField::LookupSkuByGuid, "lookup SkuByGuid[{}]"},
        {StorePointerField::LookupKindSku, "lookup Kinds[{}].Sku"},
        {StorePointerField::LookupKindFirst, "lookup Kinds[{}].First"}};
    if (auto name = names.find(p.Field); name != names.end()) {
      lookup.push_back(finding(fmt::format(fmt::runtime(name->second), p.Owner), p.Value));
      lookupValues.push_back(p.Value);
    }
  });
  std::vector<std::string> expected = {
      finding("SavedInterface", addressOf(store) - 0x100000),
      finding("CurrentSku", was[StorePointerField::CurrentSku]),
      finding("index slot of entry 1.Entry", was[StorePointerField::IndexSlotEntry]),
      finding("index slot of entry 1.Sku", was[StorePointerField::CurrentSku]),
  };
  expected.insert(expected.end(), lookup.begin(), lookup.end());
  expected.push_back(finding("SkuList.BackLink", was[StorePointerField::SkuListBack]));
  expected.push_back(finding("SkuList.ForwardLink", was[StorePointerField::SkuListForward]));
  ASSERT_EQ(lookupValues.size(), 6u);
  std::sort(lookupValues.begin(), lookupValues.begin() + 2);
  std::sort(lookupValues.begin() + 2, lookupValues.begin() + 4);
  EXPECT_EQ(lookupValues, (std::vector<uintptr_t>{defaultSku, board, defaultSku, board, board, entry}));
  EXPECT_EQ(peisim::pointersOutside(store, heap.base(), heap.base() + heap.capacity()), expected);
  // The store's next operation brings them all into the new heap.
  ASSERT_EQ(store->GetSkuInfo(store, DefaultSkuId, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(peisim::pointersOutside(store, heap.base(), heap.base() + heap.capacity()), std::vector<std::string>{});
}

// A range that does not hold the store's header: nothing is read, and the finding says why.
TEST_F(StorePointers, AHeaderOutsideTheRangeIsSaidSo) {
  ASSERT_EQ(run("SkuConfigStore"), EFI_SUCCESS);
  auto *store = locate<SkuConfigStorePpi>(SkuConfigStorePpiGuid);
  const host::Heap &heap = foundation().heap();
  const std::vector<std::string> found =
      peisim::pointersOutside(store, addressOf(store) + 4, heap.base() + heap.capacity());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_TRUE(found[0].starts_with("the store's header at 0x")) << found[0];
  EXPECT_TRUE(found[0].ends_with(" cannot be read: the store's header does not lie inside the memory")) << found[0];
}

// Every board, the heap moved up and down after each kind of module, the old copy sealed: a
// pointer the store did not move either faults (reported, status 1) or is found by the check.
TEST(StorePointersTest, EveryBoardBootsCleanWithTheOldHeapSealed) {
  for (const char *move :
       {"--migrate 0x100000 --migrate-after SkuConfigStore", "--migrate 0x100000 --migrate-direction down",
        "--migrate 0x200000 --migrate-after HarrowfieldChipsetHooks",
        "--migrate 0x100000 --migrate-direction down --migrate-after QuillhavenLinkTables --platform-info after"}) {
    Outcome o = peisim_run::peisim(std::string("check ") + move + " --seal-old-heap");
    EXPECT_EQ(o.exit, 0) << move << "\n" << o.out << o.err;
  }
}

}  // namespace

// After a move every pointer the store holds lies in the new heap: the check on records laid out by
// hand, and on real boots with the old heap sealed, where a pointer left behind would fault.
#include "tools/peisim/StorePointers.h"

#include <fmt/format.h>

#include <cstring>
#include <functional>

#include "tests/peisim/PeisimRun.h"

namespace {

using namespace peisim_run;

// A store of one SKU holding one entry, laid out in a heap of its own.
struct SmallStore {
  alignas(8) uint8_t heap[4096] = {};
  SkuStoreHeader &header = *reinterpret_cast<SkuStoreHeader *>(heap);
  SkuRecord &sku = *reinterpret_cast<SkuRecord *>(heap + 1024);
  ConfigEntry &entry = *reinterpret_cast<ConfigEntry *>(heap + 1152);
  uint8_t *data = heap + 1280;

  SmallStore() {
    header.SavedInterface = &header.Interface;
    header.PpiDescriptor.Ppi = &header.Interface;
    header.SkuList = {&sku.Link, &sku.Link};
    sku.Link = {&header.SkuList, &header.SkuList};
    sku.SkuId = 0x30;
    sku.EntryList = {&entry.Link, &entry.Link};
    entry.Link = {&sku.EntryList, &sku.EntryList};
    entry.EntryId = 7;
    entry.Data = data;
    header.CurrentSku = &sku;
    header.LastWalk = {&entry, &sku, &sku, 8};
    header.Index.FirstChunk[7] = {&entry, &sku};
  }
  uintptr_t low() const { return reinterpret_cast<uintptr_t>(heap); }
  uintptr_t high() const { return low() + sizeof heap; }
};

constexpr uintptr_t kOld = 0x1000;  // where a pointer the rebase skipped still points

struct StalePointer {
  const char *name;
  std::function<void(SmallStore &)> leave;
  std::string field;
};

// gtest prints a parameter byte by byte otherwise, padding and unused string bytes included.
void PrintTo(const StalePointer &c, std::ostream *out) {
  *out << c.name;
}

class StorePointers : public ::testing::TestWithParam<StalePointer> {};

TEST(StorePointersTest, AStoreWhollyInTheHeapHasNoFinding) {
  SmallStore s;
  EXPECT_EQ(::peisim::pointersOutside(s.header, s.low(), s.high()), std::vector<std::string>{});
}

TEST_P(StorePointers, APointerLeftBehindIsNamed) {
  SmallStore s;
  GetParam().leave(s);
  EXPECT_EQ(::peisim::pointersOutside(s.header, s.low(), s.high()),
            std::vector<std::string>{fmt::format("the store's {} points at 0x1000, outside the moved heap {:#x}-{:#x}",
                                                 GetParam().field, s.low(), s.high() - 1)});
}

template <typename T>
T *old() {
  return reinterpret_cast<T *>(kOld);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, StorePointers,
    ::testing::Values(
        StalePointer{"PassedOver", [](SmallStore &s) { s.header.LastWalk.PassedOver = old<SkuRecord>(); },
                     "LastWalk.PassedOver"},
        StalePointer{"LastWalkEntry", [](SmallStore &s) { s.header.LastWalk.Entry = old<ConfigEntry>(); },
                     "LastWalk.Entry"},
        StalePointer{"CurrentSku", [](SmallStore &s) { s.header.CurrentSku = old<SkuRecord>(); }, "CurrentSku"},
        StalePointer{"EntryData", [](SmallStore &s) { s.entry.Data = old<void>(); }, "entry 7.Data"},
        StalePointer{"IndexSlot", [](SmallStore &s) { s.header.Index.FirstChunk[7].Sku = old<SkuRecord>(); },
                     "index slot of entry 7.Sku"},
        StalePointer{"IndexDirectory", [](SmallStore &s) { s.header.Index.Directory = old<IndexSlot *>(); },
                     "index directory"},
        // Not followed: the walk stops at the stale link, so nothing is read from the old heap.
        StalePointer{"SkuLink", [](SmallStore &s) { s.sku.Link.ForwardLink = old<ListEntry>(); },
                     "SKU 0x30.Link.ForwardLink"},
        StalePointer{"EntryBackLink", [](SmallStore &s) { s.entry.Link.BackLink = old<ListEntry>(); },
                     "entry 7.Link.BackLink"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(StorePointersTest, AnIndexChunkLeftBehindIsNamed) {
  SmallStore s;
  auto **directory = reinterpret_cast<IndexSlot **>(s.heap + 2048);
  s.header.Index.Directory = directory;
  directory[3] = old<IndexSlot>();
  EXPECT_EQ(::peisim::pointersOutside(s.header, s.low(), s.high()),
            std::vector<std::string>{fmt::format("the store's index directory[3] points at 0x1000, outside the moved "
                                                 "heap {:#x}-{:#x}",
                                                 s.low(), s.high() - 1)});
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

// The store's record reader on records laid out by hand in a buffer that stands for the heap at
// another address (as a debugger sees it), with an inaccessible page on each side: a good store read
// field by field, every damage refused with its reason and where it lies, and never a byte read
// outside what it was given. Then the pointer walk a check after a heap move relies on.
#include "StoreRecordReader.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "Guids.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Records hold addresses from here on, while the test reads the same bytes wherever mmap put them.
// A reader that followed a record's pointer without translating it would leave its buffer.
constexpr uintptr_t kBase = 0x70000000;  // where the records' pointers say the heap is
constexpr uint32_t kHeapSize = 0x2000;   // a multiple of the page size
// Each region must end before the next begins. SKU slots of 0x40 leave room for four, entry slots
// of 0x40 for eight and block slots of 0x20 for sixteen; the tests use two, three and three.
constexpr uint32_t kHeader = 0x000, kSkus = 0x900, kEntries = 0xA00, kBlocks = 0xC00, kDirectory = 0xE00;
static_assert(kHeader + sizeof(SkuStoreHeader) <= kSkus);
constexpr uint32_t kSkuStep = 0x40, kEntryStep = 0x40, kBlockStep = 0x20;
constexpr EFI_GUID kDataA = MakeGuid("0a0a0a0a-0000-4000-8000-00000000000a");
constexpr EFI_GUID kDataB = MakeGuid("0b0b0b0b-0000-4000-8000-00000000000b");
constexpr EFI_GUID kBoardGuid = MakeGuid("00000030-3030-4030-8030-303030303030");

// The heap's bytes, with an inaccessible page before and after: a read outside them faults.
class GuardedHeap {
 public:
  // The mapping is the heap plus one page on each side. With 4096-byte pages that is 0x4000 bytes,
  // of which 0x1000 to 0x2FFF stay readable. mprotect works on whole pages from a page boundary,
  // which is why the heap size must be a multiple of the page size.
  GuardedHeap() {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    auto *p = static_cast<uint8_t *>(
        mmap(nullptr, kHeapSize + 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    // The mapping is tested first, so the protection calls never see a failed address. Without
    // both guard pages a stray read could go unnoticed, so the run stops instead of going on.
    if (p == MAP_FAILED || mprotect(p, page_, PROT_NONE) != 0 || mprotect(p + page_ + kHeapSize, page_, PROT_NONE)) {
      abort();
    }
    mapping_ = p;
    bytes = p + page_;
  }
  ~GuardedHeap() { munmap(mapping_, kHeapSize + 2 * page_); }
  // The object owns the mapping; a copy would unmap the same pages a second time.
  GuardedHeap(const GuardedHeap &) = delete;
  GuardedHeap &operator=(const GuardedHeap &) = delete;

  uint8_t *bytes = nullptr;

 private:
  // Start of the whole mapping, the front guard page included, as munmap needs it; bytes lies one
  // page further on.
  uint8_t *mapping_ = nullptr;
  size_t page_ = 0;
};

// Gives an address as the records state it, for storing in a record or comparing. It must not be
// dereferenced here: at() is the way to the same offset in this process.
template <typename T>
T *target(uint32_t offset) {
  return reinterpret_cast<T *>(kBase + offset);
}

uint32_t skuAt(int i) {
  return kSkus + kSkuStep * i;
}
uint32_t entryAt(int i) {
  return kEntries + kEntryStep * i;
}
uint32_t blockAt(int i) {
  return kBlocks + kBlockStep * i;
}

// The default SKU with entries 1 (DataA, 4 bytes) and 3 (DataB, 6 bytes), then SKU 0x30
// "Harrowfield" with entry 2 (DataA, 3 bytes), the current one. Entry i lies at entryAt(i - 1).
struct HandLaidStore {
  GuardedHeap heap;

  template <typename T>
  T &at(uint32_t offset) {
    return *reinterpret_cast<T *>(heap.bytes + offset);
  }
  SkuStoreHeader &header() { return at<SkuStoreHeader>(kHeader); }
  SkuRecord &sku(int i) { return at<SkuRecord>(skuAt(i)); }
  // Entries are named by id, which starts at 1, while slots start at 0: entry(3) lies at
  // entryAt(2), 0xA80.
  ConfigEntry &entry(int id) { return at<ConfigEntry>(entryAt(id - 1)); }
  // Callers know the store by its interface, which sits inside the header, so the reader has to
  // step back by the field's offset to reach the header's start.
  static uintptr_t interface() { return kBase + kHeader + offsetof(SkuStoreHeader, Interface); }
  StoreMemory memory() const { return {kBase, kHeapSize, heap.bytes}; }

  HandLaidStore() {
    // Bytes that nothing sets hold 0xAF and not zero, so a record read from the wrong place fails
    // its signature check instead of passing for an empty one. The header is then cleared, which
    // leaves its index and lookup pointers null.
    std::memset(heap.bytes, 0xAF, kHeapSize);
    SkuStoreHeader &h = header();
    std::memset(&h, 0, sizeof h);
    h.Signature = SkuStoreSignature;
    h.Version = SkuStoreVersion;
    h.SkuCount = 2;
    h.EntryCount = 3;
    // Must be above every id in use. The ids are 1 to 3, so 4 is the lowest value the reader
    // accepts.
    h.NextEntryId = 4;
    h.CurrentSku = target<SkuRecord>(skuAt(1));
    // The header keeps the address of its own interface. While this equals the address it is
    // opened by, the store counts as rebased; the tests for a moved heap change just this field.
    h.SavedInterface = target<SkuConfigStorePpi>(kHeader + offsetof(SkuStoreHeader, Interface));
    h.PpiDescriptor.Ppi = h.SavedInterface;
    makeSku(0, DefaultSkuId, DefaultSkuGuid, "DEFAULT", {1, 3});
    makeSku(1, 0x30, kBoardGuid, "Harrowfield", {2});
    makeEntry(1, kDataA, {0x11, 0x12, 0x13, 0x14});
    makeEntry(2, kDataA, {0x21, 0x22, 0x23});
    makeEntry(3, kDataB, {0x31, 0x32, 0x33, 0x34, 0x35, 0x36});
    // Linking comes last, because makeSku and makeEntry assign whole records and would clear link
    // pairs set earlier. The + 8 and + 16 are the offsets of a record's own link pair and of a
    // SKU's entry list head.
    link(kHeader + offsetof(SkuStoreHeader, SkuList), {skuAt(0) + 8, skuAt(1) + 8});
    link(skuAt(0) + 16, {entryAt(0) + 8, entryAt(2) + 8});
    link(skuAt(1) + 16, {entryAt(1) + 8});
  }

  // Just the number of entries is used here, for the record's count; which entries the list holds
  // is settled by link(). Both have to agree for a good store.
  void makeSku(int i, uint32_t id, const EFI_GUID &guid, const char *name, std::vector<uint32_t> entries) {
    SkuRecord &s = sku(i);
    s = SkuRecord{SkuStoreSignature, SkuStoreVersion, {}, {}, id, guid, {}, static_cast<uint32_t>(entries.size())};
    // strncpy fills the rest of the field with zeros, and writes no closing zero when the name
    // takes all of it.
    std::strncpy(s.Name, name, SkuNameSize);
  }
  void makeEntry(uint32_t id, const EFI_GUID &data, const Bytes &block) {
    // Block i has a slot of 0x20 bytes, so a longer block would run into the next one.
    std::memcpy(heap.bytes + blockAt(id - 1), block.data(), block.size());
    entry(id) = ConfigEntry{SkuStoreSignature,
                            SkuStoreVersion,
                            {},
                            id,
                            data,
                            target<void>(blockAt(id - 1)),
                            static_cast<uint32_t>(block.size())};
  }
  // A circular list from the head's link pair through the members' link pairs (offsets).
  void link(uint32_t head, const std::vector<uint32_t> &members) {
    // For the head H and members A and B the ring is H, A, B. H points forward to A and back to B,
    // and B points forward to H. With no members the head points at itself both ways, which is the
    // empty list.
    std::vector<uint32_t> all = {head};
    all.insert(all.end(), members.begin(), members.end());
    for (size_t i = 0; i < all.size(); ++i) {
      // The size is added before 1 is taken off, so the index does not wrap below zero for the
      // head.
      at<ListEntry>(all[i]) = {target<ListEntry>(all[(i + 1) % all.size()]),
                               target<ListEntry>(all[(i + all.size() - 1) % all.size()])};
    }
  }
};

struct Read {
  // Runs parallel to skus: entries[i] are those of skus[i].
  std::vector<StoreSkuView> skus;
  std::vector<std::vector<StoreEntryView>> entries;
};

Read readAll(StoreRecordReader &r) {
  Read out;
  EXPECT_EQ(r.ForEachSku([&](const StoreSkuView &s) {
    out.skus.push_back(s);
    // The new list is added before the inner walk, whose callback appends to the last one. The
    // inner walk runs while the outer is under way, so the reader must let the two nest.
    out.entries.emplace_back();
    EXPECT_EQ(r.ForEachEntry(s, [&](const StoreEntryView &e) { out.entries.back().push_back(e); }), EFI_SUCCESS);
  }),
            EFI_SUCCESS);
  return out;
}

TEST(StoreRecordReader, ReadsAGoodStoreFieldByField) {
  HandLaidStore s;
  StoreRecordReader r;
  ASSERT_EQ(r.Open(s.memory(), HandLaidStore::interface()), EFI_SUCCESS) << StoreRecordFaultText(r.Fault());
  EXPECT_TRUE(r.Valid());
  EXPECT_EQ(r.SkuCount(), 2u);
  // The store's total is the sum of the two SKU counts, 2 + 1.
  EXPECT_EQ(r.EntryCount(), 3u);
  EXPECT_EQ(r.NextEntryId(), 4u);
  EXPECT_TRUE(r.Rebased());
  const Read got = readAll(r);
  ASSERT_EQ(got.skus.size(), 2u);
  const StoreSkuView &d = got.skus[0], &b = got.skus[1];
  EXPECT_EQ(d.Index, 0u);
  EXPECT_EQ(d.Address, kBase + skuAt(0));
  EXPECT_EQ(d.SkuId, DefaultSkuId);
  EXPECT_TRUE(GuidEqual(d.SkuGuid, DefaultSkuGuid));
  // The length is passed along because the name is not sure to end with a zero; the next test
  // fills all 16 bytes.
  EXPECT_EQ(std::string(d.Name, d.NameLength), "DEFAULT");
  EXPECT_EQ(d.EntryCount, 2u);
  EXPECT_FALSE(d.Current);
  EXPECT_EQ(b.Index, 1u);
  EXPECT_EQ(b.Address, kBase + skuAt(1));
  EXPECT_EQ(b.SkuId, 0x30u);
  EXPECT_TRUE(GuidEqual(b.SkuGuid, kBoardGuid));
  EXPECT_EQ(std::string(b.Name, b.NameLength), "Harrowfield");
  EXPECT_TRUE(b.Current);

  ASSERT_EQ(got.entries[0].size(), 2u);
  ASSERT_EQ(got.entries[1].size(), 1u);
  // Ids rise within one SKU but need not be consecutive: the first SKU holds 1 and 3, and 2
  // belongs to the other. The index counts places in the SKU's own list, so entry 3 has index 1.
  const StoreEntryView &e1 = got.entries[0][0], &e3 = got.entries[0][1], &e2 = got.entries[1][0];
  EXPECT_EQ(e1.Index, 0u);
  EXPECT_EQ(e1.Address, kBase + entryAt(0));
  EXPECT_EQ(e1.EntryId, 1u);
  EXPECT_TRUE(GuidEqual(e1.DataGuid, kDataA));
  EXPECT_EQ(Bytes(e1.Data, e1.Data + e1.Size), (Bytes{0x11, 0x12, 0x13, 0x14}));
  EXPECT_EQ(e1.Data, s.heap.bytes + blockAt(0));  // in this address space, not the records'
  EXPECT_EQ(e3.Index, 1u);
  EXPECT_EQ(e3.EntryId, 3u);
  EXPECT_TRUE(GuidEqual(e3.DataGuid, kDataB));
  EXPECT_EQ(Bytes(e3.Data, e3.Data + e3.Size), (Bytes{0x31, 0x32, 0x33, 0x34, 0x35, 0x36}));
  EXPECT_EQ(e2.EntryId, 2u);
  EXPECT_EQ(Bytes(e2.Data, e2.Data + e2.Size), (Bytes{0x21, 0x22, 0x23}));

  StoreSkuView current;
  ASSERT_EQ(r.CurrentSku(&current), EFI_SUCCESS);
  EXPECT_EQ(current.Address, b.Address);
  EXPECT_EQ(current.Index, 1u);
}

TEST(StoreRecordReader, AnEmptyBlockAndAFullNameAreHandedOutAsTheyLie) {
  HandLaidStore s;
  // The record keeps its block address; with size 0 the reader still hands out a null pointer, so
  // Data must not be used before looking at Size.
  s.entry(3).Size = 0;
  std::memcpy(s.sku(1).Name, "SixteenCharacter", SkuNameSize);  // no zero among the 16 bytes
  // Null here is a valid state, a store with no SKU selected. Open accepts it and CurrentSku
  // answers not found, whereas an address not in the list is a fault.
  s.header().CurrentSku = nullptr;
  StoreRecordReader r;
  ASSERT_EQ(r.Open(s.memory(), HandLaidStore::interface()), EFI_SUCCESS) << StoreRecordFaultText(r.Fault());
  const Read got = readAll(r);
  EXPECT_EQ(got.entries[0][1].Size, 0u);
  EXPECT_EQ(got.entries[0][1].Data, nullptr);
  EXPECT_EQ(std::string(got.skus[1].Name, got.skus[1].NameLength), "SixteenCharacter");
  EXPECT_FALSE(got.skus[1].Current);
  StoreSkuView current;
  EXPECT_EQ(r.CurrentSku(&current), EFI_NOT_FOUND);
}

// While the heap's move waits for the store's next operation the counts are right and the lists
// are the old copy's: the header can be read, the lists are refused.
TEST(StoreRecordReader, ANotRebasedStoreGivesItsCountsButNotItsLists) {
  HandLaidStore s;
  // Stands for the address the interface had before the move; any value other than the present one
  // gives the same answer.
  s.header().SavedInterface = reinterpret_cast<SkuConfigStorePpi *>(0x1000);
  StoreRecordReader r;
  ASSERT_EQ(r.OpenHeader(s.memory(), HandLaidStore::interface()), EFI_SUCCESS);
  EXPECT_FALSE(r.Rebased());
  EXPECT_EQ(r.SkuCount(), 2u);
  EXPECT_EQ(r.NextEntryId(), 4u);
  EXPECT_EQ(r.Open(s.memory(), HandLaidStore::interface()), EFI_INVALID_PARAMETER);
  EXPECT_EQ(r.Fault(), StoreRecordFault::NotRebased);
  // The counts stay readable after this refusal, as they lie in the header itself and need no
  // pointer to be followed.
  EXPECT_EQ(r.SkuCount(), 2u);
  StoreSkuView sku;
  EXPECT_EQ(r.NextSku(nullptr, &sku), EFI_NOT_FOUND);
}

struct Damage {
  const char *name;
  std::function<void(HandLaidStore &)> damage;
  StoreRecordFault fault;
  // For most cases this is the field that held the bad value, not the start of its record; a bad
  // signature or version is placed at the record's start.
  uint32_t at;  // the offset of FaultAddress from kBase
  // Places in the walk, not ids: entry 3 is the second of the first SKU, so damage to it is
  // expected at SKU 0, entry 1. Faults that belong to no SKU or entry keep the default.
  uint32_t sku = StoreNoIndex, entry = StoreNoIndex;
  // Takes the laid-out store, since the bytes' address is not known until the case runs. Null
  // means the store's own memory.
  StoreMemory (*memory)(const HandLaidStore &) = nullptr;  // another memory than the store's
  uintptr_t interface = HandLaidStore::interface();
};

// gtest prints a parameter byte by byte otherwise.
void PrintTo(const Damage &d, std::ostream *out) {
  *out << d.name;
}

constexpr uint32_t kSkuList = kHeader + offsetof(SkuStoreHeader, SkuList);
// A record begins with two 4-byte fields, so its link pair starts at 8. Where a case adds 4 more
// it means the back link, which follows a 4-byte forward link; these offsets hold for 32-bit
// pointers.
constexpr uint32_t kLink = 8, kEntryList = 16;  // a member's link pair, a SKU's entry list head
constexpr uint32_t kFar = kHeapSize + 0x100;    // beyond the heap

// Each case breaks one rule and leaves those checked earlier intact, so the order of the reader's
// checks decides which fault is expected. For example, entry 3 lies at block offset 0xC40; a size
// of 0x2000 - 0xC40 + 1 = 0x13C1 ends one byte past the heap, and the fault is placed at the
// entry's data pointer.
std::vector<Damage> damages() {
  using F = StoreRecordFault;
  const uint32_t sku1 = skuAt(1), e2 = entryAt(1), e3 = entryAt(2);
  return {
      {"NoBytes", [](HandLaidStore &) {}, F::NoMemory, 0, StoreNoIndex, StoreNoIndex,
       [](const HandLaidStore &) {
         return StoreMemory{kBase, 0, nullptr};
       }},
      {"HeaderPastTheEnd", [](HandLaidStore &) {}, F::HeaderOutside, kHeapSize - 0x10, StoreNoIndex, StoreNoIndex,
       nullptr, kBase + kHeapSize - 0x10 + offsetof(SkuStoreHeader, Interface)},
      {"HeaderBeforeTheStart", [](HandLaidStore &) {}, F::HeaderOutside, 0, StoreNoIndex, StoreNoIndex,
       [](const HandLaidStore &s) {
         // Address and bytes both move up by 4, so they still match each other; the header at
         // kBase now begins 4 bytes before the memory given. Its interface lies inside, so the
         // reader must check the header's start and not just the address it was handed.
         return StoreMemory{kBase + 4, kHeapSize - 4, s.heap.bytes + 4};
       }},
      {"HeaderSignature", [](HandLaidStore &s) { s.header().Signature = 0x4B534D; }, F::HeaderBadSignature, kHeader},
      {"HeaderVersion", [](HandLaidStore &s) { s.header().Version = 2; }, F::HeaderBadSignature, kHeader},
      {"NotRebased", [](HandLaidStore &s) { s.header().SavedInterface = target<SkuConfigStorePpi>(kFar); },
       F::NotRebased, kHeader + offsetof(SkuStoreHeader, SavedInterface)},
      {"SkuListLeavesTheHeap", [](HandLaidStore &s) { s.header().SkuList.ForwardLink = target<ListEntry>(kFar); },
       F::SkuOutside, kSkuList, 0},
      {"SkuRecordRunsPastTheEnd",
       [](HandLaidStore &s) { s.sku(0).Link.ForwardLink = target<ListEntry>(kHeapSize - 0x20 + kLink); }, F::SkuOutside,
       skuAt(0) + kLink, 1},
      {"SkuSignature", [](HandLaidStore &s) { s.sku(1).Signature = 0; }, F::SkuBadSignature, sku1, 1},
      {"SkuVersion", [](HandLaidStore &s) { s.sku(1).Version = 0; }, F::SkuBadSignature, sku1, 1},
      {"SkuBackLink", [](HandLaidStore &s) { s.sku(1).Link.BackLink = target<ListEntry>(kSkuList); }, F::SkuLinkBroken,
       sku1 + kLink + 4, 1},
      {"SkuHeadBackLink", [](HandLaidStore &s) { s.header().SkuList.BackLink = target<ListEntry>(skuAt(0) + kLink); },
       F::SkuLinkBroken, kSkuList + 4, 2},
      // A cycle that never comes back to the head: the count ends it, and where the count does not,
      // the back links do.
      {"SkuCycle", [](HandLaidStore &s) { s.sku(1).Link.ForwardLink = target<ListEntry>(skuAt(0) + kLink); },
       F::SkuCountMismatch, kHeader + offsetof(SkuStoreHeader, SkuCount), 2},
      {"SkuCycleUncounted",
       [](HandLaidStore &s) {
         // The third step comes back to SKU 0. Its back link still names the list head and not SKU
         // 1, and the walk ends there although a count of 100 would let it go on.
         s.sku(1).Link.ForwardLink = target<ListEntry>(skuAt(0) + kLink);
         s.header().SkuCount = 100;
       },
       F::SkuLinkBroken, skuAt(0) + kLink + 4, 2},
      {"MoreSkusThanCounted", [](HandLaidStore &s) { s.header().SkuCount = 1; }, F::SkuCountMismatch,
       kHeader + offsetof(SkuStoreHeader, SkuCount), 1},
      {"FewerSkusThanCounted", [](HandLaidStore &s) { s.header().SkuCount = 0xFFFFFFFF; }, F::SkuCountMismatch,
       kHeader + offsetof(SkuStoreHeader, SkuCount), 2},
      {"FirstSkuNotTheDefault", [](HandLaidStore &s) { s.sku(0).SkuId = 0x31; }, F::NoDefaultSku,
       skuAt(0) + offsetof(SkuRecord, SkuId), 0},
      {"NoSkuAtAll",
       [](HandLaidStore &s) {
         // The head then points at itself and the count is 0, so list and count agree, and the
         // missing default SKU is the one thing left to refuse.
         s.link(kSkuList, {});
         s.header().SkuCount = 0;
       },
       F::NoDefaultSku, kSkuList},
      {"EntryListLeavesTheHeap", [](HandLaidStore &s) { s.sku(1).EntryList.ForwardLink = target<ListEntry>(kFar); },
       F::EntryOutside, sku1 + kEntryList, 1, 0},
      {"EntrySignature", [](HandLaidStore &s) { s.entry(3).Signature = 0x44554B54; }, F::EntryBadSignature, e3, 0, 1},
      {"EntryVersion", [](HandLaidStore &s) { s.entry(2).Version = 7; }, F::EntryBadSignature, e2, 1, 0},
      {"EntryBackLink", [](HandLaidStore &s) { s.entry(3).Link.BackLink = target<ListEntry>(skuAt(0) + kEntryList); },
       F::EntryLinkBroken, e3 + kLink + 4, 0, 1},
      {"EntryLinkedIntoAnotherSku",
       [](HandLaidStore &s) { s.entry(1).Link.ForwardLink = target<ListEntry>(entryAt(1) + kLink); },
       F::EntryLinkBroken, e2 + kLink + 4, 0, 1},
      {"MoreEntriesThanCounted", [](HandLaidStore &s) { s.sku(0).EntryCount = 1; }, F::EntryCountMismatch,
       skuAt(0) + offsetof(SkuRecord, EntryCount), 0, 1},
      {"FewerEntriesThanCounted", [](HandLaidStore &s) { s.sku(1).EntryCount = 2; }, F::EntryCountMismatch,
       sku1 + offsetof(SkuRecord, EntryCount), 1, 1},
      {"IdsNotRising", [](HandLaidStore &s) { s.entry(3).EntryId = 1; }, F::EntryIdOutOfOrder,
       e3 + offsetof(ConfigEntry, EntryId), 0, 1},
      {"IdZero", [](HandLaidStore &s) { s.entry(1).EntryId = 0; }, F::EntryIdOutOfOrder,
       entryAt(0) + offsetof(ConfigEntry, EntryId), 0, 0},
      {"IdNotYetHandedOut", [](HandLaidStore &s) { s.header().NextEntryId = 3; }, F::EntryIdOutOfOrder,
       e3 + offsetof(ConfigEntry, EntryId), 0, 1},
      {"BlockOutside", [](HandLaidStore &s) { s.entry(2).Data = target<void>(kFar); }, F::BlockOutside,
       e2 + offsetof(ConfigEntry, Data), 1, 0},
      {"BlockRunsPastTheEnd", [](HandLaidStore &s) { s.entry(3).Size = kHeapSize - blockAt(2) + 1; }, F::BlockOutside,
       e3 + offsetof(ConfigEntry, Data), 0, 1},
      {"BlockOfNoAddress", [](HandLaidStore &s) { s.entry(1).Data = nullptr; }, F::BlockOutside,
       entryAt(0) + offsetof(ConfigEntry, Data), 0, 0},
      {"FewerEntriesInAllThanCounted", [](HandLaidStore &s) { s.header().EntryCount = 4; }, F::EntryTotalMismatch,
       kHeader + offsetof(SkuStoreHeader, EntryCount)},
      {"MoreEntriesInAllThanCounted", [](HandLaidStore &s) { s.header().EntryCount = 2; }, F::EntryTotalMismatch,
       kHeader + offsetof(SkuStoreHeader, EntryCount), 1, 0},
      {"CurrentSkuNotInTheList", [](HandLaidStore &s) { s.header().CurrentSku = target<SkuRecord>(skuAt(2)); },
       F::CurrentSkuNotListed, kHeader + offsetof(SkuStoreHeader, CurrentSku)},
  };
}

class StoreRecordDamage : public ::testing::TestWithParam<Damage> {};

TEST_P(StoreRecordDamage, IsRefusedWithItsReasonAndWhereItLies) {
  HandLaidStore s;
  const Damage &d = GetParam();
  d.damage(s);
  StoreRecordReader r;
  // The memory is taken after the damage is done and with the same store, so a case's own function
  // can point into its heap.
  const StoreMemory memory = d.memory != nullptr ? d.memory(s) : s.memory();
  EXPECT_EQ(r.Open(memory, d.interface), EFI_INVALID_PARAMETER);
  EXPECT_EQ(r.Fault(), d.fault) << StoreRecordFaultText(r.Fault());
  EXPECT_EQ(r.FaultAddress(), kBase + d.at) << std::hex << r.FaultAddress();
  EXPECT_EQ(r.FaultSku(), d.sku);
  EXPECT_EQ(r.FaultEntry(), d.entry);
  EXPECT_FALSE(r.Valid());
  StoreSkuView sku{};
  EXPECT_EQ(r.NextSku(nullptr, &sku), EFI_NOT_FOUND);
  EXPECT_EQ(r.CurrentSku(&sku), EFI_NOT_FOUND);
  // Walking a refused store is not an error: it calls back for nothing and reports success.
  // Callers therefore have to look at Open's status or Valid, as this status does not tell an
  // empty walk from a refused store.
  EXPECT_EQ(r.ForEachSku([](const StoreSkuView &) { ADD_FAILURE() << "a SKU of a refused store"; }), EFI_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Records, StoreRecordDamage, ::testing::ValuesIn(damages()),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(StoreRecordReader, EveryFaultHasItsOwnText) {
  std::vector<std::string> seen;
  // Runs from 0 to the last fault, so the enum must have no gaps, and a fault added after
  // CurrentSkuNotListed is not covered until this bound is moved.
  for (uint32_t f = 0; f <= static_cast<uint32_t>(StoreRecordFault::CurrentSkuNotListed); ++f) {
    const std::string text = StoreRecordFaultText(static_cast<StoreRecordFault>(f));
    EXPECT_NE(text, "unknown fault") << f;
    EXPECT_EQ(std::count(seen.begin(), seen.end(), text), 0) << text;
    seen.push_back(text);
  }
}

// The records change after Open (the firmware runs on): a walk meets the damage and stops there.
TEST(StoreRecordReader, AWalkAfterOpenStopsAtDamageFoundOnTheWay) {
  HandLaidStore s;
  StoreRecordReader r;
  ASSERT_EQ(r.Open(s.memory(), HandLaidStore::interface()), EFI_SUCCESS);
  // The walk hands out both SKUs and then arrives at the second one again. Two have been counted
  // by then, so the count check ends it, and both ids have already reached the callback when the
  // failure is returned.
  s.sku(1).Link.ForwardLink = target<ListEntry>(skuAt(1) + kLink);  // a member that points at itself
  std::vector<uint32_t> ids;
  EXPECT_EQ(r.ForEachSku([&](const StoreSkuView &v) { ids.push_back(v.SkuId); }), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ids, (std::vector<uint32_t>{DefaultSkuId, 0x30}));
  EXPECT_EQ(r.Fault(), StoreRecordFault::SkuCountMismatch);
  // The reader does not keep its earlier verdict: damage met on a walk closes it as a failed Open
  // does, so it must be opened again before further use.
  EXPECT_FALSE(r.Valid());
}

// Every pointer the store holds, named and placed, for a check that each lies in the new heap.
struct Visited {
  StorePointerField field;
  // What this number means depends on the field: a SKU id for a SKU's pointers, an entry id for an
  // entry's, a slot number for index and lookup slots, and 0 for single pointers of the header.
  // The default SKU and SKU 0x30 are told apart by it.
  uint32_t owner;
  uintptr_t value;
  // True when all of what the pointer names lies in the heap, not merely its first byte.
  bool inside;
  bool operator==(const Visited &) const = default;
};

void PrintTo(const Visited &v, std::ostream *out) {
  *out << "{field " << static_cast<uint32_t>(v.field) << ", owner " << v.owner << ", " << std::hex << v.value
       << std::dec << (v.inside ? ", inside}" : ", outside}");
}

std::vector<Visited> pointersOf(HandLaidStore &s) {
  StoreRecordReader r;
  // Opens the header alone. A full Open would refuse a store whose pointers are stale or whose
  // lists are broken, and those are the stores this walk has to report on.
  EXPECT_EQ(r.OpenHeader(s.memory(), HandLaidStore::interface()), EFI_SUCCESS);
  std::vector<Visited> out;
  r.ForEachPointer([&](const StorePointer &p) { out.push_back({p.Field, p.Owner, p.Value, p.Inside}); });
  return out;
}

uintptr_t address(uint32_t offset) {
  return kBase + offset;
}

// The good store, in the walk's order: the header's, the index's, then the lists' (back links first).
std::vector<Visited> goodPointers() {
  using P = StorePointerField;
  // Null pointers are not reported, so the cleared index and lookup tables add nothing here. A
  // SKU's entries come between its list head and its own link pair, because following its forward
  // link leaves the record. The two SKUs, three entries and the header give 22 pointers in all.
  const uintptr_t iface = HandLaidStore::interface();
  return {
      {P::SavedInterface, 0, iface, true},
      {P::PpiDescriptorPpi, 0, iface, true},
      {P::CurrentSku, 0, address(skuAt(1)), true},
      {P::SkuListBack, 0, address(skuAt(1) + kLink), true},
      {P::SkuListForward, 0, address(skuAt(0) + kLink), true},
      {P::SkuEntryListBack, DefaultSkuId, address(entryAt(2) + kLink), true},
      {P::SkuEntryListForward, DefaultSkuId, address(entryAt(0) + kLink), true},
      {P::EntryData, 1, address(blockAt(0)), true},
      {P::EntryLinkBack, 1, address(skuAt(0) + kEntryList), true},
      {P::EntryLinkForward, 1, address(entryAt(2) + kLink), true},
      {P::EntryData, 3, address(blockAt(2)), true},
      {P::EntryLinkBack, 3, address(entryAt(0) + kLink), true},
      {P::EntryLinkForward, 3, address(skuAt(0) + kEntryList), true},
      {P::SkuLinkBack, DefaultSkuId, address(kSkuList), true},
      {P::SkuLinkForward, DefaultSkuId, address(skuAt(1) + kLink), true},
      {P::SkuEntryListBack, 0x30, address(entryAt(1) + kLink), true},
      {P::SkuEntryListForward, 0x30, address(entryAt(1) + kLink), true},
      {P::EntryData, 2, address(blockAt(1)), true},
      {P::EntryLinkBack, 2, address(skuAt(1) + kEntryList), true},
      {P::EntryLinkForward, 2, address(skuAt(1) + kEntryList), true},
      {P::SkuLinkBack, 0x30, address(skuAt(0) + kLink), true},
      {P::SkuLinkForward, 0x30, address(kSkuList), true},
  };
}

TEST(StorePointerWalk, VisitsEveryPointerOfAGoodStoreInOrder) {
  HandLaidStore s;
  EXPECT_EQ(pointersOf(s), goodPointers());
}

struct LeftBehind {
  const char *name;
  std::function<void(HandLaidStore &)> leave;
  // For a block or record that runs out of the heap the value is still an address inside it; just
  // the inside flag is false.
  Visited expected;  // the one pointer that is not inside
};

void PrintTo(const LeftBehind &c, std::ostream *out) {
  *out << c.name;
}

// Lies far below kBase, so no record or block of the heap can be at this address.
constexpr uintptr_t kOld = 0x1000;  // where a pointer the rebase skipped still points

class StorePointerLeftBehind : public ::testing::TestWithParam<LeftBehind> {};

// One pointer outside: it alone is not inside, and a link outside is not followed, so nothing is
// read from where it points.
TEST_P(StorePointerLeftBehind, IsTheOneNotInside) {
  HandLaidStore s;
  GetParam().leave(s);
  std::vector<Visited> outside;
  // The other pointers are not compared here, since a stale link ends its list early and the walk
  // then reports fewer of them.
  for (const Visited &v : pointersOf(s)) {
    if (!v.inside) {
      outside.push_back(v);
    }
  }
  // Comparing whole vectors also fails when a second pointer is reported outside, which would mean
  // that the walk had read from a stale address.
  EXPECT_EQ(outside, std::vector<Visited>{GetParam().expected});
}

// The damage goes into fields the good store leaves null as well as into those it uses. Size
// matters as much as address: entry 3's block starts inside at 0xC40, but with a size of 0x2000 it
// runs out and is reported under its own address.
INSTANTIATE_TEST_SUITE_P(
    Fields, StorePointerLeftBehind,
    ::testing::Values(
        LeftBehind{"SavedInterface",
                   [](HandLaidStore &s) { s.header().SavedInterface = reinterpret_cast<SkuConfigStorePpi *>(kOld); },
                   {StorePointerField::SavedInterface, 0, kOld, false}},
        LeftBehind{"PassedOver",
                   [](HandLaidStore &s) { s.header().LastWalk.PassedOver = reinterpret_cast<SkuRecord *>(kOld); },
                   {StorePointerField::LastWalkPassedOver, 0, kOld, false}},
        LeftBehind{"LastWalkEntry",
                   [](HandLaidStore &s) { s.header().LastWalk.Entry = reinterpret_cast<ConfigEntry *>(kOld); },
                   {StorePointerField::LastWalkEntry, 0, kOld, false}},
        LeftBehind{"CurrentSku",
                   [](HandLaidStore &s) { s.header().CurrentSku = reinterpret_cast<SkuRecord *>(kOld); },
                   {StorePointerField::CurrentSku, 0, kOld, false}},
        LeftBehind{"EntryData",
                   [](HandLaidStore &s) { s.entry(3).Data = reinterpret_cast<void *>(kOld); },
                   {StorePointerField::EntryData, 3, kOld, false}},
        LeftBehind{"EntryDataRunningOut",
                   [](HandLaidStore &s) { s.entry(3).Size = kHeapSize; },
                   {StorePointerField::EntryData, 3, kBase + blockAt(2), false}},
        LeftBehind{"IndexSlot",
                   [](HandLaidStore &s) { s.header().Index.FirstChunk[7].Sku = reinterpret_cast<SkuRecord *>(kOld); },
                   {StorePointerField::IndexSlotSku, 7, kOld, false}},
        LeftBehind{"IndexDirectory",
                   [](HandLaidStore &s) { s.header().Index.Directory = reinterpret_cast<IndexSlot **>(kOld); },
                   {StorePointerField::IndexDirectory, 0, kOld, false}},
        LeftBehind{"IndexChunk",
                   [](HandLaidStore &s) {
                     // The directory lies in heap bytes still filled with 0xAF. Unless cleared,
                     // each of its slots would look like a chunk pointer outside the heap, and the
                     // case would report more than one.
                     std::memset(s.heap.bytes + kDirectory, 0, IndexDirectorySize * sizeof(IndexSlot *));
                     s.header().Index.Directory = target<IndexSlot *>(kDirectory);
                     s.at<IndexSlot *>(kDirectory + 3 * sizeof(IndexSlot *)) = reinterpret_cast<IndexSlot *>(kOld);
                   },
                   {StorePointerField::IndexChunk, 3, kOld, false}},
        LeftBehind{"LookupSkuById",
                   [](HandLaidStore &s) { s.header().Lookup.SkuById[9] = reinterpret_cast<SkuRecord *>(kOld); },
                   {StorePointerField::LookupSkuById, 9, kOld, false}},
        LeftBehind{"LookupSkuByGuid",
                   [](HandLaidStore &s) { s.header().Lookup.SkuByGuid[0] = reinterpret_cast<SkuRecord *>(kOld); },
                   {StorePointerField::LookupSkuByGuid, 0, kOld, false}},
        LeftBehind{"LookupKindSku",
                   [](HandLaidStore &s) {
                     // The entry beside the stale SKU is a good one, so the two pointers of a slot
                     // are shown to be judged apart.
                     s.header().Lookup.Kinds[KindIndexSlots - 1] = {reinterpret_cast<SkuRecord *>(kOld),
                                                                    target<ConfigEntry>(entryAt(0))};
                   },
                   {StorePointerField::LookupKindSku, KindIndexSlots - 1, kOld, false}},
        LeftBehind{"LookupKindFirstRunningOut",
                   [](HandLaidStore &s) {
                     // The record would start inside the heap but end 4 bytes past it, so a check
                     // of the start address alone would pass it.
                     s.header().Lookup.Kinds[4] = {target<SkuRecord>(skuAt(0)),
                                                   target<ConfigEntry>(kHeapSize - sizeof(ConfigEntry) + 4)};
                   },
                   {StorePointerField::LookupKindFirst, 4, kBase + kHeapSize - sizeof(ConfigEntry) + 4, false}},
        // Not followed: the walk stops at the stale link.
        LeftBehind{"SkuLink",
                   [](HandLaidStore &s) { s.sku(0).Link.ForwardLink = reinterpret_cast<ListEntry *>(kOld); },
                   {StorePointerField::SkuLinkForward, DefaultSkuId, kOld, false}},
        LeftBehind{"EntryBackLink",
                   [](HandLaidStore &s) { s.entry(1).Link.BackLink = reinterpret_cast<ListEntry *>(kOld); },
                   {StorePointerField::EntryLinkBack, 1, kOld, false}},
        // A link into the heap whose record would run past its end is not followed either.
        LeftBehind{"SkuRecordRunningOut",
                   [](HandLaidStore &s) { s.sku(0).Link.ForwardLink = target<ListEntry>(kHeapSize - 0x20 + kLink); },
                   {StorePointerField::SkuLinkForward, DefaultSkuId, kBase + kHeapSize - 0x20 + kLink, false}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(StorePointerWalk, FollowsTheIndexChunksTheDirectoryHolds) {
  HandLaidStore s;
  // Clears the directory and 0x200 bytes after it, where the chunk is placed. Those bytes must
  // cover the whole chunk, or leftover 0xAF slots would be reported as pointers.
  std::memset(s.heap.bytes + kDirectory, 0, IndexDirectorySize * sizeof(IndexSlot *) + 0x200);
  const uint32_t chunk = kDirectory + IndexDirectorySize * sizeof(IndexSlot *);
  s.header().Index.Directory = target<IndexSlot *>(kDirectory);
  s.at<IndexSlot *>(kDirectory + 1 * sizeof(IndexSlot *)) = target<IndexSlot>(chunk);
  // Slots are numbered through all chunks. The header's first chunk holds the numbers below
  // IndexChunkSlots, and directory slot 1 holds the next ones, so its slot 5 has number
  // IndexChunkSlots + 5. The slot's SKU is null and is therefore not reported.
  s.at<IndexSlot>(chunk + 5 * sizeof(IndexSlot)) = {reinterpret_cast<ConfigEntry *>(kOld), nullptr};
  s.header().Index.FirstChunk[2] = {target<ConfigEntry>(entryAt(1)), target<SkuRecord>(skuAt(1))};
  std::vector<Visited> index;
  for (const Visited &v : pointersOf(s)) {
    // Picks the index fields by range, so they must stay next to each other in the enum, with the
    // slot entry first and the chunk last.
    if (v.field >= StorePointerField::IndexSlotEntry && v.field <= StorePointerField::IndexChunk) {
      index.push_back(v);
    }
  }
  EXPECT_EQ(index, (std::vector<Visited>{
                       {StorePointerField::IndexSlotEntry, 2, address(entryAt(1)), true},
                       {StorePointerField::IndexSlotSku, 2, address(skuAt(1)), true},
                       {StorePointerField::IndexDirectory, 0, address(kDirectory), true},
                       {StorePointerField::IndexChunk, 1, address(chunk), true},
                       {StorePointerField::IndexSlotEntry, IndexChunkSlots + 5, kOld, false},
                   }));
}

// The lookup index lies in the header: each slot that holds something, SKU tables first, each
// kind slot's SKU before its entry.
TEST(StorePointerWalk, VisitsTheLookupIndexSlotsThatHoldSomething) {
  HandLaidStore s;
  LookupIndex &lookup = s.header().Lookup;
  // Set in the opposite order to the one expected, to show that the walk goes by slot number: 2
  // comes before the last slot.
  lookup.SkuById[SkuIndexSlots - 1] = target<SkuRecord>(skuAt(1));
  lookup.SkuById[2] = target<SkuRecord>(skuAt(0));
  lookup.SkuByGuid[5] = target<SkuRecord>(skuAt(1));
  lookup.Kinds[7] = {target<SkuRecord>(skuAt(0)), target<ConfigEntry>(entryAt(2))};
  std::vector<Visited> found;
  for (const Visited &v : pointersOf(s)) {
    // Relies on the lookup fields standing together in the enum, from the first SKU table to the
    // kind slot's entry.
    if (v.field >= StorePointerField::LookupSkuById && v.field <= StorePointerField::LookupKindFirst) {
      found.push_back(v);
    }
  }
  EXPECT_EQ(found, (std::vector<Visited>{
                       {StorePointerField::LookupSkuById, 2, address(skuAt(0)), true},
                       {StorePointerField::LookupSkuById, SkuIndexSlots - 1, address(skuAt(1)), true},
                       {StorePointerField::LookupSkuByGuid, 5, address(skuAt(1)), true},
                       {StorePointerField::LookupKindSku, 7, address(skuAt(0)), true},
                       {StorePointerField::LookupKindFirst, 7, address(entryAt(2)), true},
                   }));
}

// A list that comes back on itself within the heap (no back links are checked here): the walk
// ends after at most one step per link pair the heap could hold.
TEST(StorePointerWalk, ACycleEnds) {
  HandLaidStore s;
  // The second SKU leads back to the first instead of the head, so the walk never meets the end of
  // the list and needs a limit of its own.
  s.sku(1).Link.ForwardLink = target<ListEntry>(skuAt(0) + kLink);
  const std::vector<Visited> all = pointersOf(s);
  // With 8-byte link pairs the heap could hold 0x2000 / 8 = 1024 of them, which makes the bound 8
  // + 8 * 1024 = 8200 pointers.
  EXPECT_LE(all.size(), 8 + 8 * (kHeapSize / sizeof(ListEntry)));
  // More pointers than the 22 of the good store show that the walk did go round again, so it was
  // the limit that stopped it.
  EXPECT_GT(all.size(), goodPointers().size());
}

}  // namespace

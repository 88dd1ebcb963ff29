// The PEI core on its own: the PPI database's one capacity and its list limit, the order it runs
// notifications in, the HOB list as it starts, the GUID-HOB walk's guards and the conversion after
// a heap move.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "pei/PeiCore.h"

namespace {

// Runs a pei::Core over two plain host buffers, one as its pool heap and one as its HOB list, with
// no modules dispatched. The fixture sets both up before each test, and the tests then install
// PPIs, add GUID HOBs or move the heap through the core's own calls. Results are read back both
// through the core and straight from the buffers. Some tests overwrite HOB fields in place, to see
// where the walk gives up.
constexpr EFI_GUID GuidA = MakeGuid("0b3c1a52-7d1e-4f4a-9c55-1f1e2d3c4b5a");
constexpr EFI_GUID GuidB = MakeGuid("6e2f8d10-93a4-4b7c-8d21-5a6b7c8d9e0f");
constexpr uint32_t HobCapacity = 0x1000;

class PeiCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The heap gets its size before its address is taken, since a later resize could move the
    // buffer away from pool.Base. Base holds 32 bits, so the comparisons with whole pointers below
    // need buffers whose addresses fit in them.
    heap.resize(0x1000);
    pool = {static_cast<uint32_t>(reinterpret_cast<uintptr_t>(heap.data())), 0x1000, 0};
    core.Init(&pool, hobs.data(), HobCapacity, {});
  }
  // The terminate flag makes each descriptor a complete list of one. It keeps the address of guid,
  // not a copy, so the GUID must outlive it.
  EFI_PEI_PPI_DESCRIPTOR ppi(const EFI_GUID &guid) {
    return {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &guid, &interface};
  }
  const EFI_HOB_HANDOFF_INFO_TABLE &handoff() const {
    return *reinterpret_cast<const EFI_HOB_HANDOFF_INFO_TABLE *>(hobs.data());
  }
  // Counts by walking the list, so a walk that stops early shows up as a smaller number.
  uint32_t count(const EFI_GUID &name) const {
    uint32_t n = 0;
    core.ForEachGuidHob(name, [&](const EFI_HOB_GUID_TYPE *) { ++n; });
    return n;
  }

  std::vector<uint8_t> heap;
  std::vector<uint8_t> hobs = std::vector<uint8_t>(HobCapacity);
  pei::PoolHeap pool;
  pei::Core core;
  uint32_t interface = 0;
};

TEST_F(PeiCoreTest, RefusesTheListThatWouldPassTheCapacityWhole) {
  // Fills all places but one, so a list of two is one too many while a list of one still fits.
  std::vector<EFI_PEI_PPI_DESCRIPTOR> singles(pei::MaxPpis - 1, ppi(GuidA));
  for (const auto &d : singles) {
    ASSERT_EQ(core.InstallPpi(&d), EFI_SUCCESS);
  }
  EFI_PEI_PPI_DESCRIPTOR pair[2] = {ppi(GuidB), ppi(GuidB)};
  // Without the terminate flag on its first entry the pair is read as one list of two descriptors.
  pair[0].Flags = EFI_PEI_PPI_DESCRIPTOR_PPI;
  EXPECT_EQ(core.InstallPpi(pair), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(core.PpiCount(), pei::MaxPpis - 1);
  EXPECT_FALSE(core.IsInstalled(GuidB));
  EXPECT_EQ(core.InstallPpi(&pair[1]), EFI_SUCCESS);  // the last place is still free
  EXPECT_EQ(core.PpiCount(), pei::MaxPpis);
  EXPECT_EQ(core.InstallPpi(&pair[1]), EFI_OUT_OF_RESOURCES);
}

// Every notification that ran, in order: which descriptor, for which PPI descriptor's interface.
std::vector<std::pair<const EFI_PEI_NOTIFY_DESCRIPTOR *, void *>> notified;

EFI_STATUS EFIAPI Record(EFI_PEI_SERVICES_REF, EFI_PEI_NOTIFY_DESCRIPTOR *Notify, void *Ppi) {
  notified.push_back({Notify, Ppi});
  return EFI_SUCCESS;
}

EFI_PEI_NOTIFY_DESCRIPTOR notify(const EFI_GUID &guid, bool last = true) {
  return {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | (last ? EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST : 0u), &guid, &Record};
}

class PeiCoreNotifyTest : public PeiCoreTest {
 protected:
  void SetUp() override {
    PeiCoreTest::SetUp();
    notified.clear();
  }
};

// A PPI's notifications run in the order they were registered, whether one call or several
// registered them; a list of PPIs notifies PPI by PPI, in list order.
TEST_F(PeiCoreNotifyTest, InstallRunsEachPpisNotificationsInRegistrationOrder) {
  EFI_PEI_NOTIFY_DESCRIPTOR first = notify(GuidA), pair[2] = {notify(GuidB, false), notify(GuidA)},
                            last = notify(GuidA);
  for (const EFI_PEI_NOTIFY_DESCRIPTOR *list : {&first, &pair[0], &last}) {
    ASSERT_EQ(core.NotifyPpi(list), EFI_SUCCESS);
  }
  ASSERT_TRUE(notified.empty());
  uint32_t a = 1, b = 2;
  EFI_PEI_PPI_DESCRIPTOR both[2] = {{EFI_PEI_PPI_DESCRIPTOR_PPI, &GuidB, &b},
                                    {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &GuidA, &a}};
  ASSERT_EQ(core.InstallPpi(both), EFI_SUCCESS);
  const std::vector<std::pair<const EFI_PEI_NOTIFY_DESCRIPTOR *, void *>> expected = {
      {&pair[0], &b}, {&first, &a}, {&pair[1], &a}, {&last, &a}};
  EXPECT_EQ(notified, expected);
}

// A notification registered after its PPI runs at once, for every instance, in install order.
TEST_F(PeiCoreNotifyTest, NotifyRunsAtOnceForEachInstalledInstanceInOrder) {
  uint32_t a = 1, b = 2;
  EFI_PEI_PPI_DESCRIPTOR one = ppi(GuidA), two = ppi(GuidA);
  one.Ppi = &a;
  two.Ppi = &b;
  ASSERT_EQ(core.InstallPpi(&one), EFI_SUCCESS);
  ASSERT_EQ(core.InstallPpi(&two), EFI_SUCCESS);
  EFI_PEI_NOTIFY_DESCRIPTOR late = notify(GuidA);
  ASSERT_EQ(core.NotifyPpi(&late), EFI_SUCCESS);
  const std::vector<std::pair<const EFI_PEI_NOTIFY_DESCRIPTOR *, void *>> expected = {{&late, &a}, {&late, &b}};
  EXPECT_EQ(notified, expected);
}

// One call takes at most MaxListLength descriptors: a list one longer is refused whole.
TEST_F(PeiCoreNotifyTest, ListsOfMoreThanTheLimitAreRefusedWhole) {
  for (uint32_t length : {pei::MaxListLength, pei::MaxListLength + 1}) {
    pei::Core fresh;
    pei::PoolHeap freshPool = pool;
    fresh.Init(&freshPool, hobs.data(), HobCapacity, {});
    std::vector<EFI_PEI_PPI_DESCRIPTOR> ppis(length, ppi(GuidA));
    std::vector<EFI_PEI_NOTIFY_DESCRIPTOR> notifies(length, notify(GuidB));
    for (uint32_t i = 0; i + 1 < length; ++i) {
      ppis[i].Flags = EFI_PEI_PPI_DESCRIPTOR_PPI;
      notifies[i].Flags = EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK;
    }
    const EFI_STATUS expected = length <= pei::MaxListLength ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
    EXPECT_EQ(fresh.InstallPpi(ppis.data()), expected) << length;
    EXPECT_EQ(fresh.NotifyPpi(notifies.data()), expected) << length;
    EXPECT_EQ(fresh.PpiCount(), expected == EFI_SUCCESS ? length : 0u) << length;
    EXPECT_EQ(fresh.NotifyCount(), expected == EFI_SUCCESS ? length : 0u) << length;
  }
}

// A notify descriptor in the heap, with its GUID there too, still hears its PPI after a move, once
// the old copy is gone.
TEST_F(PeiCoreNotifyTest, HeapMoveConvertsANotifyDescriptorAndItsGuid) {
  void *block = nullptr;
  ASSERT_EQ(core.AllocatePool(sizeof(EFI_PEI_NOTIFY_DESCRIPTOR) + sizeof(EFI_GUID), &block), EFI_SUCCESS);
  auto *inHeap = static_cast<EFI_PEI_NOTIFY_DESCRIPTOR *>(block);
  auto *guid = reinterpret_cast<EFI_GUID *>(inHeap + 1);
  *guid = GuidB;
  *inHeap = notify(*guid);
  ASSERT_EQ(core.NotifyPpi(inHeap), EFI_SUCCESS);
  std::vector<uint8_t> moved = heap;  // the host's copy; the old one is then overwritten
  const auto distance = static_cast<int32_t>(reinterpret_cast<uintptr_t>(moved.data()) - pool.Base);
  core.HeapMoved(distance);
  std::fill(heap.begin(), heap.end(), uint8_t{0xAF});
  EXPECT_EQ(reinterpret_cast<uint8_t *>(core.Notify(0)), moved.data());
  EXPECT_EQ(reinterpret_cast<const uint8_t *>(core.Notify(0)->Guid), moved.data() + sizeof(EFI_PEI_NOTIFY_DESCRIPTOR));
  EXPECT_EQ(core.Notify(0)->Notify, &Record);  // outside the heap: kept
  EFI_PEI_PPI_DESCRIPTOR b = ppi(GuidB);
  ASSERT_EQ(core.InstallPpi(&b), EFI_SUCCESS);
  const std::vector<std::pair<const EFI_PEI_NOTIFY_DESCRIPTOR *, void *>> expected = {
      {reinterpret_cast<EFI_PEI_NOTIFY_DESCRIPTOR *>(moved.data()), &interface}};
  EXPECT_EQ(notified, expected);
}

TEST_F(PeiCoreTest, HandOffHobStatesTheEndOfTheListFromTheStart) {
  EXPECT_EQ(handoff().Header.HobType, EFI_HOB_TYPE_HANDOFF);
  // The stated end is the address of the end HOB itself, which directly follows the hand-off HOB
  // in a new list.
  const uint64_t end = reinterpret_cast<uintptr_t>(hobs.data()) + sizeof(EFI_HOB_HANDOFF_INFO_TABLE);
  EXPECT_EQ(handoff().EfiEndOfHobList, end);
  EFI_HOB_GENERIC_HEADER last;
  std::memcpy(&last, hobs.data() + sizeof(EFI_HOB_HANDOFF_INFO_TABLE), sizeof last);
  EXPECT_EQ(last.HobType, EFI_HOB_TYPE_END_OF_HOB_LIST);
  EXPECT_EQ(handoff().EfiMemoryBottom, pool.Base);
  EXPECT_EQ(handoff().EfiMemoryTop, pool.Base + pool.Capacity);
  ASSERT_NE(core.AddGuidHob(GuidA, "abc", 3), nullptr);
  EXPECT_EQ(handoff().EfiEndOfHobList, end + 32);  // 24-byte header and 3 bytes, rounded to 8
}

// Each damage to the second HOB of three ends the walk there: only the first is found.
struct WalkDamage {
  const char *what;
  uint16_t length;
};
// gtest prints a parameter byte by byte otherwise, padding included.
void PrintTo(const WalkDamage &d, std::ostream *out) {
  *out << d.what;
}
class GuidHobWalkTest : public PeiCoreTest, public ::testing::WithParamInterface<WalkDamage> {};

TEST_P(GuidHobWalkTest, StopsAtADamagedLength) {
  ASSERT_NE(core.AddGuidHob(GuidA, "1234", 4), nullptr);
  EFI_HOB_GUID_TYPE *second = core.AddGuidHob(GuidA, "5678", 4);
  ASSERT_NE(core.AddGuidHob(GuidA, "9abc", 4), nullptr);
  ASSERT_EQ(count(GuidA), 3u);
  // Each HOB here takes 32 bytes: 24 of header and 4 of data, rounded up to 8. The second starts
  // 32 bytes into the 96 that the three fill, so a length of 0x100 runs past the end, and a length
  // of 0 would never move the walk on.
  second->Header.HobLength = GetParam().length;
  EXPECT_EQ(count(GuidA), 1u) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(Lengths, GuidHobWalkTest,
                         ::testing::Values(WalkDamage{"below the header", 0}, WalkDamage{"below the header", 7},
                                           WalkDamage{"not a multiple of 8", 33},
                                           WalkDamage{"past the stated end", 0x100}));

TEST_F(PeiCoreTest, WalkStopsAtTheEndTheHandOffHobStates) {
  ASSERT_NE(core.AddGuidHob(GuidA, "1234", 4), nullptr);
  ASSERT_NE(core.AddGuidHob(GuidA, "5678", 4), nullptr);
  auto &stated = const_cast<EFI_HOB_HANDOFF_INFO_TABLE &>(handoff());
  stated.EfiEndOfHobList -= 32;  // the second HOB now lies past the end
  EXPECT_EQ(count(GuidA), 1u);
  // With the end at the buffer's last byte plus one, even the intact first HOB is not reported.
  stated.EfiEndOfHobList = reinterpret_cast<uintptr_t>(hobs.data()) + HobCapacity;  // no room for an end HOB
  EXPECT_EQ(count(GuidA), 0u);
}

TEST_F(PeiCoreTest, HeapMoveConvertsOnlyWhatPointsIntoTheHeap) {
  void *block = nullptr;
  // One block holds the descriptor and, right behind it, its GUID, so both the installed pointer
  // and the Guid field inside it point into the heap.
  ASSERT_EQ(core.AllocatePool(sizeof(EFI_PEI_PPI_DESCRIPTOR) + sizeof(EFI_GUID), &block), EFI_SUCCESS);
  auto *inHeap = static_cast<EFI_PEI_PPI_DESCRIPTOR *>(block);
  auto *guid = reinterpret_cast<EFI_GUID *>(inHeap + 1);
  *guid = GuidB;
  *inHeap = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, guid, &interface};
  EFI_PEI_PPI_DESCRIPTOR outside = ppi(GuidA);
  ASSERT_EQ(core.InstallPpi(inHeap), EFI_SUCCESS);
  ASSERT_EQ(core.InstallPpi(&outside), EFI_SUCCESS);
  // Copied after the installs and before HeapMoved, so the copy still holds pointers to the old
  // heap for the core to convert.
  std::vector<uint8_t> moved = heap;  // the host's copy
  // Signed, because the copy may lie below the old heap.
  const auto distance = static_cast<int32_t>(reinterpret_cast<uintptr_t>(moved.data()) - pool.Base);
  core.HeapMoved(distance);
  EXPECT_EQ(pool.Base, reinterpret_cast<uintptr_t>(moved.data()));
  EXPECT_EQ(reinterpret_cast<uint8_t *>(core.Ppi(0)), moved.data());
  EXPECT_EQ(reinterpret_cast<const uint8_t *>(core.Ppi(0)->Guid), moved.data() + sizeof(EFI_PEI_PPI_DESCRIPTOR));
  EXPECT_EQ(core.Ppi(0)->Ppi, &interface);  // outside the heap: kept
  EXPECT_EQ(core.Ppi(1), &outside);
  EXPECT_EQ(core.Ppi(1)->Guid, &GuidA);
}

}  // namespace

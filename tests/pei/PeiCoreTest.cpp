// The PEI core on its own: the PPI database's one capacity, the HOB list as it starts, the
// GUID-HOB walk's guards and the conversion after a heap move.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "pei/PeiCore.h"

namespace {

constexpr EFI_GUID GuidA = MakeGuid("0b3c1a52-7d1e-4f4a-9c55-1f1e2d3c4b5a");
constexpr EFI_GUID GuidB = MakeGuid("6e2f8d10-93a4-4b7c-8d21-5a6b7c8d9e0f");
constexpr uint32_t HobCapacity = 0x1000;

class PeiCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    heap.resize(0x1000);
    pool = {static_cast<uint32_t>(reinterpret_cast<uintptr_t>(heap.data())), 0x1000, 0};
    core.Init(&pool, hobs.data(), HobCapacity, {});
  }
  EFI_PEI_PPI_DESCRIPTOR ppi(const EFI_GUID &guid) {
    return {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &guid, &interface};
  }
  const EFI_HOB_HANDOFF_INFO_TABLE &handoff() const {
    return *reinterpret_cast<const EFI_HOB_HANDOFF_INFO_TABLE *>(hobs.data());
  }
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
  std::vector<EFI_PEI_PPI_DESCRIPTOR> singles(pei::MaxPpis - 1, ppi(GuidA));
  for (const auto &d : singles) {
    ASSERT_EQ(core.InstallPpi(&d), EFI_SUCCESS);
  }
  EFI_PEI_PPI_DESCRIPTOR pair[2] = {ppi(GuidB), ppi(GuidB)};
  pair[0].Flags = EFI_PEI_PPI_DESCRIPTOR_PPI;
  EXPECT_EQ(core.InstallPpi(pair), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(core.PpiCount(), pei::MaxPpis - 1);
  EXPECT_FALSE(core.IsInstalled(GuidB));
  EXPECT_EQ(core.InstallPpi(&pair[1]), EFI_SUCCESS);  // the last place is still free
  EXPECT_EQ(core.PpiCount(), pei::MaxPpis);
  EXPECT_EQ(core.InstallPpi(&pair[1]), EFI_OUT_OF_RESOURCES);
}

TEST_F(PeiCoreTest, HandOffHobStatesTheEndOfTheListFromTheStart) {
  EXPECT_EQ(handoff().Header.HobType, EFI_HOB_TYPE_HANDOFF);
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
  stated.EfiEndOfHobList = reinterpret_cast<uintptr_t>(hobs.data()) + HobCapacity;  // no room for an end HOB
  EXPECT_EQ(count(GuidA), 0u);
}

TEST_F(PeiCoreTest, HeapMoveConvertsOnlyWhatPointsIntoTheHeap) {
  void *block = nullptr;
  ASSERT_EQ(core.AllocatePool(sizeof(EFI_PEI_PPI_DESCRIPTOR) + sizeof(EFI_GUID), &block), EFI_SUCCESS);
  auto *inHeap = static_cast<EFI_PEI_PPI_DESCRIPTOR *>(block);
  auto *guid = reinterpret_cast<EFI_GUID *>(inHeap + 1);
  *guid = GuidB;
  *inHeap = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, guid, &interface};
  EFI_PEI_PPI_DESCRIPTOR outside = ppi(GuidA);
  ASSERT_EQ(core.InstallPpi(inHeap), EFI_SUCCESS);
  ASSERT_EQ(core.InstallPpi(&outside), EFI_SUCCESS);
  std::vector<uint8_t> moved = heap;  // the host's copy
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

// The platform-information producer on the core: the HOB's exact bytes, the PPI, and a full list.
#include <gtest/gtest.h>

#include <vector>

#include "pei/PlatformInfoProducer.h"

namespace {

// Runs the platform-information producer against a real core and checks what it leaves there. Each
// test first calls start, which sizes the HOB list and initialises the core over it; the producer
// is then given a board type, and the HOB and PPI are read back through the core. The size of the
// list decides whether production succeeds.
class PlatformInfoProducerTest : public ::testing::Test {
 protected:
  void start(uint32_t hobCapacity) {
    hobs.assign(hobCapacity, 0);
    pool = {static_cast<uint32_t>(reinterpret_cast<uintptr_t>(heap.data())), 0x1000, 0};
    core.Init(&pool, hobs.data(), hobCapacity, {});
  }

  std::vector<uint8_t> heap = std::vector<uint8_t>(0x1000);
  std::vector<uint8_t> hobs;
  pei::PoolHeap pool;
  pei::Core core;
  pei::PlatformInfoProducer producer;
};

TEST_F(PlatformInfoProducerTest, TheHobCarriesTheBoardTypeAtItsOffsetAndThePpiFollows) {
  start(0x1000);
  ASSERT_EQ(producer.Produce(core, 0x30), EFI_SUCCESS);
  std::vector<std::vector<uint8_t>> data;
  core.ForEachGuidHob(PlatformInfoGuid, [&](const EFI_HOB_GUID_TYPE *hob) {
    const auto *bytes = reinterpret_cast<const uint8_t *>(hob + 1);
    // HobLength counts the header too, so taking it off leaves just the data bytes.
    data.emplace_back(bytes, bytes + hob->Header.HobLength - sizeof *hob);
  });
  std::vector<uint8_t> want(PlatformInfoHobDataSize, 0);
  want[PlatformInfoBoardTypeOffset] = 0x30;
  // Comparing the whole collection also proves that there is exactly one such HOB and that every
  // byte but the board type is zero.
  EXPECT_EQ(data, std::vector<std::vector<uint8_t>>{want});
  void *ppi = nullptr;
  ASSERT_EQ(core.LocatePpi(&PlatformInfoGuid, 0, nullptr, &ppi), EFI_SUCCESS);
  EXPECT_EQ(static_cast<PlatformInfoPpi *>(ppi)->Signature, Signature32('P', 'I', 'N', 'F'));
  EXPECT_EQ(static_cast<PlatformInfoPpi *>(ppi)->BoardType, 0x30u);
  EXPECT_TRUE(producer.HobMade());
}

TEST_F(PlatformInfoProducerTest, AFullHobListInstallsNothing) {
  // Leaves 0x40 bytes beside the hand-off and end HOBs, too few for the producer's HOB with its
  // header.
  start(sizeof(EFI_HOB_HANDOFF_INFO_TABLE) + sizeof(EFI_HOB_GENERIC_HEADER) + 0x40);
  EXPECT_EQ(producer.Produce(core, 0x30), EFI_OUT_OF_RESOURCES);
  EXPECT_FALSE(producer.HobMade());
  EXPECT_FALSE(core.IsInstalled(PlatformInfoGuid));
}

}  // namespace

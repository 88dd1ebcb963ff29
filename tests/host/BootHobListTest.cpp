// The HOB list a whole boot leaves (the shipped volume and a probe that makes HOBs of every length
// from 25 to 32 bytes through the services table before End-of-PEI), for every board, walked HOB by
// HOB without the walkers' guards: every HOB CreateHob made starts 8-byte aligned and is its length
// rounded up to 8, the list ends where the hand-off HOB says, and the store publishes the default
// SKU's HOB before the current SKU's.
#include <gtest/gtest.h>

#include <cstring>

#include "Guids.h"
#include "SkuHob.h"
#include "host/Modules.h"
#include "host/Platform.h"
#include "tests/probe/ProbePpi.h"
#include "tests/support/BoardList.h"

namespace {

constexpr EFI_GUID AskedHobGuid = MakeGuid("b8f958b8-d6b6-426e-85a4-46c02cb9358a");

class BootHobList : public ::testing::TestWithParam<BoardListEntry> {};

TEST_P(BootHobList, IsAlignedEndsWhereItSaysAndHasTheDefaultSkuFirst) {
  host::Platform platform;
  ASSERT_EQ(platform.producePlatformInfo(static_cast<uint8_t>(GetParam().SkuId)), EFI_SUCCESS);
  host::Dispatcher dispatcher(platform);
  std::string error;
  auto volume = host::readVolumeFile(PEI_TEST_VOLUME_DIR "/WithPlatformProbe.fv", &error);
  ASSERT_TRUE(volume && dispatcher.open(std::move(*volume), &error)) << error;
  dispatcher.run();
  void *ppi = nullptr;
  ASSERT_EQ(platform.foundation().locatePpi(&ProbePpiGuid, 0, nullptr, &ppi), EFI_SUCCESS);
  std::vector<uint16_t> asked;
  for (uint16_t length = 25; length <= 32; ++length) {
    void *hob = nullptr;
    ASSERT_EQ(static_cast<ProbePpi *>(ppi)->MakeHob(length, &hob), EFI_SUCCESS);
    std::memcpy(&static_cast<EFI_HOB_GUID_TYPE *>(hob)->Name, &AskedHobGuid, sizeof(EFI_GUID));
    asked.push_back(length);
  }
  ASSERT_EQ(platform.foundation().signalEndOfPei(), EFI_SUCCESS);

  const uint8_t *list = platform.foundation().hobList();
  const uint32_t capacity = platform.foundation().core().HobListCapacity();
  EFI_HOB_HANDOFF_INFO_TABLE handoff;
  std::memcpy(&handoff, list, sizeof handoff);
  std::vector<std::string> published;
  uint32_t at = 0;
  EFI_HOB_GENERIC_HEADER h{};
  for (; at + sizeof h <= capacity; at += h.HobLength) {
    std::memcpy(&h, list + at, sizeof h);
    ASSERT_EQ(reinterpret_cast<uintptr_t>(list + at) % 8, 0u) << "HOB at " << at;
    if (h.HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) {
      break;
    }
    ASSERT_TRUE(h.HobLength >= sizeof h && h.HobLength % 8 == 0) << "HOB at " << at << ", " << h.HobLength << " bytes";
    EFI_HOB_GUID_TYPE g;
    std::memcpy(&g, list + at, sizeof g);
    if (h.HobType == EFI_HOB_TYPE_GUID_EXTENSION && GuidEqual(g.Name, AskedHobGuid)) {
      ASSERT_FALSE(asked.empty()) << "HOB at " << at;
      EXPECT_EQ(h.HobLength, 32u) << asked.front() << " bytes asked";
      asked.erase(asked.begin());
    }
    if (h.HobType != EFI_HOB_TYPE_GUID_EXTENSION ||
        !(GuidEqual(g.Name, DefaultSkuHobGuid) || GuidEqual(g.Name, CurrentSkuHobGuid))) {
      continue;
    }
    published.push_back(GuidEqual(g.Name, DefaultSkuHobGuid) ? "DefaultSkuHob" : "CurrentSkuHob");
    SkuHobImage image;
    std::memcpy(&image, list + at + sizeof g, sizeof image);
    EXPECT_EQ(h.HobLength, (sizeof g + image.TotalSize + 7) / 8 * 8) << published.back();
  }
  EXPECT_EQ(h.HobType, EFI_HOB_TYPE_END_OF_HOB_LIST);
  EXPECT_EQ(handoff.EfiEndOfHobList, reinterpret_cast<uintptr_t>(list + at));
  EXPECT_EQ(published, (std::vector<std::string>{"DefaultSkuHob", "CurrentSkuHob"}));
  EXPECT_TRUE(asked.empty()) << asked.size() << " HOBs not in the list";
}

INSTANTIATE_TEST_SUITE_P(EveryBoard, BootHobList, ::testing::ValuesIn(testing_support::bootableBoards()),
                         testing_support::boardName);

}  // namespace

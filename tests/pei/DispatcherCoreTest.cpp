// pei::Dispatcher on its own, over the built volume, with a host that places the images in a buffer
// and runs no module code: its entry hook plays the store (installing the store's PPI) and records
// the order. What the core decides by itself: order by DEPEX, placement, and how a boot ends.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "Guids.h"
#include "boards/BoardList.h"
#include "pei/Dispatcher.h"

namespace {

constexpr uint32_t HobCapacity = 0x1000;
// The volume's modules, from the board list, and room for each image in a few pages.
constexpr uint32_t Modules = FirmwareVolumeCount();
constexpr uint32_t Pages = 4 * Modules;

struct StubHost {
  std::vector<uint8_t> memory = std::vector<uint8_t>((Pages + 1) * pei::ImagePageSize);
  uint32_t used = 0;
  bool memoryLeft = true;
  std::string stopAfter, abandon;  // module names
  std::vector<std::string> entered;
  struct Granted {
    const uint8_t *at;
    uint32_t size;
  };
  std::map<std::string, Granted> granted;  // what each image was given
  pei::Core *core = nullptr;
  EFI_PEI_PPI_DESCRIPTOR store{EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                               &SkuConfigStorePpiGuid, nullptr};

  uint8_t *firstPage() {
    const auto at = reinterpret_cast<uintptr_t>(memory.data());
    return memory.data() + (pei::ImagePageSize - at % pei::ImagePageSize) % pei::ImagePageSize;
  }
  static uint8_t *allocate(void *context, const pei::DispatchRecord &r, uint32_t size, uint32_t alignment) {
    auto &h = *static_cast<StubHost *>(context);
    const uint32_t pages = (size + alignment - 1) / alignment;
    if (!h.memoryLeft || h.used + pages > Pages) {
      return nullptr;
    }
    uint8_t *at = h.firstPage() + h.used * pei::ImagePageSize;
    h.used += pages;
    h.granted[r.Name] = {at, size};
    return at;
  }
  static bool callEntry(void *context, pei::DispatchRecord &r, EFI_PEIM_ENTRY_POINT, EFI_PEI_SERVICES_REF) {
    auto &h = *static_cast<StubHost *>(context);
    h.entered.push_back(r.Name);
    if (r.Name == h.abandon) {
      return false;
    }
    r.Status = r.Name == std::string("SkuConfigStore") ? h.core->InstallPpi(&h.store) : EFI_SUCCESS;
    return true;
  }
  static bool after(void *context, const pei::DispatchRecord &r) {
    return static_cast<StubHost *>(context)->stopAfter != r.Name;
  }
  pei::DispatchHost host() {
    pei::DispatchHost d;
    d.Context = this;
    d.AllocateImage = &allocate;
    d.CallEntry = &callEntry;
    d.AfterModule = &after;
    return d;
  }
};

class DispatcherCore : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ifstream file(PEI_VOLUME_PATH, std::ios::binary);
    volume.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    ASSERT_FALSE(volume.empty());
    pool = {static_cast<uint32_t>(reinterpret_cast<uintptr_t>(heap.data())), static_cast<uint32_t>(heap.size()), 0};
    core.Init(&pool, hobs.data(), HobCapacity, {});
    stub.core = &core;
    dispatcher = std::make_unique<pei::Dispatcher>();
    ASSERT_TRUE(dispatcher->Open(volume.data(), static_cast<uint32_t>(volume.size())));
    ASSERT_EQ(dispatcher->Count(), Modules);
  }
  const pei::DispatchRecord &record(const std::string &name) {
    for (uint32_t i = 0; i < dispatcher->Count(); ++i) {
      if (dispatcher->Record(i).Name == name) {
        return dispatcher->Record(i);
      }
    }
    ADD_FAILURE() << name;
    return dispatcher->Record(0);
  }
  uint32_t inState(pei::DispatchState state) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < dispatcher->Count(); ++i) {
      n += dispatcher->Record(i).State == state ? 1 : 0;
    }
    return n;
  }

  std::vector<uint8_t> volume, heap = std::vector<uint8_t>(0x1000), hobs = std::vector<uint8_t>(HobCapacity);
  pei::PoolHeap pool;
  pei::Core core;
  StubHost stub;
  std::unique_ptr<pei::Dispatcher> dispatcher;
};

TEST_F(DispatcherCore, RunsTheStoreFirstThenWhatWaitsForItEachImageOnPagesOfItsOwn) {
  EXPECT_EQ(dispatcher->Run(core, stub.host()), Modules);
  EXPECT_EQ(inState(pei::DispatchState::Ran), Modules);
  ASSERT_EQ(stub.entered.size(), Modules);
  EXPECT_EQ(stub.entered.front(), "SkuConfigStore");
  EXPECT_EQ(stub.entered.back(), "SkuSelector");
  uint32_t end = 0;
  for (uint32_t i = 0; i < dispatcher->Count(); ++i) {
    const pei::DispatchRecord &r = dispatcher->Record(i);
    EXPECT_EQ(r.Order, i + 1) << r.Name;  // the volume's order: every DEPEX holds once the store ran
    EXPECT_EQ(r.Image.ImageBase % pei::ImagePageSize, 0u) << r.Name;
    EXPECT_GE(r.Image.ImageBase, end) << r.Name;
    end = r.Image.End;
    EXPECT_EQ(dispatcher->RecordAt(r.Image.ImageBase + r.Info.CodeRva), &r) << r.Name;
    EXPECT_EQ(dispatcher->RecordAt(r.Image.Entry), &r) << r.Name;
  }
  EXPECT_EQ(dispatcher->RecordAt(end), nullptr);
}

// A TE image's first byte lies FirstRva into its page: the memory asked for covers that skew too,
// from the page to the image's last byte, and the image was written there as the loader makes it.
TEST_F(DispatcherCore, AsksForEachImageFromItsPageToItsLastByte) {
  EXPECT_EQ(dispatcher->Run(core, stub.host()), 25u);
  for (uint32_t i = 0; i < dispatcher->Count(); ++i) {
    const pei::DispatchRecord &r = dispatcher->Record(i);
    ASSERT_TRUE(stub.granted.count(r.Name)) << r.Name;
    const auto page = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(stub.granted[r.Name].at));
    ASSERT_EQ(r.Info.Format, pei::ImageFormat::Te) << r.Name;
    ASSERT_NE(r.Info.FirstRva % pei::ImagePageSize, 0u) << r.Name;  // the case the skew is for
    EXPECT_EQ(r.Image.Start, page + r.Info.FirstRva % pei::ImagePageSize) << r.Name;
    EXPECT_EQ(stub.granted[r.Name].size, r.Image.End - page) << r.Name;
  }
}

// What the dispatcher checks before it loads an image, on its own: every image of the volume passes
// as it loaded, and one whose machine field is damaged is refused at that field's volume offset.
TEST_F(DispatcherCore, ValidatesEachImageAsItLoadsIt) {
  EXPECT_EQ(dispatcher->Run(core, stub.host()), 25u);
  for (uint32_t i = 0; i < dispatcher->Count(); ++i) {
    const pei::DispatchRecord &r = dispatcher->Record(i);
    FvSectionView section{};
    pei::ImageInfo info{};
    pei::ImageError error{};
    ASSERT_TRUE(pei::ValidatePeimImage(dispatcher->Reader(), r.File, &section, &info, &error)) << r.Name;
    EXPECT_EQ(info.EntryRva, r.Info.EntryRva) << r.Name;
    EXPECT_EQ(info.SizeOfImage, r.Info.SizeOfImage) << r.Name;
  }
  const pei::DispatchRecord &store = record("SkuConfigStore");
  FvSectionView section{};
  pei::ImageInfo info{};
  pei::ImageError error{};
  ASSERT_TRUE(dispatcher->Reader().ImageSection(store.File, &section));
  const uint32_t machine = section.Offset + section.HeaderSize + 2;
  volume[machine] ^= 1;
  EXPECT_FALSE(pei::ValidatePeimImage(dispatcher->Reader(), store.File, &section, &info, &error));
  EXPECT_EQ(error.Offset, machine);
  EXPECT_STREQ(error.Reason, "machine is not IA-32 (0x014C)");
}

TEST_F(DispatcherCore, AfterModuleSayingStopLeavesTheRestNotReached) {
  stub.stopAfter = "DefaultBoardSettings";
  EXPECT_EQ(dispatcher->Run(core, stub.host()), 2u);
  EXPECT_EQ(stub.entered, (std::vector<std::string>{"SkuConfigStore", "DefaultBoardSettings"}));
  EXPECT_EQ(inState(pei::DispatchState::NotReached), Modules - 2);
  EXPECT_EQ(record("SkuSelector").Order, 0u);
}

TEST_F(DispatcherCore, AnAbandonedEntryPointEndsTheBoot) {
  stub.abandon = "SkuConfigStore";
  EXPECT_EQ(dispatcher->Run(core, stub.host()), 1u);
  EXPECT_EQ(record("SkuConfigStore").State, pei::DispatchState::Abandoned);
  EXPECT_EQ(inState(pei::DispatchState::NotReached), Modules - 1);
}

// Without memory the store is refused; what waits for its PPI stays pending, reported by DEPEX.
TEST_F(DispatcherCore, NoMemoryRefusesTheImageAndWhatWaitsForItStaysPending) {
  stub.memoryLeft = false;
  EXPECT_EQ(dispatcher->Run(core, stub.host()), 0u);
  const pei::DispatchRecord &store = record("SkuConfigStore");
  EXPECT_EQ(store.State, pei::DispatchState::Refused);
  EXPECT_STREQ(store.Error.Reason, "no memory left for the image");
  EXPECT_EQ(store.Error.Offset, store.File.Offset);
  EXPECT_EQ(inState(pei::DispatchState::Pending), Modules - 1);
  EXPECT_TRUE(stub.entered.empty());
}

}  // namespace

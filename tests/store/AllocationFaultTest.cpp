// Every operation that allocates, with each of its allocations failing in turn.
#include <gtest/gtest.h>

#include <functional>

#include "tests/store/StoreHeader.h"
#include "tests/support/Store.h"

namespace {

using namespace testing_support;

// Runs one store operation per case with each of its allocations failing in turn. A dry run on a
// new store first confirms how many allocations the operation makes. Then each allocation gets a
// new store of its own, where the call must report EFI_OUT_OF_RESOURCES and leave the same shape
// and current SKU as before. Repeating the call without a fault must then succeed.
const uint8_t kBlock[8] = {1, 2, 3, 4, 5, 6, 7, 8};

struct Attempt {
  host::Platform platform;
  SkuConfigStorePpi *store = nullptr;
  Attempt() {
    EXPECT_EQ(host::runModule(platform, load("SkuConfigStore")), EFI_SUCCESS);
    void *ppi = nullptr;
    platform.foundation().locatePpi(&SkuConfigStorePpiGuid, 0, nullptr, &ppi);
    store = static_cast<SkuConfigStorePpi *>(ppi);
    // Something to work on: a board SKU with one 4-byte entry (id 1).
    EXPECT_EQ(store->AddData(store, 0x30, &DataA, kBlock, 4), EFI_SUCCESS);
  }
  StoreShape shape() { return shapeOf(recordsOf(platform, store)); }
};

struct FaultCase {
  const char *name;
  std::function<EFI_STATUS(SkuConfigStorePpi *)> operation;
  // Must be exact, since it bounds the fault loop: too low would leave a failure untried, too high
  // would arm one that the operation never reaches. The dry run checks it.
  uint32_t allocations;
  bool createsSkuFirst = false;  // AddData of a new SKU keeps that SKU when a later allocation fails
};
void PrintTo(const FaultCase &c, std::ostream *out) {
  *out << c.name;
}

class AllocationFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(AllocationFault, EachFailureReportsOutOfResourcesAndLeavesTheStoreAsItWas) {
  const FaultCase &c = GetParam();
  {
    Attempt dry;
    uint32_t start = dry.platform.foundation().heap().allocationCount();
    ASSERT_EQ(c.operation(dry.store), EFI_SUCCESS);
    ASSERT_EQ(dry.platform.foundation().heap().allocationCount() - start, c.allocations);
  }
  for (uint32_t nth = 1; nth <= c.allocations; ++nth) {
    SCOPED_TRACE("failing allocation " + std::to_string(nth));
    Attempt a;
    StoreShape before = a.shape();
    SkuRecord *current = headerOf(a.store)->CurrentSku;
    a.platform.foundation().heap().failAllocation(nth);
    EXPECT_EQ(c.operation(a.store), EFI_OUT_OF_RESOURCES);
    StoreShape after = a.shape();
    if (c.createsSkuFirst && nth > 1) {
      before.skuCount += 1;
      before.skus.push_back({after.skus.back().first, {}});
    }
    EXPECT_EQ(after, before);
    EXPECT_EQ(headerOf(a.store)->CurrentSku, current);
    EXPECT_EQ(c.operation(a.store), EFI_SUCCESS);  // and the store keeps working
  }
}

EFI_GUID boardGuid(SkuConfigStorePpi *s) {
  EFI_GUID g{};
  s->GetSkuInfo(s, 0x30, &g, nullptr);
  return g;
}

INSTANTIATE_TEST_SUITE_P(
    Operations, AllocationFault,
    ::testing::Values(
        FaultCase{"DefineSku", [](auto *s) { return s->DefineSku(s, 0x50, nullptr, "New"); }, 1},
        FaultCase{"GetSkuInfo", [](auto *s) { return s->GetSkuInfo(s, 0x51, nullptr, nullptr); }, 1},
        FaultCase{"SelectSku", [](auto *s) { return s->SelectSku(s, 0x52, nullptr, nullptr); }, 1},
        FaultCase{"AddDataBySkuGuid", [](auto *s) { return s->AddDataBySkuGuid(s, nullptr, &DataB, kBlock, 8); }, 2},
        FaultCase{"AddDataExistingSku", [](auto *s) { return s->AddData(s, 0x30, &DataB, kBlock, 8); }, 2},
        FaultCase{"AddDataNewSku", [](auto *s) { return s->AddData(s, 0x53, &DataB, kBlock, 8); }, 3, true},
        FaultCase{"UpdateDataByIdGrowing", [](auto *s) { return s->UpdateDataById(s, 1, kBlock, 8); }, 1},
        FaultCase{"SetSkuDataGrowing",
                  [](auto *s) {
                    // This lookup is part of the counted operation, but SKU 0x30 already exists,
                    // so the one allocation is the larger copy.
                    EFI_GUID g = boardGuid(s);
                    return s->SetSkuData(s, &g, &DataA, 0, kBlock, 8);
                  },
                  1}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(AllocationFault, AGrowingUpdateThatFailsKeepsTheEntryUnchanged) {
  Attempt a;
  StoreRecordReader records = recordsOf(a.platform, a.store);
  ConfigEntry *entry = recordOf(entriesOf(records, skusOf(records)[1])[0]);
  void *data = entry->Data;
  a.platform.foundation().heap().failAllocation(1);
  EXPECT_EQ(a.store->UpdateDataById(a.store, 1, kBlock, 8), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(entry->Data, data);
  EXPECT_EQ(entry->Size, 4u);
}

}  // namespace

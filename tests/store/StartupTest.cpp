// Start-up of the store and what a module that locates it finds.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/store/StoreHeader.h"
#include "tests/support/Store.h"

namespace {

using testing_support::StoreTest;

// The fixture has already run start-up, so every expectation here describes the store before any
// operation has touched it.
TEST_F(StoreTest, StartUpBuildsTheHeaderTheDefaultSkuAndTheInterface) {
  SkuStoreHeader *h = headerOf(store_);
  EXPECT_EQ(h->Signature, SkuStoreSignature);
  // The signature is read as bytes in memory order, so its lowest byte is 'S' on this
  // little-endian target.
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(&h->Signature), 4), "SKUD");
  EXPECT_EQ(h->Version, 1u);
  EXPECT_EQ(h->SkuCount, 1u);
  EXPECT_EQ(h->EntryCount, 0u);
  EXPECT_EQ(h->NextEntryId, 1u);
  EXPECT_EQ(h->CurrentSku, nullptr);
  // The saved address is how a heap move gets noticed: after one it differs from the interface's
  // own address, and the next operation that passes its argument checks rebases the pointers.
  EXPECT_EQ(h->SavedInterface, &h->Interface);
  EXPECT_TRUE(foundation().heap().contains(reinterpret_cast<uintptr_t>(h)));

  // The installed descriptor is the header's own, naming the embedded interface.
  EFI_PEI_PPI_DESCRIPTOR *d = nullptr;
  void *ppi = nullptr;
  ASSERT_EQ(foundation().locatePpi(&SkuConfigStorePpiGuid, 0, &d, &ppi), EFI_SUCCESS);
  EXPECT_EQ(d, &h->PpiDescriptor);
  // End-of-list bit plus the PPI type bit; the notification below carries the notify-callback bit,
  // 0x20, instead.
  EXPECT_EQ(d->Flags, 0x80000010u);
  EXPECT_TRUE(GuidEqual(*d->Guid, SkuConfigStorePpiGuid));

  // Reading raw words pins the binary layout that callers depend on: AddData has to stay at byte
  // 0x30, which is word 12.
  const auto *words = static_cast<const uint32_t *>(ppi);
  EXPECT_EQ(words[0], 0x554B534Du);  // "MSKU"
  EXPECT_EQ(words[1], 1u);
  EXPECT_EQ(words[0x30 / 4], reinterpret_cast<uintptr_t>(store_->AddData));

  auto skus = skuRecords(this->skus());
  ASSERT_EQ(skus.size(), 1u);
  EXPECT_EQ(skus[0]->Signature, SkuStoreSignature);
  EXPECT_EQ(skus[0]->SkuId, DefaultSkuId);
  EXPECT_TRUE(GuidEqual(skus[0]->SkuGuid, DefaultSkuGuid));
  // All 16 bytes are compared, so the nine after the seven letters must be zero.
  EXPECT_EQ(std::memcmp(skus[0]->Name, "DEFAULT\0\0\0\0\0\0\0\0\0", 16), 0);

  ASSERT_EQ(foundation().notifications().size(), 1u);
  EXPECT_EQ(foundation().notifications()[0]->Flags, 0x80000020u);
  EXPECT_TRUE(GuidEqual(*foundation().notifications()[0]->Guid, EndOfPeiPhasePpiGuid));
}

TEST_F(StoreTest, AFreshStoreHasNoBlocksAndNamesItsDefaultSku) {
  testing_support::Bytes block;
  EXPECT_EQ(get(testing_support::DataA, &block), EFI_NOT_FOUND);
  EXPECT_EQ(get(PcdHookBlockGuid, &block), EFI_NOT_FOUND);
  EFI_GUID guid{};
  char name[16];
  std::memset(name, 0x55, sizeof name);
  ASSERT_EQ(store_->GetSkuInfo(store_, DefaultSkuId, &guid, name), EFI_SUCCESS);
  EXPECT_TRUE(GuidEqual(guid, DefaultSkuGuid));
  EXPECT_EQ(std::memcmp(name, "DEFAULT\0", 8), 0);
  EXPECT_EQ(name[8], 0x55);  // only the name and its terminator are written
}

// Built on the plain gtest fixture because the fault must be armed before the module runs; the
// parameter is the number of the allocation that fails.
class StoreStartupFault : public ::testing::TestWithParam<uint32_t> {};

TEST_P(StoreStartupFault, AFailedAllocationInstallsNothing) {
  host::Platform platform;
  platform.foundation().heap().failAllocation(GetParam());
  EXPECT_EQ(host::runModule(platform, testing_support::load("SkuConfigStore")), EFI_OUT_OF_RESOURCES);
  EXPECT_FALSE(platform.foundation().isInstalled(SkuConfigStorePpiGuid));
  // Even when the second allocation fails, after the first succeeded, neither the interface nor
  // the notification may be left behind.
  EXPECT_TRUE(platform.foundation().notifications().empty());
}

INSTANTIATE_TEST_SUITE_P(HeaderThenDefaultSku, StoreStartupFault, ::testing::Values(1u, 2u));

}  // namespace

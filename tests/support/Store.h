// A store started on a fresh host platform, with readers of its records.
#pragma once

#include <string>
#include <vector>

#include "Guids.h"
#include "store/StoreRecords.h"
#include "tests/support/Harness.h"

namespace testing_support {

// Fixed values rather than generated ones, so each run of the tests sees the same GUIDs. The four
// differ from each other.
inline constexpr EFI_GUID DataA = MakeGuid("0a0a0a0a-0000-4000-8000-00000000000a");
inline constexpr EFI_GUID DataB = MakeGuid("0b0b0b0b-0000-4000-8000-00000000000b");
inline constexpr EFI_GUID SkuG1 = MakeGuid("00000001-1111-4111-8111-111111111111");
inline constexpr EFI_GUID SkuG2 = MakeGuid("00000002-2222-4222-8222-222222222222");

using Bytes = std::vector<uint8_t>;

// What the store holds, for comparing before and after an operation.
struct StoreShape {
  // Equality covers nextEntryId and the list order too, so an operation that uses up an id or
  // reorders the lists counts as a change even when the same records are left.
  uint32_t skuCount, entryCount, nextEntryId;
  uint32_t currentSkuId;                                         // 0xFFFFFFFF when none
  std::vector<std::pair<uint32_t, std::vector<uint32_t>>> skus;  // id and entry ids, in list order
  bool operator==(const StoreShape &) const = default;
};

// Walks the circular list until it is back at the head inside the header, which is no record
// itself; an empty list links to its head and gives no elements. The pointers are to the store's
// own records, not to copies.
inline std::vector<SkuRecord *> skusOf(SkuStoreHeader *h) {
  std::vector<SkuRecord *> out;
  for (ListEntry *l = h->SkuList.ForwardLink; l != &h->SkuList; l = l->ForwardLink) {
    out.push_back(SkuFromLink(l));
  }
  return out;
}

inline std::vector<ConfigEntry *> entriesOf(SkuRecord *sku) {
  std::vector<ConfigEntry *> out;
  for (ListEntry *l = sku->EntryList.ForwardLink; l != &sku->EntryList; l = l->ForwardLink) {
    out.push_back(EntryFromLink(l));
  }
  return out;
}

// Copies plain numbers out of the records, so a shape taken before an operation can still be
// compared after records have changed.
inline StoreShape shapeOf(SkuStoreHeader *h) {
  StoreShape s{
      h->SkuCount, h->EntryCount, h->NextEntryId, h->CurrentSku != nullptr ? h->CurrentSku->SkuId : 0xFFFFFFFFu, {}};
  for (SkuRecord *sku : skusOf(h)) {
    std::vector<uint32_t> ids;
    for (ConfigEntry *e : entriesOf(sku)) {
      ids.push_back(e->EntryId);
    }
    s.skus.push_back({sku->SkuId, ids});
  }
  return s;
}

class StoreTest : public PlatformTest {
 protected:
  // The module has to run before its PPI can be located. A failed ASSERT here makes GoogleTest
  // skip the test body, so tests can use store_ unchecked.
  void SetUp() override {
    ASSERT_EQ(run("SkuConfigStore"), EFI_SUCCESS);
    store_ = locate<SkuConfigStorePpi>(SkuConfigStorePpiGuid);
    ASSERT_NE(store_, nullptr);
  }

  SkuStoreHeader *header() const { return HeaderFromInterface(store_); }

  std::vector<SkuRecord *> skus() const { return skusOf(header()); }
  static std::vector<ConfigEntry *> entries(SkuRecord *sku) { return entriesOf(sku); }
  StoreShape shape() const { return shapeOf(header()); }

  EFI_STATUS add(uint32_t skuId, const EFI_GUID &data, const Bytes &block) {
    return store_->AddData(store_, skuId, &data, block.data(), static_cast<uint32_t>(block.size()));
  }
  // GetData into a buffer of the given room; the block's bytes when it succeeds.
  EFI_STATUS get(const EFI_GUID &data, Bytes *out, uint32_t room = 256) {
    // The extra byte keeps the vector non-empty, so data() is a real pointer even with a room of
    // 0.
    Bytes buffer(room + 1, 0xEE);
    // Carries the room in and the block's size out. On failure *out keeps its old value.
    uint32_t size = room;
    EFI_STATUS status = store_->GetData(store_, &data, buffer.data(), &size);
    if (status == EFI_SUCCESS) {
      buffer.resize(size);
      *out = buffer;
    }
    return status;
  }
  // Runs a provider, makes its board current and fetches its block as a consumer does.
  template <typename Block>
  void registerAndFetch(const char *module, uint32_t sku, const EFI_GUID &dataGuid, host::LoadedModule *loaded,
                        Block *block) {
    *loaded = load(module);
    // The provider has to run first. An ASSERT that fails leaves only this helper, so the calling
    // test goes on.
    ASSERT_EQ(host::runModule(platform(), *loaded), EFI_SUCCESS);
    ASSERT_EQ(store_->SelectSku(store_, sku, nullptr, nullptr), EFI_SUCCESS);
    uint32_t size = sizeof(Block);
    ASSERT_EQ(store_->GetData(store_, &dataGuid, block, &size), EFI_SUCCESS);
    ASSERT_EQ(size, sizeof(Block));
  }

  EFI_GUID skuGuid(uint32_t id) {
    // The status is dropped: if GetSkuInfo writes nothing, the caller gets the zero GUID.
    EFI_GUID g{};
    store_->GetSkuInfo(store_, id, &g, nullptr);
    return g;
  }

  SkuConfigStorePpi *store_ = nullptr;
};

}  // namespace testing_support

// The store's own tests look behind the record reader too: at the header's pointers (the current
// SKU, the last walk, the index, where the interface was) and at the records the views stand for.
#pragma once

#include <vector>

#include "StoreRecordReader.h"
#include "store/StoreRecords.h"

inline SkuStoreHeader *headerOf(SkuConfigStorePpi *store) {
  return HeaderFromInterface(store);
}
inline SkuRecord *recordOf(const StoreSkuView &sku) {
  return reinterpret_cast<SkuRecord *>(sku.Address);
}
inline ConfigEntry *recordOf(const StoreEntryView &entry) {
  return reinterpret_cast<ConfigEntry *>(entry.Address);
}

inline std::vector<SkuRecord *> skuRecords(const std::vector<StoreSkuView> &skus) {
  std::vector<SkuRecord *> out;
  for (const StoreSkuView &s : skus) {
    out.push_back(recordOf(s));
  }
  return out;
}
inline std::vector<ConfigEntry *> entryRecords(const std::vector<StoreEntryView> &entries) {
  std::vector<ConfigEntry *> out;
  for (const StoreEntryView &e : entries) {
    out.push_back(recordOf(e));
  }
  return out;
}

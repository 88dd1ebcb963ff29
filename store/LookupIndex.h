// The lookup index's keys and home slots, and the lookups an add makes, which are answered at the
// home slot nearly always: inline there, the rest out of line (store/Lookup.cpp).
#pragma once

#include "store/StoreInternal.h"

// Spreads a key over a table of Slots slots (a power of two): the top bits of the product.
template <uint32_t Slots>
__attribute__((always_inline)) inline uint32_t HomeSlot(uint32_t Key) {
  static_assert(Slots != 0 && (Slots & (Slots - 1)) == 0);
  return (Key * 0x9E3779B1u) >> (32 - __builtin_ctz(Slots));
}

__attribute__((always_inline)) inline uint32_t GuidKey(const EFI_GUID &Guid) {
  return Guid.Data1 ^ (static_cast<uint32_t>(Guid.Data2) | static_cast<uint32_t>(Guid.Data3) << 16) ^
         GuidBytes32(Guid.Data4) ^ GuidBytes32(Guid.Data4 + 4);
}

__attribute__((always_inline)) inline uint32_t KindKey(const SkuRecord *Sku, const EFI_GUID &DataGuid) {
  return Sku->SkuId ^ GuidKey(DataGuid);
}

// The first SKU with the id when it lies in its home slot, as it nearly always does; else null.
__attribute__((always_inline)) inline SkuRecord *SkuByIdAtHome(SkuStoreHeader *Header, uint32_t SkuId) {
  SkuRecord *Home = Header->Lookup.SkuById[HomeSlot<SkuIndexSlots>(SkuId)];
  return Home != nullptr && Home->SkuId == SkuId ? Home : nullptr;
}

// The first SKU with the GUID; AddData passes the GUID of the SKU it found, which is that SKU as
// long as no earlier one has the same GUID.
__attribute__((always_inline)) inline SkuRecord *FindSkuByGuidAtOnce(SkuStoreHeader *Header, const EFI_GUID *SkuGuid) {
  SkuRecord *Home = Header->Lookup.SkuByGuid[HomeSlot<SkuIndexSlots>(GuidKey(*SkuGuid))];
  if (Home != nullptr && (&Home->SkuGuid == SkuGuid || SameGuid(Home->SkuGuid, *SkuGuid))) {
    return Home;
  }
  return FindSkuByGuid(Header, SkuGuid);
}

// A new entry of a kind the SKU has not held yet takes its home slot when that is free.
__attribute__((always_inline)) inline void IndexKindAtOnce(SkuStoreHeader *Header, SkuRecord *Sku, ConfigEntry *Entry) {
  KindSlot &Home = Header->Lookup.Kinds[HomeSlot<KindIndexSlots>(KindKey(Sku, Entry->DataGuid))];
  if (Home.Sku == nullptr) {
    Home = KindSlot{Sku, Entry};
  } else {
    IndexKind(Header, Sku, Entry);
  }
}

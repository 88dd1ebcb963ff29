// What the configuration store must hold and answer, worked out from its interface's documented
// behaviour alone, so that the store fuzz target can hold the module to it: every status, every
// byte a read hands back, every allocation, and every image published at End-of-PEI.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "Guids.h"
#include "SkuConfigStorePpi.h"
#include "SkuHob.h"

namespace model {

using Bytes = std::vector<uint8_t>;

struct Entry {
  uint32_t id;
  EFI_GUID dataGuid;
  Bytes bytes;
};

struct Sku {
  uint32_t id;
  EFI_GUID guid;
  std::array<char, 16> name{};
  std::vector<Entry> entries;
};

// The heap as the host serves it: 8-byte rounding, at most 0xFFF0 bytes a call, an injected failure.
struct Heap {
  uint32_t capacity = 0, used = 0, failCountdown = 0;
  bool allocate(uint32_t size) {
    if (failCountdown != 0 && --failCountdown == 0) {
      return false;
    }
    const uint32_t rounded = (size + 7u) & ~7u;
    if (size > 0xFFF0 || rounded > capacity - used) {
      return false;
    }
    used += rounded;
    return true;
  }
};

// What a read hands back: which of the outputs it writes, and what.
struct Read {
  EFI_STATUS status = EFI_SUCCESS;
  std::optional<uint32_t> size, cursor;
  std::optional<Bytes> buffer;
};

// An image as OnEndOfPei must publish it: the whole GUID HOB, and where the name's bytes end
// (the bytes after the name's zero up to EntryCount are not written).
struct Image {
  EFI_GUID hobGuid;
  Bytes hob;
  size_t nameEnd;
};

inline constexpr uint32_t kSkuRecordSize = 64, kEntryRecordSize = 44;

class Store {
 public:
  Store(uint32_t heapCapacity, uint32_t heapUsed, uint64_t tsc, uint64_t tscStep) : tsc_(tsc), tscStep_(tscStep) {
    heap.capacity = heapCapacity;
    heap.used = heapUsed;
    Sku fallback{DefaultSkuId, DefaultSkuGuid, {}, {}};
    copyName(fallback.name, "DEFAULT");
    skus.push_back(fallback);
  }

  std::vector<Sku> skus;
  std::optional<size_t> current;
  uint32_t nextId = 1;
  bool indexDirectory = false;  // whether the store holds its index directory
  Heap heap;

  std::optional<size_t> findById(uint32_t id) const {
    for (size_t i = 0; i < skus.size(); ++i) {
      if (skus[i].id == id) {
        return i;
      }
    }
    return std::nullopt;
  }
  std::optional<size_t> findByGuid(const EFI_GUID &guid) const {
    for (size_t i = 0; i < skus.size(); ++i) {
      if (GuidEqual(skus[i].guid, guid)) {
        return i;
      }
    }
    return std::nullopt;
  }
  uint32_t entryCount() const {
    uint32_t n = 0;
    for (const Sku &s : skus) {
      n += static_cast<uint32_t>(s.entries.size());
    }
    return n;
  }
  // The SKU and index of the entry with the id, in list order.
  std::optional<std::pair<size_t, size_t>> findEntry(uint32_t id) const {
    for (size_t s = 0; s < skus.size(); ++s) {
      for (size_t e = 0; e < skus[s].entries.size(); ++e) {
        if (skus[s].entries[e].id == id) {
          return std::pair{s, e};
        }
      }
    }
    return std::nullopt;
  }

  EFI_STATUS defineSku(uint32_t id, const EFI_GUID *guid, const char *name) {
    if (exists(id, guid)) {
      update(*findById(id), guid, name);
      return EFI_SUCCESS;
    }
    return create(id, guid, name).first;
  }

  // The name's bytes as GetSkuInfo copies them (up to and including the zero), and the GUID.
  EFI_STATUS getSkuInfo(uint32_t id, Bytes *name, EFI_GUID *guid) {
    auto [status, at] = findOrCreate(id);
    if (status != EFI_SUCCESS) {
      return status;
    }
    const Sku &s = skus[at];
    name->assign(s.name.begin(), s.name.begin() + std::min<size_t>(strnlen(s.name.data(), 16) + 1, 16));
    *guid = s.guid;
    return EFI_SUCCESS;
  }

  EFI_STATUS selectSku(uint32_t id, const EFI_GUID *guid, const char *name) {
    size_t at;
    if (exists(id, guid)) {
      at = *findById(id);
      update(at, guid, name);
    } else {
      auto [status, created] = create(id, guid, name);
      if (status != EFI_SUCCESS) {
        return status;
      }
      at = created;
    }
    current = at;
    return EFI_SUCCESS;
  }

  EFI_STATUS addDataBySkuGuid(const EFI_GUID *skuGuid, const EFI_GUID *dataGuid, const Bytes *block) {
    const EFI_GUID target = skuGuid != nullptr ? *skuGuid : skus[*findById(DefaultSkuId)].guid;
    return addEntry(target, dataGuid, block);
  }

  EFI_STATUS addData(uint32_t id, const EFI_GUID *dataGuid, const Bytes *block) {
    auto [status, at] = findOrCreate(id);
    if (status != EFI_SUCCESS) {
      return status;
    }
    return addEntry(skus[at].guid, dataGuid, block);  // by that SKU's GUID, through the interface
  }

  Read getData(const EFI_GUID *dataGuid, uint32_t room) const {
    const Sku &s = skus[readingSku(*dataGuid)];
    const Entry *e = firstMatch(s, *dataGuid, std::nullopt);
    if (e == nullptr) {
      return {EFI_NOT_FOUND, {}, {}, {}};
    }
    const uint32_t size = static_cast<uint32_t>(e->bytes.size());
    if (room < size) {
      return {EFI_BUFFER_TOO_SMALL, size, {}, {}};
    }
    return {EFI_SUCCESS, size, {}, e->bytes};
  }

  // GetNextData (no SKU GUID) or GetSkuData; a cursor of none is no cursor.
  Read cursorWalk(std::optional<EFI_GUID> skuGuid, const EFI_GUID &dataGuid, std::optional<uint32_t> cursor) const {
    size_t at;
    if (skuGuid) {
      auto found = findByGuid(*skuGuid);
      if (!found) {
        return {EFI_NOT_FOUND, {}, {}, {}};
      }
      at = *found;
    } else {
      at = readingSku(dataGuid);
    }
    const Entry *e = firstMatch(skus[at], dataGuid, cursor);
    if (e == nullptr) {
      return {EFI_NOT_FOUND, {}, {}, {}};
    }
    Read r{EFI_SUCCESS, static_cast<uint32_t>(e->bytes.size()), {}, e->bytes};
    if (cursor) {
      r.cursor = e->id;
    }
    return r;
  }

  EFI_STATUS updateDataById(uint32_t id, const Bytes &block) {
    auto found = findEntry(id);
    if (!found) {
      return EFI_NOT_FOUND;
    }
    return replace(skus[found->first].entries[found->second], block);
  }

  EFI_STATUS setSkuData(const EFI_GUID &skuGuid, const EFI_GUID &dataGuid, uint32_t id, const Bytes &block) {
    auto at = findByGuid(skuGuid);
    if (!at) {
      return EFI_NOT_FOUND;
    }
    for (Entry &e : skus[*at].entries) {
      if (GuidEqual(e.dataGuid, dataGuid) && (id == 0 || e.id == id)) {
        return replace(e, block);
      }
    }
    return EFI_NOT_FOUND;
  }

  EFI_STATUS removeDataById(uint32_t id) {
    auto found = findEntry(id);
    if (!found) {
      return EFI_NOT_FOUND;
    }
    auto &entries = skus[found->first].entries;
    entries.erase(entries.begin() + static_cast<long>(found->second));
    return EFI_SUCCESS;
  }

  // OnEndOfPei with room bytes left in the HOB list (before its end-of-list HOB).
  EFI_STATUS endOfPei(uint32_t room, std::vector<Image> *published) const {
    EFI_STATUS status = publish(skus[*findById(DefaultSkuId)], DefaultSkuHobGuid, &room, published);
    if (status != EFI_SUCCESS || !current) {
      return status;
    }
    return publish(skus[*findById(skus[*current].id)], CurrentSkuHobGuid, &room, published);
  }

  static void copyName(std::array<char, 16> &to, const char *from) {
    size_t i = 0;
    for (; i < 15 && from[i] != 0; ++i) {
      to[i] = from[i];
    }
    for (; i < 15; ++i) {
      to[i] = 0;
    }
  }

 private:
  bool exists(uint32_t id, const EFI_GUID *guid) const {
    for (const Sku &s : skus) {
      if (s.id == id && (guid == nullptr || GuidEqual(s.guid, *guid))) {
        return true;
      }
    }
    return false;
  }
  void update(size_t at, const EFI_GUID *guid, const char *name) {
    if (name != nullptr) {
      copyName(skus[at].name, name);
    }
    if (guid != nullptr) {
      skus[at].guid = *guid;
    }
  }
  std::pair<EFI_STATUS, size_t> create(uint32_t id, const EFI_GUID *guid, const char *name) {
    if (!heap.allocate(kSkuRecordSize)) {
      return {EFI_OUT_OF_RESOURCES, 0};
    }
    Sku s{id, {}, {}, {}};
    if (name != nullptr) {
      copyName(s.name, name);
    }
    if (guid != nullptr) {
      s.guid = *guid;
    } else {
      // Made up from the SKU count before this one and the time-stamp counter.
      s.guid.Data1 = 0xD765D283;
      s.guid.Data2 = 0x8692;
      s.guid.Data3 = static_cast<uint16_t>(skus.size());
      for (int b = 0; b < 8; ++b) {
        s.guid.Data4[b] = static_cast<uint8_t>(tsc_ >> (8 * b));
      }
      tsc_ += tscStep_;
    }
    skus.push_back(s);
    return {EFI_SUCCESS, skus.size() - 1};
  }
  std::pair<EFI_STATUS, size_t> findOrCreate(uint32_t id) {
    if (auto at = findById(id)) {
      return {EFI_SUCCESS, *at};
    }
    return create(id, nullptr, nullptr);
  }
  EFI_STATUS addEntry(const EFI_GUID &skuGuid, const EFI_GUID *dataGuid, const Bytes *block) {
    if (dataGuid == nullptr || block == nullptr || block->empty()) {
      return EFI_INVALID_PARAMETER;
    }
    auto at = findByGuid(skuGuid);
    if (!at) {
      return EFI_NOT_FOUND;
    }
    if (!heap.allocate(kEntryRecordSize) || !heap.allocate(static_cast<uint32_t>(block->size()))) {
      return EFI_OUT_OF_RESOURCES;
    }
    skus[*at].entries.push_back({nextId++, *dataGuid, *block});
    indexEntry(nextId - 1);
    return EFI_SUCCESS;
  }
  // The store's entry index takes a chunk of 64 slots for every 64 ids beyond the first 64 (and a
  // directory of 512 chunks the first time); a failed allocation only leaves ids unindexed.
  void indexEntry(uint32_t id) {
    if (id < 64 || id % 64 != 0 || id / 64 >= 512) {
      return;
    }
    if (!indexDirectory) {
      indexDirectory = heap.allocate(512 * 4);
    }
    if (indexDirectory) {
      heap.allocate(64 * 8);
    }
  }
  EFI_STATUS replace(Entry &e, const Bytes &block) {
    if (block.size() > e.bytes.size() && !heap.allocate(static_cast<uint32_t>(block.size()))) {
      return EFI_OUT_OF_RESOURCES;
    }
    e.bytes = block;
    return EFI_SUCCESS;
  }
  size_t readingSku(const EFI_GUID &dataGuid) const {
    if (current) {
      auto at = findById(skus[*current].id);
      if (at && firstMatch(skus[*at], dataGuid, std::nullopt) != nullptr) {
        return *at;
      }
    }
    return *findById(DefaultSkuId);
  }
  static const Entry *firstMatch(const Sku &s, const EFI_GUID &dataGuid, std::optional<uint32_t> cursor) {
    for (const Entry &e : s.entries) {
      if (GuidEqual(e.dataGuid, dataGuid) && (!cursor || *cursor == 0 || e.id > *cursor)) {
        return &e;
      }
    }
    return nullptr;
  }
  static EFI_STATUS publish(const Sku &s, const EFI_GUID &hobGuid, uint32_t *room, std::vector<Image> *out) {
    if (s.entries.empty()) {
      return EFI_SUCCESS;
    }
    uint64_t total = sizeof(SkuHobImage) + uint64_t{sizeof(SkuHobEntry)} * s.entries.size();
    for (const Entry &e : s.entries) {
      total += e.bytes.size();
    }
    const uint64_t length = total + SkuHobGuidHeaderSize, rounded = (length + 7) & ~uint64_t{7};
    // An image a 16-bit HOB length cannot describe is not written; nor one the list has no room for.
    if (length > 0xFFF8 || rounded > *room) {
      return EFI_OUT_OF_RESOURCES;
    }
    *room -= static_cast<uint32_t>(rounded);
    Image image{hobGuid, Bytes(length, 0), 0};
    uint8_t *h = image.hob.data();
    auto put = [&](size_t at, const void *v, size_t n) { memcpy(h + at, v, n); };
    const uint16_t type = EFI_HOB_TYPE_GUID_EXTENSION, hobLength = static_cast<uint16_t>(rounded);
    put(0, &type, 2);
    put(2, &hobLength, 2);
    put(8, &hobGuid, 16);
    SkuHobImage fixed{SkuHobSignature, SkuHobVersion, hobGuid, static_cast<uint32_t>(total), s.id, s.guid, {}, 0};
    fixed.EntryCount = static_cast<uint32_t>(s.entries.size());
    const size_t nameLength = strnlen(s.name.data(), 15);
    memcpy(fixed.Name, s.name.data(), nameLength);
    put(24, &fixed, sizeof fixed);
    image.nameEnd = 24 + offsetof(SkuHobImage, Name) + nameLength + 1;
    uint32_t offset = static_cast<uint32_t>(sizeof(SkuHobImage) + sizeof(SkuHobEntry) * s.entries.size());
    for (size_t i = 0; i < s.entries.size(); ++i) {
      const Entry &e = s.entries[i];
      SkuHobEntry d{SkuHobEntrySignature, SkuHobEntryVersion, e.dataGuid, offset,
                    static_cast<uint32_t>(e.bytes.size())};
      put(24 + sizeof(SkuHobImage) + sizeof(SkuHobEntry) * i, &d, sizeof d);
      if (!e.bytes.empty()) {
        put(24 + offset, e.bytes.data(), e.bytes.size());
      }
      offset += static_cast<uint32_t>(e.bytes.size());
    }
    out->push_back(std::move(image));
    return EFI_SUCCESS;
  }

  uint64_t tsc_, tscStep_;
};

}  // namespace model

/*
 * Checks the pointers a moved store holds against the bounds of the new heap and collects one text
 * for each that falls outside. The header's own fields and the entry index come first, then the
 * circular SKU list, and inside each SKU its entry list. One PointerCheck carries the bounds and
 * the texts through the whole walk, and its answer decides whether a pointer is followed.
 */
#include "tools/peisim/StorePointers.h"

#include <fmt/format.h>

namespace peisim {
namespace {

class PointerCheck {
 public:
  PointerCheck(uintptr_t low, uintptr_t high) : low_(low), high_(high) {}

  // True when the pointer may be followed: it lies in the heap (a null one is never followed).
  bool inHeap(const void *pointer, const std::string &field, bool nullable = false) {
    auto address = reinterpret_cast<uintptr_t>(pointer);
    if (pointer == nullptr && nullable) {
      return false;
    }
    // The range is half open: with low 0x1000 and high 0x2000, 0x1fff passes and 0x2000 is
    // reported, against a heap printed as 0x1000-0x1fff. A null pointer that is not nullable is
    // tested like any other address.
    if (address >= low_ && address < high_) {
      return true;
    }
    found_.push_back(fmt::format("the store's {} points at {:#x}, outside the moved heap {:#x}-{:#x}", field, address,
                                 low_, high_ - 1));
    return false;
  }
  bool links(const ListEntry &l, const std::string &owner) {
    // Both links are tested before the result is formed, so a bad BackLink does not hide a bad
    // ForwardLink.
    bool back = inHeap(l.BackLink, owner + ".BackLink");
    return inHeap(l.ForwardLink, owner + ".ForwardLink") && back;
  }
  void slots(const IndexSlot *slots, uint32_t firstId) {
    for (uint32_t i = 0; i < IndexChunkSlots; ++i) {
      inHeap(slots[i].Entry, fmt::format("index slot of entry {}.Entry", firstId + i), true);
      inHeap(slots[i].Sku, fmt::format("index slot of entry {}.Sku", firstId + i), true);
    }
  }
  std::vector<std::string> found() && { return std::move(found_); }

 private:
  uintptr_t low_, high_;
  std::vector<std::string> found_;
};

void checkIndex(const EntryIndex &index, PointerCheck &check) {
  check.slots(index.FirstChunk, 0);
  if (!check.inHeap(index.Directory, "index directory", true)) {
    return;
  }
  // Chunk 0 is FirstChunk, checked above, so the directory counts from 1.
  for (uint32_t chunk = 1; chunk < IndexDirectorySize; ++chunk) {
    if (check.inHeap(index.Directory[chunk], fmt::format("index directory[{}]", chunk), true)) {
      check.slots(index.Directory[chunk], chunk * IndexChunkSlots);
    }
  }
}

void checkEntries(const SkuRecord &sku, PointerCheck &check, size_t &budget) {
  const ListEntry *l = sku.EntryList.ForwardLink;
  while (l != &sku.EntryList && budget-- > 0) {
    const ConfigEntry *e = EntryFromLink(const_cast<ListEntry *>(l));
    check.inHeap(e->Data, fmt::format("entry {}.Data", e->EntryId), true);
    if (!check.links(e->Link, fmt::format("entry {}.Link", e->EntryId))) {
      return;
    }
    l = e->Link.ForwardLink;
  }
}

}  // namespace

std::vector<std::string> pointersOutside(const SkuStoreHeader &header, uintptr_t low, uintptr_t high) {
  PointerCheck check(low, high);
  check.inHeap(header.SavedInterface, "SavedInterface");
  check.inHeap(header.PpiDescriptor.Ppi, "PpiDescriptor.Ppi");
  check.inHeap(header.CurrentSku, "CurrentSku", true);
  check.inHeap(header.LastWalk.Entry, "LastWalk.Entry", true);
  check.inHeap(header.LastWalk.Sku, "LastWalk.Sku", true);
  check.inHeap(header.LastWalk.PassedOver, "LastWalk.PassedOver", true);
  checkIndex(header.Index, check);
  // Each record is at least a link pair, so a walk longer than the heap has slots is a cycle.
  size_t budget = (high - low) / sizeof(ListEntry);
  // The lists are circular: the last record's ForwardLink is the address of the head, so the
  // header itself has to lie in the range too.
  if (!check.links(header.SkuList, "SkuList")) {
    return std::move(check).found();
  }
  for (const ListEntry *l = header.SkuList.ForwardLink; l != &header.SkuList && budget-- > 0;) {
    const SkuRecord *sku = SkuFromLink(const_cast<ListEntry *>(l));
    const std::string owner = fmt::format("SKU {:#x}", sku->SkuId);
    // A bad entry list costs only this SKU's entries; the walk still goes on through sku->Link.
    bool entries = check.links(sku->EntryList, owner + ".EntryList");
    if (entries) {
      checkEntries(*sku, check, budget);
    }
    if (!check.links(sku->Link, owner + ".Link")) {
      break;
    }
    l = sku->Link.ForwardLink;
  }
  return std::move(check).found();
}

}  // namespace peisim

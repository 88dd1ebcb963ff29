/*
 * Hosts one pei::Core on a heap and a HOB buffer that this object owns, and records what the core
 * reports back. The service methods forward to the core and return its status unchanged. The
 * core's hooks carry this object as their context, and the static record and admit functions cast
 * it back to reach the members. Because of those stored pointers, the object must stay at one
 * address, and copying is deleted.
 */
#include "host/Foundation.h"

#include <algorithm>
#include <cstring>

#include "Guids.h"

namespace host {

Foundation::Foundation(uint32_t heapCapacity, uintptr_t heapBase)
    : heap_(std::make_unique<Heap>(heapCapacity, heapBase)), hobs_(new uint8_t[kHobListCapacity]) {
  // The hooks are complete before Init() receives them, and the heap and HOB buffer already exist,
  // as they are built in the initialiser list.
  pei::CoreHooks hooks;
  hooks.Context = this;
  hooks.Located = &recordLocate;
  hooks.CallbackRan = &recordCallback;
  hooks.AllocationAllowed = &admitAllocation;
  core_.Init(&heap_->pool(), hobs_.get(), kHobListCapacity, hooks);
  // The services reference sits in the four bytes below the IDT base.
  uint32_t ref = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(servicesRef()));
  std::memcpy(&idt_[4], &ref, sizeof ref);
}

uint32_t Foundation::idtBase() const {
  // The base is eight bytes into idt_, so the four bytes below it are idt_[4] to idt_[7], where
  // the constructor put the reference.
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&idt_[8]));
}

void Foundation::recordLocate(void *self, const EFI_GUID &guid) {
  auto &locates = static_cast<Foundation *>(self)->locates_;
  // Counts are kept in a list searched by GUID value: lookups of A, B and A leave A with 2 and B
  // with 1, in order of first lookup.
  auto counted = std::find_if(locates.begin(), locates.end(), [&](const auto &c) { return GuidEqual(c.first, guid); });
  if (counted == locates.end()) {
    locates.push_back({guid, 1});
  } else {
    ++counted->second;
  }
}

void Foundation::recordCallback(void *self, const EFI_GUID *guid, EFI_STATUS status,
                                EFI_PEIM_NOTIFY_ENTRY_POINT callback) {
  auto *f = static_cast<Foundation *>(self);
  ++f->callbacks_;
  // Stores the GUID pointer, not a copy, so reading it later needs the GUID to be still in place.
  f->callbackResults_.push_back({guid, status, reinterpret_cast<uintptr_t>(callback)});
}

bool Foundation::admitAllocation(void *self) {
  // The heap decides whether an allocation may go ahead; the core just gets the answer.
  return static_cast<Foundation *>(self)->heap_->admit();
}

EFI_STATUS Foundation::installPpi(const EFI_PEI_PPI_DESCRIPTOR *list) {
  return core_.InstallPpi(list);
}

EFI_STATUS Foundation::locatePpi(const EFI_GUID *guid, UINTN instance, EFI_PEI_PPI_DESCRIPTOR **descriptor,
                                 void **ppi) {
  return core_.LocatePpi(guid, instance, descriptor, ppi);
}

EFI_STATUS Foundation::notifyPpi(const EFI_PEI_NOTIFY_DESCRIPTOR *list) {
  return core_.NotifyPpi(list);
}

EFI_STATUS Foundation::getHobList(void **hobList) {
  return core_.GetHobList(hobList);
}

EFI_STATUS Foundation::createHob(uint16_t type, uint16_t length, void **hob) {
  return core_.CreateHob(type, length, hob);
}

EFI_STATUS Foundation::allocatePool(UINTN size, void **buffer) {
  return core_.AllocatePool(size, buffer);
}

std::vector<EFI_PEI_PPI_DESCRIPTOR *> Foundation::installedPpis() const {
  // The vector is a snapshot: descriptors installed later do not appear in it.
  std::vector<EFI_PEI_PPI_DESCRIPTOR *> all;
  for (uint32_t i = 0; i < core_.PpiCount(); ++i) {
    all.push_back(core_.Ppi(i));
  }
  return all;
}

std::vector<EFI_PEI_NOTIFY_DESCRIPTOR *> Foundation::notifications() const {
  std::vector<EFI_PEI_NOTIFY_DESCRIPTOR *> all;
  for (uint32_t i = 0; i < core_.NotifyCount(); ++i) {
    all.push_back(core_.Notify(i));
  }
  return all;
}

uint32_t Foundation::locateCount(const EFI_GUID &guid) const {
  for (const auto &c : locates_) {
    if (GuidEqual(c.first, guid)) {
      return c.second;
    }
  }
  // A GUID that was never looked up has no entry and counts as zero.
  return 0;
}

bool Foundation::isInstalled(const EFI_GUID &guid) const {
  return core_.IsInstalled(guid);
}

std::optional<std::string> Foundation::migrate(int64_t distance) {
  // The copy comes first, and if it fails the core is not told of a move, so its pointers still
  // refer to the old heap. An empty result means success.
  if (auto error = heap_->copyBy(distance)) {
    return error;
  }
  // The core takes a 32-bit distance, so the caller's value must fit in int32_t for heap and core
  // to agree on the move.
  core_.HeapMoved(static_cast<int32_t>(distance));
  return std::nullopt;
}

EFI_STATUS Foundation::signalEndOfPei() {
  return core_.SignalEndOfPei();
}

EFI_HOB_GUID_TYPE *Foundation::addGuidHob(const EFI_GUID &name, const void *data, uint16_t size) {
  return core_.AddGuidHob(name, data, size);
}

std::vector<const EFI_HOB_GUID_TYPE *> Foundation::guidHobs(const EFI_GUID &name) const {
  std::vector<const EFI_HOB_GUID_TYPE *> found;
  // The pointers lead into the HOB buffer, which is allocated apart from the heap, so migrate()
  // does not move what they point to.
  core_.ForEachGuidHob(name, [&](const EFI_HOB_GUID_TYPE *hob) { found.push_back(hob); });
  return found;
}

}  // namespace host

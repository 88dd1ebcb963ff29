#include "host/Foundation.h"

#include <algorithm>
#include <cstring>

#include "Guids.h"

namespace host {
namespace {

EFI_STATUS EFIAPI Unsupported() {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI InstallPpiService(EFI_PEI_SERVICES_REF s, const EFI_PEI_PPI_DESCRIPTOR *list) {
  return Foundation::from(s).installPpi(list);
}
EFI_STATUS EFIAPI LocatePpiService(EFI_PEI_SERVICES_REF s, const EFI_GUID *guid, UINTN instance,
                                   EFI_PEI_PPI_DESCRIPTOR **descriptor, void **ppi) {
  return Foundation::from(s).locatePpi(guid, instance, descriptor, ppi);
}
EFI_STATUS EFIAPI NotifyPpiService(EFI_PEI_SERVICES_REF s, const EFI_PEI_NOTIFY_DESCRIPTOR *list) {
  return Foundation::from(s).notifyPpi(list);
}
EFI_STATUS EFIAPI GetHobListService(EFI_PEI_SERVICES_REF s, void **hobList) {
  return Foundation::from(s).getHobList(hobList);
}
EFI_STATUS EFIAPI CreateHobService(EFI_PEI_SERVICES_REF s, uint16_t type, uint16_t length, void **hob) {
  return Foundation::from(s).createHob(type, length, hob);
}
EFI_STATUS EFIAPI AllocatePoolService(EFI_PEI_SERVICES_REF s, UINTN size, void **buffer) {
  return Foundation::from(s).allocatePool(size, buffer);
}

// The End-of-PEI PPI carries no interface of its own.
const uint32_t kEndOfPeiInterface = 0;
const EFI_PEI_PPI_DESCRIPTOR kEndOfPeiDescriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                                    &EndOfPeiPhasePpiGuid, const_cast<uint32_t *>(&kEndOfPeiInterface)};

template <typename T>
T *shifted(T *pointer, int64_t distance) {
  return reinterpret_cast<T *>(static_cast<uintptr_t>(reinterpret_cast<uintptr_t>(pointer) + distance));
}

}  // namespace

Foundation &Foundation::from(EFI_PEI_SERVICES_REF services) {
  return *reinterpret_cast<const Anchor *>(services)->owner;
}

Foundation::Foundation(uint32_t heapCapacity, uintptr_t heapBase)
    : heap_(std::make_unique<Heap>(heapCapacity, heapBase)), hobs_(new uint8_t[kHobListCapacity]) {
  table_.Hdr.Signature = PEI_SERVICES_SIGNATURE;
  table_.Hdr.Revision = (1u << 16) | 70;
  table_.Hdr.HeaderSize = sizeof(EFI_PEI_SERVICES);
  // Every slot first returns EFI_UNSUPPORTED; then the six services the system uses.
  auto *slots = reinterpret_cast<EFI_PEI_UNUSED_SERVICE *>(&table_.InstallPpi);
  for (size_t i = 0; i < (sizeof(table_) - sizeof(table_.Hdr)) / sizeof(void *); ++i) {
    slots[i] = &Unsupported;
  }
  table_.InstallPpi = &InstallPpiService;
  table_.LocatePpi = &LocatePpiService;
  table_.NotifyPpi = &NotifyPpiService;
  table_.GetHobList = &GetHobListService;
  table_.CreateHob = &CreateHobService;
  table_.AllocatePool = &AllocatePoolService;
  anchor_ = {&table_, this};

  // The services reference sits in the four bytes below the IDT base.
  uint32_t ref = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&anchor_.table));
  std::memcpy(&idt_[4], &ref, sizeof ref);

  // HOB list: hand-off HOB, then the end of the list. Unwritten HOB bytes read 0xCC.
  std::memset(hobs_.get(), 0xCC, kHobListCapacity);
  EFI_HOB_HANDOFF_INFO_TABLE handoff{};
  handoff.Header = {EFI_HOB_TYPE_HANDOFF, sizeof handoff, 0};
  handoff.Version = 9;
  handoff.EfiMemoryBottom = heap_->base();
  handoff.EfiMemoryTop = heap_->base() + heap_->capacity();
  handoff.EfiEndOfHobList = reinterpret_cast<uintptr_t>(hobs_.get()) + sizeof handoff;
  std::memcpy(hobs_.get(), &handoff, sizeof handoff);
  hobEnd_ = sizeof handoff;
  EFI_HOB_GENERIC_HEADER end{EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER), 0};
  std::memcpy(hobs_.get() + hobEnd_, &end, sizeof end);
}

uint32_t Foundation::idtBase() const {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&idt_[8]));
}

EFI_STATUS Foundation::installPpi(const EFI_PEI_PPI_DESCRIPTOR *list) {
  if (list == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Check the whole list before keeping any of it.
  std::vector<EFI_PEI_PPI_DESCRIPTOR *> added;
  for (const EFI_PEI_PPI_DESCRIPTOR *d = list;; ++d) {
    if ((d->Flags & EFI_PEI_PPI_DESCRIPTOR_PPI) == 0 || d->Guid == nullptr || added.size() == kMaxListLength) {
      return EFI_INVALID_PARAMETER;
    }
    added.push_back(const_cast<EFI_PEI_PPI_DESCRIPTOR *>(d));
    if (d->Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) {
      break;
    }
  }
  ppis_.insert(ppis_.end(), added.begin(), added.end());
  // Notifications registered so far, in registration order; nested installs run to completion.
  for (EFI_PEI_PPI_DESCRIPTOR *ppi : added) {
    std::vector<EFI_PEI_NOTIFY_DESCRIPTOR *> waiting = notifies_;
    for (EFI_PEI_NOTIFY_DESCRIPTOR *notify : waiting) {
      if (GuidEqual(*notify->Guid, *ppi->Guid)) {
        runCallbacks(notify, ppi);
      }
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS Foundation::locatePpi(const EFI_GUID *guid, UINTN instance, EFI_PEI_PPI_DESCRIPTOR **descriptor,
                                 void **ppi) {
  if (guid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto counted =
      std::find_if(locates_.begin(), locates_.end(), [&](const auto &c) { return GuidEqual(c.first, *guid); });
  if (counted == locates_.end()) {
    locates_.push_back({*guid, 1});
  } else {
    ++counted->second;
  }
  UINTN seen = 0;
  for (EFI_PEI_PPI_DESCRIPTOR *d : ppis_) {
    if (!GuidEqual(*d->Guid, *guid)) {
      continue;
    }
    if (seen++ == instance) {
      if (descriptor != nullptr) {
        *descriptor = d;
      }
      if (ppi != nullptr) {
        *ppi = d->Ppi;
      }
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS Foundation::notifyPpi(const EFI_PEI_NOTIFY_DESCRIPTOR *list) {
  if (list == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<EFI_PEI_NOTIFY_DESCRIPTOR *> added;
  for (const EFI_PEI_NOTIFY_DESCRIPTOR *d = list;; ++d) {
    if ((d->Flags & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_TYPES) == 0 || d->Guid == nullptr || d->Notify == nullptr ||
        added.size() == kMaxListLength) {
      return EFI_INVALID_PARAMETER;
    }
    added.push_back(const_cast<EFI_PEI_NOTIFY_DESCRIPTOR *>(d));
    if (d->Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) {
      break;
    }
  }
  notifies_.insert(notifies_.end(), added.begin(), added.end());
  // A callback for a PPI that is already installed runs now, once per installed instance.
  for (EFI_PEI_NOTIFY_DESCRIPTOR *notify : added) {
    std::vector<EFI_PEI_PPI_DESCRIPTOR *> present = ppis_;
    for (EFI_PEI_PPI_DESCRIPTOR *ppi : present) {
      if (GuidEqual(*notify->Guid, *ppi->Guid)) {
        runCallbacks(notify, ppi);
      }
    }
  }
  return EFI_SUCCESS;
}

void Foundation::runCallbacks(const EFI_PEI_NOTIFY_DESCRIPTOR *notify, const EFI_PEI_PPI_DESCRIPTOR *ppi) {
  ++callbacks_;
  const EFI_GUID *guid = ppi->Guid;
  EFI_PEIM_NOTIFY_ENTRY_POINT callback = notify->Notify;
  EFI_STATUS status = callback(servicesRef(), const_cast<EFI_PEI_NOTIFY_DESCRIPTOR *>(notify), ppi->Ppi);
  callbackResults_.push_back({guid, status, reinterpret_cast<uintptr_t>(callback)});
}

EFI_STATUS Foundation::getHobList(void **hobList) {
  if (hobList == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *hobList = hobs_.get();
  return EFI_SUCCESS;
}

EFI_STATUS Foundation::createHob(uint16_t type, uint16_t length, void **hob) {
  if (hob == nullptr || length >= 0xFFF9 || length < sizeof(EFI_HOB_GENERIC_HEADER)) {
    return EFI_INVALID_PARAMETER;
  }
  uint32_t rounded = (length + 7u) & ~7u;
  if (hobEnd_ + rounded + sizeof(EFI_HOB_GENERIC_HEADER) > kHobListCapacity) {
    return EFI_OUT_OF_RESOURCES;
  }
  uint8_t *at = hobs_.get() + hobEnd_;
  EFI_HOB_GENERIC_HEADER header{type, static_cast<uint16_t>(rounded), 0};
  std::memcpy(at, &header, sizeof header);
  hobEnd_ += rounded;
  EFI_HOB_GENERIC_HEADER end{EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER), 0};
  std::memcpy(hobs_.get() + hobEnd_, &end, sizeof end);
  auto *handoff = reinterpret_cast<EFI_HOB_HANDOFF_INFO_TABLE *>(hobs_.get());
  handoff->EfiEndOfHobList = reinterpret_cast<uintptr_t>(hobs_.get() + hobEnd_);
  *hob = at;
  return EFI_SUCCESS;
}

EFI_STATUS Foundation::allocatePool(UINTN size, void **buffer) {
  if (buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  void *p = heap_->allocate(size);
  if (p == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  *buffer = p;
  return EFI_SUCCESS;
}

uint32_t Foundation::locateCount(const EFI_GUID &guid) const {
  for (const auto &c : locates_) {
    if (GuidEqual(c.first, guid)) {
      return c.second;
    }
  }
  return 0;
}

bool Foundation::isInstalled(const EFI_GUID &guid) const {
  for (const EFI_PEI_PPI_DESCRIPTOR *d : ppis_) {
    if (GuidEqual(*d->Guid, guid)) {
      return true;
    }
  }
  return false;
}

std::optional<std::string> Foundation::migrate(int64_t distance) {
  uintptr_t oldBase = heap_->base();
  uint32_t capacity = heap_->capacity();
  if (auto error = heap_->moveBy(distance)) {
    return error;
  }
  auto inOld = [&](const void *p) {
    auto a = reinterpret_cast<uintptr_t>(p);
    return a >= oldBase && a - oldBase < capacity;
  };
  auto convert = [&](auto *&pointer) {
    if (inOld(reinterpret_cast<const void *>(pointer))) {
      pointer = shifted(pointer, distance);
    }
  };
  // Each descriptor's own address, its GUID pointer and its third field, where they point into the heap.
  for (EFI_PEI_PPI_DESCRIPTOR *&d : ppis_) {
    convert(d);
    convert(d->Guid);
    convert(d->Ppi);
  }
  for (EFI_PEI_NOTIFY_DESCRIPTOR *&d : notifies_) {
    convert(d);
    convert(d->Guid);
    convert(d->Notify);
  }
  return std::nullopt;
}

EFI_STATUS Foundation::signalEndOfPei() {
  return installPpi(&kEndOfPeiDescriptor);
}

EFI_HOB_GUID_TYPE *Foundation::addGuidHob(const EFI_GUID &name, const void *data, uint16_t size) {
  void *hob = nullptr;
  if (EFI_ERROR(
          createHob(EFI_HOB_TYPE_GUID_EXTENSION, static_cast<uint16_t>(sizeof(EFI_HOB_GUID_TYPE) + size), &hob))) {
    return nullptr;
  }
  auto *guidHob = static_cast<EFI_HOB_GUID_TYPE *>(hob);
  guidHob->Name = name;
  std::memcpy(guidHob + 1, data, size);
  return guidHob;
}

std::vector<const EFI_HOB_GUID_TYPE *> Foundation::guidHobs(const EFI_GUID &name) const {
  std::vector<const EFI_HOB_GUID_TYPE *> found;
  const uint8_t *list = hobs_.get();
  auto *handoff = reinterpret_cast<const EFI_HOB_HANDOFF_INFO_TABLE *>(list);
  // The walk stays before the end-of-list HOB whose address the hand-off HOB states.
  const uint64_t endAddress = handoff->EfiEndOfHobList, start = reinterpret_cast<uintptr_t>(list);
  if (handoff->Header.HobType != EFI_HOB_TYPE_HANDOFF || endAddress < start ||
      endAddress - start > kHobListCapacity - sizeof(EFI_HOB_GENERIC_HEADER)) {
    return found;
  }
  const size_t end = static_cast<size_t>(endAddress - start);
  for (size_t at = 0; at < end;) {
    auto *h = reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(list + at);
    // A length below the header, not a multiple of 8, or past the end ends the walk.
    if (h->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST || h->HobLength < sizeof *h || h->HobLength % 8 != 0 ||
        h->HobLength > end - at) {
      break;
    }
    if (h->HobType == EFI_HOB_TYPE_GUID_EXTENSION && h->HobLength >= sizeof(EFI_HOB_GUID_TYPE)) {
      auto *g = reinterpret_cast<const EFI_HOB_GUID_TYPE *>(h);
      if (GuidEqual(g->Name, name)) {
        found.push_back(g);
      }
    }
    at += h->HobLength;
  }
  return found;
}

}  // namespace host

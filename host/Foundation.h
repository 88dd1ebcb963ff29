// The host's PEI Foundation: the one PEI core over a heap placed with mmap, with the recording this
// host keeps (PPI lookups, callback results) and migration into a freshly mapped copy.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PiPei.h"
#include "host/Heap.h"
#include "pei/PeiCore.h"

namespace host {

class Foundation {
 public:
  static constexpr uint32_t kDefaultHeapCapacity = 0x40000;
  static constexpr uintptr_t kDefaultHeapBase = 0x60000000;
  static constexpr uint32_t kHobListCapacity = pei::HostHobListCapacity;
  static constexpr uint32_t kMaxListLength = pei::MaxListLength;

  explicit Foundation(uint32_t heapCapacity = kDefaultHeapCapacity, uintptr_t heapBase = kDefaultHeapBase);
  Foundation(const Foundation &) = delete;
  Foundation &operator=(const Foundation &) = delete;

  // What a module receives: the double pointer to the services table.
  EFI_PEI_SERVICES_REF servicesRef() const { return core_.ServicesRef(); }
  const EFI_PEI_SERVICES &services() const { return core_.Services(); }
  pei::Core &core() { return core_; }
  // An IDT base whose preceding four bytes hold the services reference.
  uint32_t idtBase() const;

  // The services, as the table's entries call them.
  EFI_STATUS installPpi(const EFI_PEI_PPI_DESCRIPTOR *list);
  EFI_STATUS locatePpi(const EFI_GUID *guid, UINTN instance, EFI_PEI_PPI_DESCRIPTOR **descriptor, void **ppi);
  EFI_STATUS notifyPpi(const EFI_PEI_NOTIFY_DESCRIPTOR *list);
  EFI_STATUS getHobList(void **hobList);
  EFI_STATUS createHob(uint16_t type, uint16_t length, void **hob);
  EFI_STATUS allocatePool(UINTN size, void **buffer);

  // Host-side helpers.
  Heap &heap() { return *heap_; }
  bool isInstalled(const EFI_GUID &guid) const;
  // Moves the whole heap by distance and converts the descriptors that point into it.
  std::optional<std::string> migrate(int64_t distance);
  // Installs the End-of-PEI PPI, which runs its notifications; returns InstallPpi's status.
  EFI_STATUS signalEndOfPei();
  // Creates a GUID-extension HOB with the given data; returns its header or null.
  EFI_HOB_GUID_TYPE *addGuidHob(const EFI_GUID &name, const void *data, uint16_t size);

  const uint8_t *hobList() const { return core_.HobList(); }
  // Every GUID-extension HOB with this name, in list order.
  std::vector<const EFI_HOB_GUID_TYPE *> guidHobs(const EFI_GUID &name) const;

  std::vector<EFI_PEI_PPI_DESCRIPTOR *> installedPpis() const;
  std::vector<EFI_PEI_NOTIFY_DESCRIPTOR *> notifications() const;
  uint32_t callbackCount() const { return callbacks_; }
  // How often LocatePpi was asked for this GUID.
  uint32_t locateCount(const EFI_GUID &guid) const;
  // What each notification callback returned, in the order they ran.
  struct CallbackResult {
    const EFI_GUID *guid;
    EFI_STATUS status;
    uintptr_t callback = 0;  // the function that ran, which tells whose it is
  };
  const std::vector<CallbackResult> &callbackResults() const { return callbackResults_; }

 private:
  static void recordLocate(void *self, const EFI_GUID &guid);
  static void recordCallback(void *self, const EFI_GUID *guid, EFI_STATUS status, EFI_PEIM_NOTIFY_ENTRY_POINT callback);
  static bool admitAllocation(void *self);

  alignas(8) uint8_t idt_[16]{};
  std::unique_ptr<Heap> heap_;
  std::unique_ptr<uint8_t[]> hobs_;
  pei::Core core_;
  uint32_t callbacks_ = 0;
  std::vector<CallbackResult> callbackResults_;
  std::vector<std::pair<EFI_GUID, uint32_t>> locates_;
};

}  // namespace host

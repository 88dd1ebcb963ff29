// The PEI core both targets host: services table, PPI database with callback notifications, HOB
// list, pool heap with memory migration, and End-of-PEI. Freestanding: the host gives it memory
// for the heap and the HOB list and, through hooks, records what it wants to see.
#pragma once

#include <stdint.h>

#include "Guids.h"
#include "HobWalk.h"
#include "PiPei.h"

namespace pei {

inline constexpr uint32_t MaxListLength = 64;  // descriptors per install or notify call
inline constexpr uint32_t MaxPpis = 128;       // installed descriptors; one more list is refused whole
inline constexpr uint32_t MaxNotifies = 128;   // registered notify descriptors
inline constexpr uint32_t MaxAllocation = 0xFFF0;
inline constexpr uint8_t HeapFreshFill = 0xAF;  // what new allocations hold: their users zero them
inline constexpr uint8_t HobFill = 0xCC;        // what unwritten HOB bytes hold
// The HOB list each of our hosts gives the core: one size on every target, so that a list runs full
// alike on all of them.
inline constexpr uint32_t HostHobListCapacity = 0x40000;

// The heap AllocatePool serves from: a block of fixed capacity, 8-byte aligned allocations.
struct PoolHeap {
  uint32_t Base = 0;
  uint32_t Capacity = 0;
  uint32_t Used = 0;

  // Null when the request is too large or the heap is full.
  void *Allocate(uint32_t Size);
  bool Contains(uint32_t Address) const { return Address >= Base && Address - Base < Capacity; }
};

// What the host wants to know of the core's work; any hook may be null.
struct CoreHooks {
  void *Context = nullptr;
  void (*Located)(void *Context, const EFI_GUID &Guid) = nullptr;
  void (*CallbackRan)(void *Context, const EFI_GUID *Guid, EFI_STATUS Status,
                      EFI_PEIM_NOTIFY_ENTRY_POINT Callback) = nullptr;
  // Fault injection: false fails this allocation with EFI_OUT_OF_RESOURCES.
  bool (*AllocationAllowed)(void *Context) = nullptr;
};

class Core {
 public:
  // Builds the services table and a HOB list in HobBuffer (a hand-off HOB followed by the end of
  // the list) over the given heap, whose bytes the host has already filled.
  void Init(PoolHeap *Heap, uint8_t *HobBuffer, uint32_t HobCapacity, const CoreHooks &Hooks);

  // What a module receives: the double pointer to the services table.
  EFI_PEI_SERVICES_REF ServicesRef() const { return const_cast<EFI_PEI_SERVICES_REF>(&Anchor.Table); }
  const EFI_PEI_SERVICES &Services() const { return Table; }
  static Core &From(EFI_PEI_SERVICES_REF Services);

  // The services, as the table's entries call them.
  EFI_STATUS InstallPpi(const EFI_PEI_PPI_DESCRIPTOR *List);
  // Puts New where Old was in the database (one descriptor, its list flag ignored) and runs the
  // notifications registered for New's GUID. EFI_INVALID_PARAMETER for a null or incomplete
  // descriptor, EFI_NOT_FOUND when Old is not installed.
  EFI_STATUS ReInstallPpi(const EFI_PEI_PPI_DESCRIPTOR *Old, const EFI_PEI_PPI_DESCRIPTOR *New);
  EFI_STATUS LocatePpi(const EFI_GUID *Guid, UINTN Instance, EFI_PEI_PPI_DESCRIPTOR **Descriptor, void **Ppi);
  EFI_STATUS NotifyPpi(const EFI_PEI_NOTIFY_DESCRIPTOR *List);
  EFI_STATUS GetHobList(void **List);
  EFI_STATUS CreateHob(uint16_t Type, uint16_t Length, void **Hob);
  EFI_STATUS AllocatePool(UINTN Size, void **Buffer);

  bool IsInstalled(const EFI_GUID &Guid) const;
  // Installs the End-of-PEI PPI, which runs its notifications; returns InstallPpi's status.
  EFI_STATUS SignalEndOfPei();
  // A GUID-extension HOB with a copy of Data; null when the list is full.
  EFI_HOB_GUID_TYPE *AddGuidHob(const EFI_GUID &Name, const void *Data, uint16_t Size);
  // The heap's bytes now lie Distance further on (copied there by the host): every installed PPI
  // and notify descriptor has its own address, its GUID pointer and its third field converted,
  // each only where it points into the old heap, and the heap serves from its new base.
  void HeapMoved(int32_t Distance);

  const uint8_t *HobList() const { return Hobs; }
  uint32_t HobListCapacity() const { return HobCapacity; }
  // Calls Visit with every GUID-extension HOB of this name, in list order. The walk stays before
  // the end-of-list HOB the hand-off HOB states and ends at a length below the header, not a
  // multiple of 8, or running past that end.
  template <typename Visitor>
  void ForEachGuidHob(const EFI_GUID &Name, Visitor Visit) const;

  uint32_t PpiCount() const { return Ppis; }
  EFI_PEI_PPI_DESCRIPTOR *Ppi(uint32_t Index) const { return PpiList[Index]; }
  uint32_t NotifyCount() const { return Notifies; }
  EFI_PEI_NOTIFY_DESCRIPTOR *Notify(uint32_t Index) const { return NotifyList[Index]; }
  PoolHeap &Heap() const { return *Pool; }

 private:
  struct ServicesAnchor {
    const EFI_PEI_SERVICES *Table;  // the services reference points here
    Core *Owner;
  };
  void RunCallback(const EFI_PEI_NOTIFY_DESCRIPTOR *Notify, const EFI_PEI_PPI_DESCRIPTOR *Ppi);
  // Runs, in registration order, every notification registered so far for the PPI at PpiList[Index].
  void NotifyInstalled(uint32_t Index);

  ServicesAnchor Anchor{};
  EFI_PEI_SERVICES Table{};
  CoreHooks Hooks{};
  PoolHeap *Pool = nullptr;
  uint8_t *Hobs = nullptr;
  uint32_t HobCapacity = 0;
  uint32_t HobEnd = 0;  // offset of the end-of-list HOB
  EFI_PEI_PPI_DESCRIPTOR *PpiList[MaxPpis]{};
  uint32_t Ppis = 0;
  EFI_PEI_NOTIFY_DESCRIPTOR *NotifyList[MaxNotifies]{};
  uint32_t Notifies = 0;
};

// The HOB-list walk is include/HobWalk.h's, which the modules share.
using ::ForEachGuidHobIn;
using ::ForEachHobIn;

template <typename Visitor>
void Core::ForEachGuidHob(const EFI_GUID &Name, Visitor Visit) const {
  ForEachGuidHobIn(Hobs, HobCapacity, Name, Visit);
}

}  // namespace pei

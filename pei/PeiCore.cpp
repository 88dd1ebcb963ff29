#include "pei/PeiCore.h"

// Byte copies go through the compiler: memcpy and memset come from the C library on the host and
// from the memory routines the image links on bare metal.

namespace pei {
namespace {

EFI_STATUS EFIAPI Unsupported() {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI InstallPpiService(EFI_PEI_SERVICES_REF S, const EFI_PEI_PPI_DESCRIPTOR *List) {
  return Core::From(S).InstallPpi(List);
}
EFI_STATUS EFIAPI ReInstallPpiService(EFI_PEI_SERVICES_REF S, const EFI_PEI_PPI_DESCRIPTOR *Old,
                                      const EFI_PEI_PPI_DESCRIPTOR *New) {
  return Core::From(S).ReInstallPpi(Old, New);
}
EFI_STATUS EFIAPI LocatePpiService(EFI_PEI_SERVICES_REF S, const EFI_GUID *Guid, UINTN Instance,
                                   EFI_PEI_PPI_DESCRIPTOR **Descriptor, void **Ppi) {
  return Core::From(S).LocatePpi(Guid, Instance, Descriptor, Ppi);
}
EFI_STATUS EFIAPI NotifyPpiService(EFI_PEI_SERVICES_REF S, const EFI_PEI_NOTIFY_DESCRIPTOR *List) {
  return Core::From(S).NotifyPpi(List);
}
EFI_STATUS EFIAPI GetHobListService(EFI_PEI_SERVICES_REF S, void **List) {
  return Core::From(S).GetHobList(List);
}
EFI_STATUS EFIAPI CreateHobService(EFI_PEI_SERVICES_REF S, uint16_t Type, uint16_t Length, void **Hob) {
  return Core::From(S).CreateHob(Type, Length, Hob);
}
EFI_STATUS EFIAPI AllocatePoolService(EFI_PEI_SERVICES_REF S, UINTN Size, void **Buffer) {
  return Core::From(S).AllocatePool(Size, Buffer);
}

// The End-of-PEI PPI has no interface: its callbacks receive null, as under the firmware's core.
const EFI_PEI_PPI_DESCRIPTOR EndOfPeiDescriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                                   &EndOfPeiPhasePpiGuid, nullptr};

// Whether a descriptor has the flag of its kind, its GUID and (for a notification) its callback.
bool Complete(const EFI_PEI_PPI_DESCRIPTOR &D) {
  return (D.Flags & EFI_PEI_PPI_DESCRIPTOR_PPI) != 0 && D.Guid != nullptr;
}
bool Complete(const EFI_PEI_NOTIFY_DESCRIPTOR &D) {
  return (D.Flags & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_TYPES) != 0 && D.Guid != nullptr && D.Notify != nullptr;
}

// The length of a descriptor list up to its terminating entry, or 0 when an entry is incomplete or
// the list runs too long.
template <typename Descriptor>
uint32_t CheckedLength(const Descriptor *List) {
  uint32_t Count = 0;
  for (const Descriptor *D = List;; ++D) {
    // Completeness is tested before the terminate flag, so a faulty last entry also rejects the
    // list. A list of 64 entries passes; at a 65th, Count is already 64 and the result is 0, which
    // bounds the walk when no entry terminates.
    if (!Complete(*D) || Count == MaxListLength) {
      return 0;
    }
    ++Count;
    if (D->Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) {
      return Count;
    }
  }
}

// Unsigned addition lets a negative Distance work by wrapping. With the old heap at 0x1000, 0x100
// bytes long, and a Distance of 0x500, 0x1010 becomes 0x1510 while 0x2000 stays as it is.
template <typename T>
void ConvertInto(T *&Pointer, const PoolHeap &Old, int32_t Distance) {
  const auto Address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(Pointer));
  if (Old.Contains(Address)) {
    Pointer = reinterpret_cast<T *>(static_cast<uintptr_t>(Address + static_cast<uint32_t>(Distance)));
  }
}

}  // namespace

void *PoolHeap::Allocate(uint32_t Size) {
  const uint32_t Rounded = (Size + 7u) & ~7u;
  // Size is tested as well as Rounded because rounding can wrap: 0xFFFFFFFF would round to 0 and
  // seem to fit. Used never passes Capacity here, so the subtraction cannot wrap. A Size of 13
  // takes 16 bytes; a Size of 0 succeeds without advancing the heap.
  if (Size > MaxAllocation || Rounded > Capacity - Used) {
    return nullptr;
  }
  void *At = reinterpret_cast<void *>(static_cast<uintptr_t>(Base + Used));
  Used += Rounded;
  return At;
}

Core &Core::From(EFI_PEI_SERVICES_REF Services) {
  // The reference is the address of Anchor.Table, so Table must stay the first member of
  // ServicesAnchor, and only a reference from ServicesRef may be passed in.
  return *reinterpret_cast<const ServicesAnchor *>(Services)->Owner;
}

void Core::Init(PoolHeap *Heap, uint8_t *HobBuffer, uint32_t Capacity, const CoreHooks &WithHooks) {
  Table.Hdr.Signature = PEI_SERVICES_SIGNATURE;
  Table.Hdr.Revision = (1u << 16) | 70;
  Table.Hdr.HeaderSize = sizeof(EFI_PEI_SERVICES);
  // Every slot first returns EFI_UNSUPPORTED; then the services the system uses.
  auto *Slots = reinterpret_cast<EFI_PEI_UNUSED_SERVICE *>(&Table.InstallPpi);
  for (uint32_t i = 0; i < (sizeof(Table) - sizeof(Table.Hdr)) / sizeof(void *); ++i) {
    Slots[i] = &Unsupported;
  }
  Table.InstallPpi = &InstallPpiService;
  Table.ReInstallPpi = &ReInstallPpiService;
  Table.LocatePpi = &LocatePpiService;
  Table.NotifyPpi = &NotifyPpiService;
  Table.GetHobList = &GetHobListService;
  Table.CreateHob = &CreateHobService;
  Table.AllocatePool = &AllocatePoolService;
  Anchor = {&Table, this};
  Hooks = WithHooks;
  Pool = Heap;
  Ppis = 0;
  Notifies = 0;

  // The hand-off HOB states the end of the list from the start.
  Hobs = HobBuffer;
  HobCapacity = Capacity;
  __builtin_memset(Hobs, HobFill, HobCapacity);
  EFI_HOB_HANDOFF_INFO_TABLE Handoff{};
  Handoff.Header = {EFI_HOB_TYPE_HANDOFF, sizeof Handoff, 0};
  Handoff.Version = 9;
  Handoff.EfiMemoryBottom = Pool->Base;
  Handoff.EfiMemoryTop = Pool->Base + Pool->Capacity;
  Handoff.EfiEndOfHobList = reinterpret_cast<uintptr_t>(Hobs) + sizeof Handoff;
  __builtin_memcpy(Hobs, &Handoff, sizeof Handoff);
  HobEnd = sizeof Handoff;
  EFI_HOB_GENERIC_HEADER End = {EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER), 0};
  __builtin_memcpy(Hobs + HobEnd, &End, sizeof End);
}

EFI_STATUS Core::InstallPpi(const EFI_PEI_PPI_DESCRIPTOR *List) {
  if (List == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Check the whole list before keeping any of it.
  const uint32_t Count = CheckedLength(List);
  if (Count == 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (Ppis + Count > MaxPpis) {
    return EFI_OUT_OF_RESOURCES;
  }
  const uint32_t First = Ppis;
  for (uint32_t i = 0; i < Count; ++i) {
    PpiList[Ppis++] = const_cast<EFI_PEI_PPI_DESCRIPTOR *>(&List[i]);
  }
  for (uint32_t p = First; p < First + Count; ++p) {
    NotifyInstalled(p);
  }
  return EFI_SUCCESS;
}

EFI_STATUS Core::ReInstallPpi(const EFI_PEI_PPI_DESCRIPTOR *Old, const EFI_PEI_PPI_DESCRIPTOR *New) {
  if (Old == nullptr || New == nullptr || !Complete(*New)) {
    return EFI_INVALID_PARAMETER;
  }
  for (uint32_t i = 0; i < Ppis; ++i) {
    if (PpiList[i] == Old) {
      PpiList[i] = const_cast<EFI_PEI_PPI_DESCRIPTOR *>(New);
      NotifyInstalled(i);
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

void Core::NotifyInstalled(uint32_t Index) {
  // Notifications registered so far, in registration order; nested installs run to completion.
  const uint32_t Waiting = Notifies;
  for (uint32_t n = 0; n < Waiting; ++n) {
    if (GuidEqual(*NotifyList[n]->Guid, *PpiList[Index]->Guid)) {
      RunCallback(NotifyList[n], PpiList[Index]);
    }
  }
}

EFI_STATUS Core::LocatePpi(const EFI_GUID *Guid, UINTN Instance, EFI_PEI_PPI_DESCRIPTOR **Descriptor, void **Ppi) {
  if (Guid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Hooks.Located != nullptr) {
    Hooks.Located(Hooks.Context, *Guid);
  }
  UINTN Seen = 0;
  for (uint32_t i = 0; i < Ppis; ++i) {
    // Seen advances only on a matching GUID, since || stops at a mismatch. For Instance 1 in a
    // list A, B, A, the first A raises Seen to 1, B is passed over and the second A is returned.
    if (!GuidEqual(*PpiList[i]->Guid, *Guid) || Seen++ != Instance) {
      continue;
    }
    if (Descriptor != nullptr) {
      *Descriptor = PpiList[i];
    }
    if (Ppi != nullptr) {
      *Ppi = PpiList[i]->Ppi;
    }
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS Core::NotifyPpi(const EFI_PEI_NOTIFY_DESCRIPTOR *List) {
  if (List == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const uint32_t Count = CheckedLength(List);
  if (Count == 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (Notifies + Count > MaxNotifies) {
    return EFI_OUT_OF_RESOURCES;
  }
  const uint32_t First = Notifies;
  for (uint32_t i = 0; i < Count; ++i) {
    NotifyList[Notifies++] = const_cast<EFI_PEI_NOTIFY_DESCRIPTOR *>(&List[i]);
  }
  // A callback for a PPI that is already installed runs now, once per installed instance.
  for (uint32_t n = First; n < First + Count; ++n) {
    // Fixed for the same reason as in InstallPpi: a PPI installed by a callback runs this already
    // registered notification itself.
    const uint32_t Present = Ppis;
    for (uint32_t p = 0; p < Present; ++p) {
      if (GuidEqual(*NotifyList[n]->Guid, *PpiList[p]->Guid)) {
        RunCallback(NotifyList[n], PpiList[p]);
      }
    }
  }
  return EFI_SUCCESS;
}

void Core::RunCallback(const EFI_PEI_NOTIFY_DESCRIPTOR *Notify, const EFI_PEI_PPI_DESCRIPTOR *Ppi) {
  // The GUID and callback are read before the call, so the hook reports what was called even if
  // the callback changes the descriptors. The callback's status goes to the hook alone.
  const EFI_GUID *Guid = Ppi->Guid;
  const EFI_PEIM_NOTIFY_ENTRY_POINT Callback = Notify->Notify;
  const EFI_STATUS Status = Callback(ServicesRef(), const_cast<EFI_PEI_NOTIFY_DESCRIPTOR *>(Notify), Ppi->Ppi);
  if (Hooks.CallbackRan != nullptr) {
    Hooks.CallbackRan(Hooks.Context, Guid, Status, Callback);
  }
}

EFI_STATUS Core::GetHobList(void **List) {
  if (List == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *List = Hobs;
  return EFI_SUCCESS;
}

EFI_STATUS Core::CreateHob(uint16_t Type, uint16_t Length, void **Hob) {
  // The upper limit keeps the rounded length within 16 bits: 0xFFF8 stays as it is, but 0xFFF9
  // would round to 0x10000 and be stored as 0.
  if (Hob == nullptr || Length >= 0xFFF9 || Length < sizeof(EFI_HOB_GENERIC_HEADER)) {
    return EFI_INVALID_PARAMETER;
  }
  const uint32_t Rounded = (Length + 7u) & ~7u;
  // Counts room for a new end HOB too, so the list can always be terminated.
  if (HobEnd + Rounded + sizeof(EFI_HOB_GENERIC_HEADER) > HobCapacity) {
    return EFI_OUT_OF_RESOURCES;
  }
  uint8_t *At = Hobs + HobEnd;
  const EFI_HOB_GENERIC_HEADER Header = {Type, static_cast<uint16_t>(Rounded), 0};
  // The header overwrites the old end HOB. The body is left for the caller to fill.
  __builtin_memcpy(At, &Header, sizeof Header);
  HobEnd += Rounded;
  const EFI_HOB_GENERIC_HEADER End = {EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER), 0};
  __builtin_memcpy(Hobs + HobEnd, &End, sizeof End);
  auto *Handoff = reinterpret_cast<EFI_HOB_HANDOFF_INFO_TABLE *>(Hobs);
  Handoff->EfiEndOfHobList = reinterpret_cast<uintptr_t>(Hobs + HobEnd);
  *Hob = At;
  return EFI_SUCCESS;
}

EFI_STATUS Core::AllocatePool(UINTN Size, void **Buffer) {
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Asked before the heap is touched, so a refused request uses up no space.
  if (Hooks.AllocationAllowed != nullptr && !Hooks.AllocationAllowed(Hooks.Context)) {
    return EFI_OUT_OF_RESOURCES;
  }
  void *At = Pool->Allocate(Size);
  if (At == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  *Buffer = At;
  return EFI_SUCCESS;
}

// Does not call the Located hook, so a query made here is not reported as a module's lookup.
bool Core::IsInstalled(const EFI_GUID &Guid) const {
  for (uint32_t i = 0; i < Ppis; ++i) {
    if (GuidEqual(*PpiList[i]->Guid, Guid)) {
      return true;
    }
  }
  return false;
}

EFI_STATUS Core::SignalEndOfPei() {
  return InstallPpi(&EndOfPeiDescriptor);
}

EFI_HOB_GUID_TYPE *Core::AddGuidHob(const EFI_GUID &Name, const void *Data, uint16_t Size) {
  void *Hob = nullptr;
  if (EFI_ERROR(
          CreateHob(EFI_HOB_TYPE_GUID_EXTENSION, static_cast<uint16_t>(sizeof(EFI_HOB_GUID_TYPE) + Size), &Hob))) {
    return nullptr;
  }
  auto *GuidHob = static_cast<EFI_HOB_GUID_TYPE *>(Hob);
  GuidHob->Name = Name;
  // The data follows the GUID directly. HobLength includes the rounding, so 5 bytes of data make a
  // 32-byte HOB whose last 3 bytes are not data.
  __builtin_memcpy(GuidHob + 1, Data, Size);
  return GuidHob;
}

void Core::HeapMoved(int32_t Distance) {
  // A copy of the old range, against which every pointer is tested.
  const PoolHeap Old = *Pool;
  for (uint32_t i = 0; i < Ppis; ++i) {
    // The descriptor's own address is converted first, so the next two lines edit the moved copy;
    // the host must therefore have copied the bytes already.
    ConvertInto(PpiList[i], Old, Distance);
    ConvertInto(PpiList[i]->Guid, Old, Distance);
    ConvertInto(PpiList[i]->Ppi, Old, Distance);
  }
  for (uint32_t i = 0; i < Notifies; ++i) {
    ConvertInto(NotifyList[i], Old, Distance);
    ConvertInto(NotifyList[i]->Guid, Old, Distance);
    ConvertInto(NotifyList[i]->Notify, Old, Distance);
  }
  Pool->Base = Old.Base + static_cast<uint32_t>(Distance);
}

}  // namespace pei

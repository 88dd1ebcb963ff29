#include "metal/PeiCore.h"

#include "Guids.h"
#include "platform/Memory.h"

namespace metal {
namespace {

constexpr uint32_t MaxListLength = 64;
constexpr uint32_t MaxPpis = 128;
constexpr uint32_t MaxNotifies = 64;
constexpr uint32_t MaxCallbacks = 256;
constexpr uint32_t MaxAllocation = 0xFFF0;
constexpr uint8_t FreshFill = 0xAF;  // what new allocations hold: their users zero them
constexpr uint8_t HobFill = 0xCC;    // what unwritten HOB bytes hold

EFI_PEI_SERVICES Table;
const EFI_PEI_SERVICES *TablePointer = &Table;
EFI_PEI_PPI_DESCRIPTOR *Ppis[MaxPpis];
uint32_t PpiCount = 0;
EFI_PEI_NOTIFY_DESCRIPTOR *Notifies[MaxNotifies];
uint32_t NotifyCount = 0;
CallbackResult Callbacks[MaxCallbacks];
uint32_t CallbacksRun = 0;
uint32_t Heap = HeapBase;
uint32_t HeapUsed = 0;
uint32_t HobEnd = 0;

uint8_t *Hobs() {
  return reinterpret_cast<uint8_t *>(HobListBase);
}

void RunCallback(const EFI_PEI_NOTIFY_DESCRIPTOR *Notify, const EFI_PEI_PPI_DESCRIPTOR *Ppi) {
  const EFI_GUID *Guid = Ppi->Guid;
  EFI_STATUS Status = Notify->Notify(ServicesRef(), const_cast<EFI_PEI_NOTIFY_DESCRIPTOR *>(Notify), Ppi->Ppi);
  if (CallbacksRun < MaxCallbacks) {
    Callbacks[CallbacksRun] = {Guid, Status, reinterpret_cast<const void *>(Notify->Notify)};
  }
  ++CallbacksRun;
}

EFI_STATUS EFIAPI Unsupported() {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI InstallPpiService(EFI_PEI_SERVICES_REF, const EFI_PEI_PPI_DESCRIPTOR *List) {
  return InstallPpi(List);
}
EFI_STATUS EFIAPI LocatePpiService(EFI_PEI_SERVICES_REF, const EFI_GUID *Guid, UINTN Instance,
                                   EFI_PEI_PPI_DESCRIPTOR **Descriptor, void **Ppi) {
  return LocatePpi(Guid, Instance, Descriptor, Ppi);
}

EFI_STATUS EFIAPI NotifyPpiService(EFI_PEI_SERVICES_REF, const EFI_PEI_NOTIFY_DESCRIPTOR *List) {
  if (List == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  uint32_t Count = 0;
  for (const EFI_PEI_NOTIFY_DESCRIPTOR *D = List;; ++D) {
    if ((D->Flags & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_TYPES) == 0 || D->Guid == nullptr || D->Notify == nullptr ||
        Count == MaxListLength) {
      return EFI_INVALID_PARAMETER;
    }
    ++Count;
    if (D->Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) {
      break;
    }
  }
  if (NotifyCount + Count > MaxNotifies) {
    return EFI_OUT_OF_RESOURCES;
  }
  const uint32_t First = NotifyCount;
  for (uint32_t i = 0; i < Count; ++i) {
    Notifies[NotifyCount++] = const_cast<EFI_PEI_NOTIFY_DESCRIPTOR *>(&List[i]);
  }
  // A callback for a PPI that is already installed runs now, once per installed instance.
  for (uint32_t n = First; n < First + Count; ++n) {
    const uint32_t Present = PpiCount;
    for (uint32_t p = 0; p < Present; ++p) {
      if (GuidEqual(*Notifies[n]->Guid, *Ppis[p]->Guid)) {
        RunCallback(Notifies[n], Ppis[p]);
      }
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetHobListService(EFI_PEI_SERVICES_REF, void **List) {
  if (List == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *List = Hobs();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CreateHobService(EFI_PEI_SERVICES_REF, uint16_t Type, uint16_t Length, void **Hob) {
  if (Hob == nullptr || Length >= 0xFFF9 || Length < sizeof(EFI_HOB_GENERIC_HEADER)) {
    return EFI_INVALID_PARAMETER;
  }
  const uint32_t Rounded = (Length + 7u) & ~7u;
  if (HobEnd + Rounded + sizeof(EFI_HOB_GENERIC_HEADER) > HobListCapacity) {
    return EFI_OUT_OF_RESOURCES;
  }
  uint8_t *At = Hobs() + HobEnd;
  EFI_HOB_GENERIC_HEADER Header = {Type, static_cast<uint16_t>(Rounded), 0};
  CopyMem(At, &Header, sizeof Header);
  HobEnd += Rounded;
  EFI_HOB_GENERIC_HEADER End = {EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER), 0};
  CopyMem(Hobs() + HobEnd, &End, sizeof End);
  auto *Handoff = reinterpret_cast<EFI_HOB_HANDOFF_INFO_TABLE *>(Hobs());
  Handoff->EfiEndOfHobList = reinterpret_cast<uint32_t>(Hobs() + HobEnd);
  *Hob = At;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI AllocatePoolService(EFI_PEI_SERVICES_REF, UINTN Size, void **Buffer) {
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const uint32_t Rounded = (Size + 7u) & ~7u;
  if (Size > MaxAllocation || Rounded > HeapCapacity - HeapUsed) {
    return EFI_OUT_OF_RESOURCES;
  }
  *Buffer = reinterpret_cast<void *>(Heap + HeapUsed);
  HeapUsed += Rounded;
  return EFI_SUCCESS;
}

template <typename T>
void Convert(T *&Pointer, uint32_t OldBase, int32_t Distance) {
  const uint32_t Address = reinterpret_cast<uint32_t>(Pointer);
  if (Address >= OldBase && Address - OldBase < HeapCapacity) {
    Pointer = reinterpret_cast<T *>(Address + static_cast<uint32_t>(Distance));
  }
}

}  // namespace

void CoreInit() {
  Table.Hdr.Signature = PEI_SERVICES_SIGNATURE;
  Table.Hdr.Revision = (1u << 16) | 70;
  Table.Hdr.HeaderSize = sizeof(EFI_PEI_SERVICES);
  // Every slot first returns EFI_UNSUPPORTED; then the six services the system uses.
  auto *Slots = reinterpret_cast<EFI_PEI_UNUSED_SERVICE *>(&Table.InstallPpi);
  for (uint32_t i = 0; i < (sizeof(Table) - sizeof(Table.Hdr)) / sizeof(void *); ++i) {
    Slots[i] = &Unsupported;
  }
  Table.InstallPpi = &InstallPpiService;
  Table.LocatePpi = &LocatePpiService;
  Table.NotifyPpi = &NotifyPpiService;
  Table.GetHobList = &GetHobListService;
  Table.CreateHob = &CreateHobService;
  Table.AllocatePool = &AllocatePoolService;

  SetMem(reinterpret_cast<void *>(HeapBase), HeapCapacity, FreshFill);
  SetMem(Hobs(), HobListCapacity, HobFill);
  EFI_HOB_HANDOFF_INFO_TABLE Handoff{};
  Handoff.Header = {EFI_HOB_TYPE_HANDOFF, sizeof Handoff, 0};
  Handoff.Version = 9;
  Handoff.EfiMemoryBottom = HeapBase;
  Handoff.EfiMemoryTop = HeapBase + HeapCapacity;
  CopyMem(Hobs(), &Handoff, sizeof Handoff);
  HobEnd = sizeof Handoff;
  EFI_HOB_GENERIC_HEADER End = {EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER), 0};
  CopyMem(Hobs() + HobEnd, &End, sizeof End);
}

EFI_PEI_SERVICES_REF ServicesRef() {
  return &TablePointer;
}

EFI_STATUS InstallPpi(const EFI_PEI_PPI_DESCRIPTOR *List) {
  if (List == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Check the whole list before keeping any of it.
  uint32_t Count = 0;
  for (const EFI_PEI_PPI_DESCRIPTOR *D = List;; ++D) {
    if ((D->Flags & EFI_PEI_PPI_DESCRIPTOR_PPI) == 0 || D->Guid == nullptr || Count == MaxListLength) {
      return EFI_INVALID_PARAMETER;
    }
    ++Count;
    if (D->Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) {
      break;
    }
  }
  if (PpiCount + Count > MaxPpis) {
    return EFI_OUT_OF_RESOURCES;
  }
  const uint32_t First = PpiCount;
  for (uint32_t i = 0; i < Count; ++i) {
    Ppis[PpiCount++] = const_cast<EFI_PEI_PPI_DESCRIPTOR *>(&List[i]);
  }
  // Notifications registered so far, in registration order; nested installs run to completion.
  for (uint32_t p = First; p < First + Count; ++p) {
    const uint32_t Waiting = NotifyCount;
    for (uint32_t n = 0; n < Waiting; ++n) {
      if (GuidEqual(*Notifies[n]->Guid, *Ppis[p]->Guid)) {
        RunCallback(Notifies[n], Ppis[p]);
      }
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS LocatePpi(const EFI_GUID *Guid, UINTN Instance, EFI_PEI_PPI_DESCRIPTOR **Descriptor, void **Ppi) {
  if (Guid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Seen = 0;
  for (uint32_t i = 0; i < PpiCount; ++i) {
    if (!GuidEqual(*Ppis[i]->Guid, *Guid)) {
      continue;
    }
    if (Seen++ == Instance) {
      if (Descriptor != nullptr) {
        *Descriptor = Ppis[i];
      }
      if (Ppi != nullptr) {
        *Ppi = Ppis[i]->Ppi;
      }
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

bool IsInstalled(const EFI_GUID &Guid) {
  return LocatePpi(&Guid, 0, nullptr, nullptr) == EFI_SUCCESS;
}

EFI_HOB_GUID_TYPE *AddGuidHob(const EFI_GUID &Name, const void *Data, uint16_t Size) {
  void *Hob = nullptr;
  if (EFI_ERROR(CreateHobService(ServicesRef(), EFI_HOB_TYPE_GUID_EXTENSION,
                                 static_cast<uint16_t>(sizeof(EFI_HOB_GUID_TYPE) + Size), &Hob))) {
    return nullptr;
  }
  auto *GuidHob = static_cast<EFI_HOB_GUID_TYPE *>(Hob);
  GuidHob->Name = Name;
  CopyMem(GuidHob + 1, Data, Size);
  return GuidHob;
}

const uint8_t *HobList() {
  return Hobs();
}

const char *Migrate(int32_t Distance) {
  const uint32_t OldBase = Heap;
  const uint32_t NewBase = OldBase + static_cast<uint32_t>(Distance);
  const int64_t Target = static_cast<int64_t>(OldBase) + Distance;
  if (Target < MigrationLow || Target + HeapCapacity > MigrationHigh) {
    return "target-outside-ram";
  }
  if ((Distance < 0 ? -static_cast<int64_t>(Distance) : Distance) < HeapCapacity) {
    return "overlap";
  }
  CopyMem(reinterpret_cast<void *>(NewBase), reinterpret_cast<const void *>(OldBase), HeapCapacity);
  Heap = NewBase;
  // Each descriptor's own address, its GUID pointer and its third field, where they point into the heap.
  for (uint32_t i = 0; i < PpiCount; ++i) {
    Convert(Ppis[i], OldBase, Distance);
    Convert(Ppis[i]->Guid, OldBase, Distance);
    Convert(Ppis[i]->Ppi, OldBase, Distance);
  }
  for (uint32_t i = 0; i < NotifyCount; ++i) {
    Convert(Notifies[i], OldBase, Distance);
    Convert(Notifies[i]->Guid, OldBase, Distance);
    Convert(Notifies[i]->Notify, OldBase, Distance);
  }
  return nullptr;
}

uint32_t CurrentHeapBase() {
  return Heap;
}

uint32_t CallbackCount() {
  return CallbacksRun < MaxCallbacks ? CallbacksRun : MaxCallbacks;
}

const CallbackResult &Callback(uint32_t Index) {
  return Callbacks[Index];
}

}  // namespace metal

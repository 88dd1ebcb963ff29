/*
 * Sets up one PEI core on a heap and HOB list at fixed RAM addresses and forwards service calls to
 * it. CoreInit has to run first. The core reports callbacks through a hook into a bounded log, and
 * Migrate moves the heap within its permitted range.
 */
#include "metal/PeiCore.h"

#include "fwhost/PlatformInfo.h"
#include "pei/PlatformInfoProducer.h"
#include "platform/Memory.h"

namespace metal {
namespace {

constexpr uint32_t MaxCallbacks = 256;

pei::PoolHeap Pool;
pei::Core Core;
CallbackResult Callbacks[MaxCallbacks];
uint32_t CallbacksRun = 0;
pei::PlatformInfoProducer PlatformInfo;

void RecordCallback(void *, const EFI_GUID *Guid, EFI_STATUS Status, EFI_PEIM_NOTIFY_ENTRY_POINT Callback) {
  if (CallbacksRun < MaxCallbacks) {
    Callbacks[CallbacksRun] = {Guid, Status, reinterpret_cast<const void *>(Callback)};
  }
  // Counts on when the log is full; CallbackCount caps the result so that readers stay within the
  // array.
  ++CallbacksRun;
}

}  // namespace

void CoreInit() {
  // Must precede Core.Init: filling later would wipe whatever the core has placed in the heap.
  SetMem(reinterpret_cast<void *>(HeapBase), HeapCapacity, pei::HeapFreshFill);
  Pool = {HeapBase, HeapCapacity, 0};
  pei::CoreHooks Hooks;
  Hooks.CallbackRan = &RecordCallback;
  Core.Init(&Pool, reinterpret_cast<uint8_t *>(HobListBase), HobListCapacity, Hooks);
}

pei::Core &TheCore() {
  return Core;
}

EFI_PEI_SERVICES_REF ServicesRef() {
  return Core.ServicesRef();
}

EFI_STATUS InstallPpi(const EFI_PEI_PPI_DESCRIPTOR *List) {
  return Core.InstallPpi(List);
}

EFI_STATUS LocatePpi(const EFI_GUID *Guid, UINTN Instance, EFI_PEI_PPI_DESCRIPTOR **Descriptor, void **Ppi) {
  return Core.LocatePpi(Guid, Instance, Descriptor, Ppi);
}

bool IsInstalled(const EFI_GUID &Guid) {
  return Core.IsInstalled(Guid);
}

EFI_HOB_GUID_TYPE *AddGuidHob(const EFI_GUID &Name, const void *Data, uint16_t Size) {
  return Core.AddGuidHob(Name, Data, Size);
}

const uint8_t *HobList() {
  return Core.HobList();
}

// The move stays in RAM between the module images and the HOB list and must not overlap the heap.
const char *Migrate(int32_t Distance) {
  const uint32_t OldBase = Pool.Base;
  // Summed in 64 bits so it can't wrap. From 0x04000000 a distance of -0x01000000 gives
  // 0x03000000, which is accepted; the highest allowed target is 0x05FC0000.
  const int64_t Target = static_cast<int64_t>(OldBase) + Distance;
  if (Target < MigrationLow || Target + HeapCapacity > MigrationHigh) {
    return "target-outside-ram";
  }
  // Moves shorter than 0x40000 either way, zero included, are refused, which keeps the old copy
  // intact.
  if ((Distance < 0 ? -static_cast<int64_t>(Distance) : Distance) < HeapCapacity) {
    return "overlap";
  }
  CopyMem(reinterpret_cast<void *>(static_cast<uint32_t>(Target)), reinterpret_cast<const void *>(OldBase),
          HeapCapacity);
  // Follows the copy, so the core turns to the new address only once the bytes are there.
  Core.HeapMoved(Distance);
  return nullptr;
}

void ProducePlatformInfo(uint8_t BoardType) {
  fwhost::ProducePlatformInfo(PlatformInfo, Core.ServicesRef(), BoardType);
}

uint32_t CallbackCount() {
  return CallbacksRun < MaxCallbacks ? CallbacksRun : MaxCallbacks;
}

// Index must be below CallbackCount().
const CallbackResult &Callback(uint32_t Index) {
  return Callbacks[Index];
}

}  // namespace metal

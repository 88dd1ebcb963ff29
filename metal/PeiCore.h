// The bare-metal PEI core: services table, PPI database with callback notifications, HOB list,
// heap and memory migration. It behaves as the host platform's PEI Foundation wherever a module
// can observe it.
#pragma once

#include <stdint.h>

#include "PiPei.h"

namespace metal {

inline constexpr uint32_t HeapBase = 0x04000000;
inline constexpr uint32_t HeapCapacity = 0x40000;
inline constexpr uint32_t HobListBase = 0x06000000;
inline constexpr uint32_t HobListCapacity = 0x40000;
// Where the heap may move to: RAM between the module images and the HOB list.
inline constexpr uint32_t MigrationLow = 0x02000000;
inline constexpr uint32_t MigrationHigh = HobListBase;

struct CallbackResult {
  const EFI_GUID *Guid;
  EFI_STATUS Status;
  const void *Function;  // the callback that ran
};

void CoreInit();
EFI_PEI_SERVICES_REF ServicesRef();

EFI_STATUS InstallPpi(const EFI_PEI_PPI_DESCRIPTOR *List);
EFI_STATUS LocatePpi(const EFI_GUID *Guid, UINTN Instance, EFI_PEI_PPI_DESCRIPTOR **Descriptor, void **Ppi);
bool IsInstalled(const EFI_GUID &Guid);
EFI_HOB_GUID_TYPE *AddGuidHob(const EFI_GUID &Name, const void *Data, uint16_t Size);
const uint8_t *HobList();

// Calls Visit with every GUID-extension HOB of this name, in list order.
template <typename Visitor>
void ForEachGuidHob(const EFI_GUID &Name, Visitor Visit) {
  const uint8_t *List = HobList();
  for (uint32_t Walked = 0; Walked < HobListCapacity;) {
    const auto *H = reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(List + Walked);
    if (H->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST || H->HobLength < sizeof *H) {
      return;
    }
    const auto *G = reinterpret_cast<const EFI_HOB_GUID_TYPE *>(H);
    if (H->HobType == EFI_HOB_TYPE_GUID_EXTENSION && GuidEqual(G->Name, Name)) {
      Visit(G);
    }
    Walked += H->HobLength;
  }
}

// Copies the heap by Distance and converts the descriptors that point into it; the old copy stays
// readable. Returns null on success, or why the move was refused.
const char *Migrate(int32_t Distance);
uint32_t CurrentHeapBase();

uint32_t CallbackCount();
const CallbackResult &Callback(uint32_t Index);

}  // namespace metal

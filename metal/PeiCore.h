// The bare-metal host of the PEI core: where its heap and HOB list lie in RAM, where the heap may
// move to, and a record of the callbacks for the report.
#pragma once

#include <stdint.h>

#include "PiPei.h"
#include "pei/PeiCore.h"

namespace metal {

inline constexpr uint32_t HeapBase = 0x04000000;
inline constexpr uint32_t HeapCapacity = 0x40000;
inline constexpr uint32_t HobListBase = 0x06000000;
inline constexpr uint32_t HobListCapacity = pei::HostHobListCapacity;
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

// The one PEI core this image hosts.
pei::Core &TheCore();

// Calls Visit with every GUID-extension HOB of this name, in list order.
template <typename Visitor>
void ForEachGuidHob(const EFI_GUID &Name, Visitor Visit) {
  TheCore().ForEachGuidHob(Name, Visit);
}

// Copies the heap by Distance and converts the descriptors that point into it; the old copy stays
// readable. Returns null on success, or why the move was refused.
const char *Migrate(int32_t Distance);

// Lays down the platform-information HOB for the board type and installs its PPI; an error line
// for each that failed.
void ProducePlatformInfo(uint8_t BoardType);

uint32_t CallbackCount();
const CallbackResult &Callback(uint32_t Index);

}  // namespace metal

// The host platform: the PEI Foundation stand-in, the PCD service, the hardware model and the
// processor table bound into every module it runs. One platform is active at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "HostCpu.h"
#include "host/Chipset.h"
#include "host/Foundation.h"
#include "host/Hardware.h"
#include "host/PcdDatabase.h"
#include "pei/PlatformInfoProducer.h"

namespace host {

struct PlatformOptions {
  uint32_t heapCapacity = Foundation::kDefaultHeapCapacity;
  uintptr_t heapBase = Foundation::kDefaultHeapBase;
  bool installPcdService = true;
};

class Platform {
 public:
  explicit Platform(const PlatformOptions &options = {});
  ~Platform();
  Platform(const Platform &) = delete;
  Platform &operator=(const Platform &) = delete;

  Foundation &foundation() { return *foundation_; }
  PcdDatabase &pcd() { return *pcd_; }
  Hardware &hardware() { return hardware_; }
  Chipset &chipset() { return chipset_; }
  const HOST_CPU *cpu() const;

  EFI_STATUS installPcdService();
  // The platform-information HOB for the board type, then the PPI (the core's producer).
  EFI_STATUS producePlatformInfo(uint8_t boardType);

  static Platform &active();

 private:
  std::unique_ptr<Foundation> foundation_;
  std::unique_ptr<PcdDatabase> pcd_;
  Hardware hardware_;
  Chipset chipset_{hardware_};
  EFI_PEI_PPI_DESCRIPTOR pcdDescriptor_{};
  pei::PlatformInfoProducer platformInfo_;
  Platform *previous_;
};

}  // namespace host

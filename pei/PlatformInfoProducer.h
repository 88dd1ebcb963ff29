// The platform-information producer: lays down the platform-information HOB for a board type and
// installs its PPI, through the PEI services it is given: our core's on both of its hosts, the
// firmware's own under the bridge.
#pragma once

#include <stdint.h>

#include "PlatformInfo.h"
#include "pei/PeiCore.h"

namespace pei {

class PlatformInfoProducer {
 public:
  // CreateHob's status, with nothing installed, when the HOB list has no room; otherwise
  // InstallPpi's status. Each call adds one more HOB and PPI instance.
  EFI_STATUS Produce(EFI_PEI_SERVICES_REF Services, uint8_t BoardType);
  EFI_STATUS Produce(Core &Core, uint8_t BoardType) { return Produce(Core.ServicesRef(), BoardType); }
  bool HobMade() const { return Made; }
  const PlatformInfoPpi &Ppi() const { return Info; }

 private:
  PlatformInfoPpi Info{};
  EFI_PEI_PPI_DESCRIPTOR Descriptor{};
  bool Made = false;
};

}  // namespace pei

// The platform information both firmware-side hosts produce for the board type of their scenario,
// through the PEI services they run under (our core's in the image, the firmware's under the
// bridge), with an error line for what could not be made.
#pragma once

#include <stdint.h>

#include "pei/PlatformInfoProducer.h"

namespace fwhost {

void ProducePlatformInfo(pei::PlatformInfoProducer &Producer, EFI_PEI_SERVICES_REF Services, uint8_t BoardType);

}  // namespace fwhost

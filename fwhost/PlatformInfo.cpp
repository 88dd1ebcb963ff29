/*
 * Asks the given producer for the platform information and turns a failure into one error line,
 * naming the HOB first if that is missing.
 */
#include "fwhost/PlatformInfo.h"

#include "fwhost/Line.h"

namespace fwhost {

void ProducePlatformInfo(pei::PlatformInfoProducer &Producer, EFI_PEI_SERVICES_REF Services, uint8_t BoardType) {
  const EFI_STATUS Status = Producer.Produce(Services, BoardType);
  if (!Producer.HobMade()) {
    ErrorLine("platform information HOB could not be created", nullptr);
  } else if (EFI_ERROR(Status)) {
    ErrorLine("platform information PPI could not be installed", nullptr);
  }
}

}  // namespace fwhost

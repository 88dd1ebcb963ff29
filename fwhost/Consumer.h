// The firmware-side hosts' silicon-initialisation consumer: fetches the current board's blocks, applies the
// strap table, calls the chipset hooks and the link operations with settings structures of its own,
// and reports what it received. The GPIO list is reported, not programmed: on this machine those
// ports would reach the firmware-configuration device.
#pragma once

#include <stdint.h>

#include "SkuConfigStorePpi.h"

namespace fwhost {

struct ConsumerSettings {
  uint8_t EarlyHookByte = 0;   // settings byte 0x175
  uint8_t SataByte = 1;        // 0x9B1
  uint8_t SecondSataByte = 1;  // 0x9B2
  uint8_t SelectA = 0;         // link-table selectors
  uint8_t SelectB = 0;
};

void RunConsumer(SkuConfigStorePpi *Store, const ConsumerSettings &Settings);

}  // namespace fwhost

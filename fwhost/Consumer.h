// The firmware-side hosts' silicon-initialisation consumer: fetches the current board's blocks, applies the
// strap table, calls the chipset hooks and the link operations with settings structures of its own,
// and reports what it received. The GPIO list is reported, not programmed: on this machine those
// ports would reach the firmware-configuration device.
#pragma once

#include <stdint.h>

#include "SkuConfigStorePpi.h"
#include "pei/Consumer.h"

namespace fwhost {

void RunConsumer(SkuConfigStorePpi *Store, const pei::ConsumerChoices &Choices);

}  // namespace fwhost

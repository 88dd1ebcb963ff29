// Report lines both report writers (the bare-metal image and the bridge PEIM under the QEMU UEFI
// firmware) write the same way: the store, the PCD service, the published SKU HOBs.
#pragma once

#include <stdint.h>

#include "PiPei.h"
#include "SkuConfigStorePpi.h"
#include "StoreRecordReader.h"

namespace fwhost {

// Called with each fault a writer finds: what went wrong and, when there is one, whose.
using ReportError = void (*)(const char *What, const char *Name);

// "sku" and "entry" lines for every SKU in creation order, then "selected", read through the
// record reader from Heap (an error line when it refuses them); returns the SKUs.
uint32_t ReportStore(SkuConfigStorePpi *Store, const StoreMemory &Heap);
// "pcd" for every token of the PCD service (fwhost/PcdService.h), then "pcdset" for every set.
void ReportPcd();
// "hob" (and "hobfault") for every published SKU image in the HOB list that starts at List, each
// checked by the validating reader; Capacity bounds the list.
void ReportHobs(const void *List, uint32_t Capacity, ReportError Error, uint32_t *Published, uint32_t *Valid);

}  // namespace fwhost

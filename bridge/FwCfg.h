// QEMU's firmware-configuration device, read through its I/O ports (selector 0x510, data 0x511):
// the scenario a run passes with -fw_cfg name=opt/...,string=... The bridge alone touches these
// ports.
#pragma once

#include <stdint.h>

namespace bridge {

// Copies the named item into Buffer (NUL-terminated, at most Capacity - 1 bytes); false when the
// device or the item is not there.
bool FwCfgRead(const char *Name, char *Buffer, uint32_t Capacity);

}  // namespace bridge

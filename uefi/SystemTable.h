// The parts of the UEFI system table a shell application uses, as IA-32 lays them out (4-byte
// pointers and UINTN; EFIAPI is the C calling convention there). The kit's GUID and status types
// stand for EFI_GUID and EFI_STATUS: the layouts are the same.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "BoardConfigPei/Base.h"

namespace uefi {

using Char16 = uint16_t;

struct TableHeader {
  uint64_t Signature;
  uint32_t Revision;
  uint32_t HeaderSize;
  uint32_t Crc32;
  uint32_t Reserved;
};

struct TextOutput {
  void *Reset;
  BCP_STATUS (*OutputString)(TextOutput *This, const Char16 *Text);  // CR LF for a new line
  // the protocol's later members are not used
};

struct ConfigurationTable {
  BCP_GUID VendorGuid;
  void *VendorTable;
};

struct SystemTable {
  TableHeader Hdr;
  Char16 *FirmwareVendor;
  uint32_t FirmwareRevision;
  void *ConsoleInHandle;
  void *ConIn;
  void *ConsoleOutHandle;
  TextOutput *ConOut;
  void *StandardErrorHandle;
  TextOutput *StdErr;
  void *RuntimeServices;
  void *BootServices;
  uint32_t NumberOfTableEntries;  // UINTN
  ConfigurationTable *Entries;
};

static_assert(sizeof(void *) == 4, "the IA-32 layouts");
static_assert(sizeof(TableHeader) == 24);
static_assert(offsetof(TextOutput, OutputString) == 4);
static_assert(sizeof(ConfigurationTable) == 20);
static_assert(offsetof(SystemTable, FirmwareVendor) == 24 && offsetof(SystemTable, ConOut) == 44 &&
              offsetof(SystemTable, BootServices) == 60 && offsetof(SystemTable, NumberOfTableEntries) == 64 &&
              offsetof(SystemTable, Entries) == 68);

}  // namespace uefi

// What distinguishes one chipset-hook module from another: its SKU id, the forms of its two hooks
// and its sideband tables. Each module builds both symbols from its board's data file (ThisBoard.cpp).
#pragma once

#include "ChipsetHookBlock.h"

struct SidebandTableRef {
  const SidebandTableEntry *Entries;
  uint32_t Count;
};

struct ChipsetBoard {
  uint32_t SkuId;
  SidebandTableRef Primary;
  SidebandTableRef Secondary;  // walked by the full form of LateHook only
};

extern const ChipsetBoard ThisChipsetBoard;
extern const ChipsetHookBlock ThisChipsetHookBlock;

// The hook forms a board picks from.
EFI_STATUS EFIAPI EarlyHookRewrite(void *Settings);  // rewrites port 0x538 when settings byte 0x175 is 0
EFI_STATUS EFIAPI EarlyHookEmpty(void *Settings);    // touches nothing
EFI_STATUS EFIAPI LateHookFull(void *Settings);      // SATA bits, both tables, 0/31/0 register 0xB8, port 0x528
EFI_STATUS EFIAPI LateHookShort(void *Settings);     // SATA bits and the primary table

// Register 0xB8 of 0/31/0 through ports 0xCF8/0xCFC, with interrupts held off for the access.
uint32_t GuardedLegacyRead(uint32_t Address);
void GuardedLegacyWrite(uint32_t Address, uint32_t Value);

// The four board-settings blocks and the strap table one of them points to. The providers register
// them; the selector reads PcdHookBlock; silicon-initialisation code reads the others.
#pragma once

#include "Uefi.h"

inline constexpr uint32_t BlockVersion = 1;

inline constexpr uint32_t GpioEntryCount = 20;
inline constexpr uint32_t GpioListEnd = 0xFFFFFFFF;
inline constexpr uint8_t StrapTableEnd = 0xFF;

inline constexpr uint32_t GpioInitBlockSignature = Signature32('P', 'G', 'P', 'O');
inline constexpr uint32_t ClockGenBlockSignature = Signature32('P', 'C', 'L', 'K');
inline constexpr uint32_t PcdHookBlockSignature = Signature32('P', 'P', 'C', 'D');
inline constexpr uint32_t StrapTableBlockSignature = Signature32('P', 'S', 'T', 'P');

struct GpioRegisterEntry {
  uint32_t Port;  // I/O port of one register; GpioListEnd ends the list
  uint32_t Value;
};
static_assert(sizeof(GpioRegisterEntry) == 8);

struct GpioInitBlock {
  uint32_t Signature;
  uint32_t Version;
  GpioRegisterEntry Entries[GpioEntryCount];
};
static_assert(offsetof(GpioInitBlock, Entries) == 8 && sizeof(GpioInitBlock) == 168);

struct ClockGenBlock {
  uint32_t Signature;
  uint32_t Version;
  uint32_t Param0;
  uint32_t Param1;
  uint32_t Param2;
  uint32_t Param3;
  uint8_t ClockBytes[24];
};
static_assert(offsetof(ClockGenBlock, Param0) == 8 && offsetof(ClockGenBlock, Param3) == 20 &&
              offsetof(ClockGenBlock, ClockBytes) == 24 && sizeof(ClockGenBlock) == 48);

// Sets the board's PCD values; always returns success.
typedef EFI_STATUS(EFIAPI *PcdUpdateHook)(void);

struct PcdHookBlock {
  uint32_t Signature;
  uint32_t Version;
  PcdUpdateHook Hook;
};
static_assert(offsetof(PcdHookBlock, Hook) == 8 && sizeof(PcdHookBlock) == 12);

// One field of one strap word.
struct StrapEntry {
  uint8_t SkuId;  // low byte of the board's SKU id; StrapTableEnd ends the table
  uint8_t StrapIndex;
  uint8_t BitOffset;
  uint8_t BitWidth;
  uint32_t Value;  // right-aligned: bit 0 belongs at BitOffset
};
static_assert(offsetof(StrapEntry, Value) == 4 && sizeof(StrapEntry) == 8);

struct StrapTableBlock {
  uint32_t Signature;
  uint32_t Version;
  const StrapEntry *Table;
};
static_assert(offsetof(StrapTableBlock, Table) == 8 && sizeof(StrapTableBlock) == 12);

// The strap words a consumer holds: a field's StrapIndex is 0 to 31.
inline constexpr uint32_t StrapWordCount = 32;

// The bits a strap field occupies in its 32-bit word, or 0 for a field no word can hold.
constexpr uint32_t StrapFieldMask(uint32_t BitOffset, uint32_t BitWidth) {
  if (BitWidth == 0 || BitOffset + BitWidth > 32) {
    return 0;
  }
  return BitWidth == 32 ? 0xFFFFFFFFu : ((1u << BitWidth) - 1) << BitOffset;
}
static_assert(StrapFieldMask(4, 2) == 0x30 && StrapFieldMask(0, 32) == 0xFFFFFFFF && StrapFieldMask(31, 2) == 0);

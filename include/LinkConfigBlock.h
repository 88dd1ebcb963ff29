// The processor-interconnect block a link-table provider registers, and the table records its
// operations hand out. Records are byte-exact, with no gaps.
#pragma once

#include "Uefi.h"

inline constexpr uint32_t LinkConfigBlockSignature = Signature32('P', 'V', 'N', 'L');

#pragma pack(push, 1)
struct LinkWideRecord {
  uint8_t Socket;
  uint8_t Fixed1;  // 0x07
  uint8_t Fixed2;  // 0x0E on Dunmarrow, 0x2E elsewhere
  uint8_t Port;
  uint8_t Fixed4[8];  // 08 28 32 00 02 01 41 05
  uint8_t LaneValue[4];
  uint8_t LaneByte;
};

inline constexpr uint32_t PerLaneCount = 20;
struct PerLaneRecord {
  uint8_t Socket;
  uint8_t Fixed1;  // 0x07
  uint8_t Fixed2;  // 0x00
  uint8_t Fixed3;  // 0x20
  uint8_t Port;
  uint8_t Fixed5[8];
  uint8_t LaneValue[PerLaneCount][4];
  uint8_t LaneByte[PerLaneCount];
};

struct ShortLinkRecord {
  uint8_t Socket;
  uint8_t Fixed1;  // 0x07
  uint8_t Fixed2;  // 0x2E
  uint8_t Port;
  uint8_t LaneValue[4];
};
#pragma pack(pop)

static_assert(sizeof(LinkWideRecord) == 17 && offsetof(LinkWideRecord, Port) == 3 &&
              offsetof(LinkWideRecord, LaneValue) == 12 && offsetof(LinkWideRecord, LaneByte) == 16);
static_assert(sizeof(PerLaneRecord) == 113 && offsetof(PerLaneRecord, Port) == 4 &&
              offsetof(PerLaneRecord, LaneValue) == 13 && offsetof(PerLaneRecord, LaneByte) == 93);
static_assert(sizeof(ShortLinkRecord) == 8 && offsetof(ShortLinkRecord, LaneValue) == 4);

// Edits the caller's link settings at fixed offsets; returns 0.
typedef EFI_STATUS(EFIAPI *LINK_OVERRIDE_SETTINGS)(void *Settings);
// Does nothing; null on boards that have none, and a caller then skips it.
typedef EFI_STATUS(EFIAPI *LINK_OPTIONAL_HOOK)(void);
// Writes all four outputs on every call; returns 0. Sizes are in bytes.
typedef EFI_STATUS(EFIAPI *LINK_GET_TABLES)(uint8_t SelectA, uint8_t SelectB, const LinkWideRecord **LinkWide,
                                            uint32_t *LinkWideSize, const PerLaneRecord **PerLane,
                                            uint32_t *PerLaneSize);
typedef EFI_STATUS(EFIAPI *LINK_GET_SHORT_TABLE)(const ShortLinkRecord **Table, uint32_t *Size);

struct LinkConfigBlock {
  uint32_t Signature;
  uint32_t Version;
  LINK_OVERRIDE_SETTINGS OverrideLinkSettings;
  LINK_OPTIONAL_HOOK OptionalHook;
  LINK_GET_TABLES GetLinkTables;
  LINK_GET_SHORT_TABLE GetShortLinkTable;
};
static_assert(offsetof(LinkConfigBlock, OverrideLinkSettings) == 8 && offsetof(LinkConfigBlock, OptionalHook) == 12 &&
              offsetof(LinkConfigBlock, GetLinkTables) == 16 && offsetof(LinkConfigBlock, GetShortLinkTable) == 20 &&
              sizeof(LinkConfigBlock) == 24);

// The fields of the caller's LinkSettings that OverrideLinkSettings touches, for outer entry i and
// inner entry j: E = 97 * i + 23 * j.
inline constexpr uint32_t LinkSettingsByteOffset = 0x237;
inline constexpr uint32_t LinkSettingsWordOffset = 0x246;
inline constexpr uint32_t LinkSettingsSecondWordOffset = 0x24A;
constexpr uint32_t LinkSettingsEntry(uint32_t Outer, uint32_t Inner) {
  return 97 * Outer + 23 * Inner;
}

// Whether the override owns the byte at this offset as a one-byte field (0x237 + E); the other
// fields it changes are 16-bit words.
constexpr bool IsLinkSettingsByteField(uint32_t Offset) {
  for (uint32_t Outer = 0; Outer < 4; ++Outer) {
    for (uint32_t Inner = 0; Inner < 4; ++Inner) {
      if (Offset == LinkSettingsByteOffset + LinkSettingsEntry(Outer, Inner)) {
        return true;
      }
    }
  }
  return false;
}

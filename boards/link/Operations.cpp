// The four link operations, shared by the eight link-table modules.
#include "boards/link/ThisBoardData.h"
#include "boards/link/data/LinkData.h"

namespace {

// Stores the low byte first, one byte at a time, so At needs no alignment: 0x015C becomes 5C 01.
void WriteWord(uint8_t *At, uint16_t Value) {
  At[0] = static_cast<uint8_t>(Value);
  At[1] = static_cast<uint8_t>(Value >> 8);
}
uint16_t ReadWord(const uint8_t *At) {
  return static_cast<uint16_t>(At[0] | At[1] << 8);
}

}  // namespace

// Edits the caller's buffer in place, in two passes over the same eight entries. The second pass
// also reaches the odd inner entries, which the first leaves early.
EFI_STATUS EFIAPI OverrideLinkSettings(void *Settings) {
  auto *Bytes = static_cast<uint8_t *>(Settings);
  // Only outer entries 0 and 1 are touched.
  for (uint32_t Outer = 0; Outer < 2; ++Outer) {
    for (uint32_t Inner = 0; Inner < 4; ++Inner) {
      const uint32_t E = LinkSettingsEntry(Outer, Inner);
      // Odd inner entries get just the 0xFFFF word; their second word keeps what the caller had
      // there.
      if (Inner % 2 == 1) {
        WriteWord(Bytes + LinkSettingsWordOffset + E, 0xFFFF);
        continue;
      }
      WriteWord(Bytes + LinkSettingsWordOffset + E, 2);
      // Bit 0 survives from the old word, bit 8 is set for Inner 2 and not for Inner 0, and the
      // rest is replaced: an old 0x0123 becomes 0x005D at Inner 0 and 0x015D at Inner 2.
      const uint16_t Old = ReadWord(Bytes + LinkSettingsSecondWordOffset + E);
      WriteWord(Bytes + LinkSettingsSecondWordOffset + E,
                static_cast<uint16_t>(0x5C | (Old & 1) | (((Inner >> 1) & 1) << 8)));
    }
  }
  for (uint32_t Outer = 0; Outer < 2; ++Outer) {
    for (uint32_t Inner = 0; Inner < 4; ++Inner) {
      Bytes[LinkSettingsByteOffset + LinkSettingsEntry(Outer, Inner)] = ThisLinkBoard.SettingsByte;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OptionalHook() {
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetLinkTables(uint8_t SelectA, uint8_t SelectB, const LinkWideRecord **LinkWide,
                                uint32_t *LinkWideSize, const PerLaneRecord **PerLane, uint32_t *PerLaneSize) {
  // TwoSelectors: by (SelectA != 0, SelectB != 0); OneSelector: by SelectB != 0; Fixed: slot 0.
  // Written as choices between constants, so the module carries no table of the tables.
  const bool A = ThisLinkBoard.Shape == LinkTableShape::TwoSelectors && SelectA != 0;
  const bool B = ThisLinkBoard.Shape != LinkTableShape::Fixed && SelectB != 0;
  // Every output is written, also those that receive null and 0.
  *LinkWide = A ? (B ? ThisLinkBoard.LinkWide[3] : ThisLinkBoard.LinkWide[2])
                : (B ? ThisLinkBoard.LinkWide[1] : ThisLinkBoard.LinkWide[0]);
  *LinkWideSize = ThisLinkBoard.LinkWideSize;
  *PerLane = ThisLinkBoard.PerLane;
  *PerLaneSize = ThisLinkBoard.PerLaneSize;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetShortLinkTable(const ShortLinkRecord **Table, uint32_t *Size) {
  *Table = link::ShortTable.Records;
  *Size = sizeof(link::ShortTable.Records);
  return EFI_SUCCESS;
}

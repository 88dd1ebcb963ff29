// What distinguishes one link-table module from another. Each module builds ThisLinkBoard and
// ThisLinkConfigBlock from its board's data file (ThisBoardData.h).
#pragma once

#include "LinkConfigBlock.h"

enum class LinkTableShape : uint8_t {
  Fixed,         // both selectors ignored; a per-lane table too
  TwoSelectors,  // one table per (SelectA != 0, SelectB != 0)
  OneSelector,   // SelectA ignored
};

struct LinkBoard {
  uint32_t SkuId;
  uint8_t SettingsByte;
  LinkTableShape Shape;
  // TwoSelectors: indexed by (SelectA != 0) * 2 + (SelectB != 0); OneSelector: by (SelectB != 0);
  // Fixed: the one table in slot 0.
  const LinkWideRecord *LinkWide[4];
  uint32_t LinkWideSize;
  const PerLaneRecord *PerLane;  // Fixed only
  uint32_t PerLaneSize;
};

EFI_STATUS EFIAPI OverrideLinkSettings(void *Settings);
EFI_STATUS EFIAPI OptionalHook();
EFI_STATUS EFIAPI GetLinkTables(uint8_t SelectA, uint8_t SelectB, const LinkWideRecord **LinkWide,
                                uint32_t *LinkWideSize, const PerLaneRecord **PerLane, uint32_t *PerLaneSize);
EFI_STATUS EFIAPI GetShortLinkTable(const ShortLinkRecord **Table, uint32_t *Size);

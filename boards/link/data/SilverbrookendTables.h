// The tables of the three Silverbrookend boards (SKU 0x33, 0x35, 0x36), defined once.
#pragma once

#include "boards/link/data/LinkTables.h"

namespace link {

// Both SelectA = 0 tables.
inline constexpr auto SilverbrookendZeroLinks = FourLinks({{0x3F, 0x33, 0x39, 0x2D}, 0x00});
// Four records of 17 bytes. The macro below takes its one size from this table, so the other
// tables it lists must match it.
CHECK_LINK_TABLE(SilverbrookendZeroLinks, 68);
// For SelectA != 0, SelectB = 0. LaneByte is the same on every link; the LaneValue bytes after
// 0x3F are what varies.
inline constexpr auto SilverbrookendOneZeroLinks = FourLinks({{{0x3F, 0x36, 0x37, 0x2E}, 0x1E},
                                                              {{0x3F, 0x33, 0x3E, 0x32}, 0x1E},
                                                              {{0x3F, 0x33, 0x36, 0x2A}, 0x1E},
                                                              {{0x3F, 0x39, 0x36, 0x30}, 0x1E}});
CHECK_LINK_TABLE(SilverbrookendOneZeroLinks, 68);

}  // namespace link

// Defines both objects a module needs, so it is used once per module and at global scope, with the
// semicolon left to the caller. LinkBoard and the operations must be declared where it is
// expanded. Slots 0 and 1 point to the same table, so SelectB makes a difference only when SelectA
// is nonzero.
#define SILVERBROOKEND_LINK_BOARD(Sku)                                               \
  constinit const LinkBoard ThisLinkBoard = {                                        \
      Sku,                                                                           \
      2,                                                                             \
      LinkTableShape::TwoSelectors,                                                  \
      {link::SilverbrookendZeroLinks.Records, link::SilverbrookendZeroLinks.Records, \
       link::SilverbrookendOneZeroLinks.Records, link::Uniform07Links.Records},      \
      LINK_SIZE(link::SilverbrookendZeroLinks),                                      \
      nullptr,                                                                       \
      0};                                                                            \
  constinit const LinkConfigBlock ThisLinkConfigBlock = {                            \
      LinkConfigBlockSignature, 1, &OverrideLinkSettings, nullptr, &GetLinkTables, &GetShortLinkTable}

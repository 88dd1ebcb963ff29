// Data that several boards carry identically, defined once.
#pragma once

#include "boards/settings/data/BoardData.h"

namespace board {

// Brackmoor and Dunmarrow.
inline constexpr ClockGenBlock SharedClockGenBlock = {
    ClockGenBlockSignature,
    BlockVersion,
    7,
    0x26,
    12,
    4,
    {0x03, 0xFF, 0x9E, 0x3F, 0x00, 0x00, 0x0F, 0x08, 0x11, 0x0A, 0x17, 0xFF, 0xFE}};

// The nine-entry strap layout (rows 1 to 9 in row order) and the two value sets boards share.
inline constexpr uint8_t NineStrapRows[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
inline constexpr uint32_t StrapValuesDunmarrowSilverbrookend[9] = {0, 3, 0, 1, 0, 1, 0, 0, 1};
inline constexpr uint32_t StrapValuesQuillhavenHarrowfieldStonegarden[9] = {0, 3, 0, 0, 6, 0, 1, 1, 0};

// The three Silverbrookend boards (SKU 0x33, 0x35, 0x36).
inline constexpr GpioInitBlock SilverbrookendGpio =
    MakeGpioBlock({0xBF2FB9FF, 0x00BD0800, 0xE8A2F1FF, 0x23FEF037, 0x807E3005, 0x03D7CC36, 0x00000397, 0x000005C0,
                   0x000002F7, 0x00002011, 0x00000000});
inline constexpr SettingsValues SilverbrookendSettingsValues = {{
    0, 0, 8, 2, 2, 8, 8, 8, 5, 4, 4, 8, 8, 5,  // 12..25
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 26..39 (left alone)
    5, 5, 8, 8, 0, 0,                          // 40..45
}};
inline constexpr SettingsStepTable SilverbrookendSettings = MakeSettingsStep(SilverbrookendSettingsValues, true);

// A Silverbrookend board's identity step: all but its SKU id, its model string and one setting
// (token 73 on 0x35, token 76 on 0x33 and 0x36) are the same on the three boards.
struct SilverbrookendIdentityStep {
  PcdSetting Items[11];
};
constexpr SilverbrookendIdentityStep SilverbrookendIdentity(uint32_t Sku, const char *Model, PcdSetting Extra) {
  return {{Pcd16(6, static_cast<uint16_t>(Sku)), Pcd16(7, 7), Pcd32(8, 2), Pcd32(9, 2), Pcd32(10, 2), PcdBool(11, true),
           Extra, Pcd16(47, 0xC0), Pcd8(48, 0), PcdString(1, "Silverbrookend"), PcdString(2, Model)}};
}

// The whole data file of a Silverbrookend board.
#define SILVERBROOKEND_BOARD_SETTINGS(SkuValue, Model, Extra)                                              \
  namespace {                                                                                              \
  using namespace board;                                                                                   \
  constexpr uint32_t Sku = SkuValue;                                                                       \
  static_assert(GpioListIsWellFormed(SilverbrookendGpio));                                                 \
  constexpr auto Straps = MakeStrapTable(Sku, NineStrapRows, StrapValuesDunmarrowSilverbrookend);          \
  static_assert(StrapTableIsWellFormed(Straps, Sku));                                                      \
  constexpr StrapTableBlock StrapBlock = {StrapTableBlockSignature, BlockVersion, Straps.Entries};         \
  constexpr auto Identity = SilverbrookendIdentity(Sku, Model, Extra);                                     \
  constexpr PcdSetting PlatformId[] = {PcdString(46, "PLATFSBN"), PcdId(74, PackIdentifier("KAVOR ")),     \
                                       PcdId(75, PackIdentifier(Model))};                                  \
  static_assert(StepsAreWellFormed(Identity.Items, 11, PlatformId, 3));                                    \
  }                                                                                                        \
  constinit const BoardSettings ThisBoard = {Sku,                                                          \
                                             &SilverbrookendGpio,                                          \
                                             nullptr,                                                      \
                                             &StrapBlock,                                                  \
                                             {Identity.Items, 11},                                         \
                                             {SilverbrookendSettings.Items, SilverbrookendSettings.Count}, \
                                             BOARD_STEP(PlatformId)}

// Quillhaven and Harrowfield.
inline constexpr SettingsValues QuillhavenHarrowfieldSettingsValues = {{
    0,     0,     8, 8, 8,    8, 3,     3,     8, 8, 5,     8, 8,    8,  // 12..25
    0x142, 0x142, 0, 0, 0x81, 0, 0x136, 0x148, 0, 0, 0x142, 0, 0x81, 0,  // 26..39
    8,     8,     8, 8, 8,    8,                                         // 40..45
}};
inline constexpr SettingsStepTable QuillhavenHarrowfieldSettings =
    MakeSettingsStep(QuillhavenHarrowfieldSettingsValues, false);

}  // namespace board

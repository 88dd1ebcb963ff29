// What a board-settings data file writes: the GPIO values, the clock generator, the strap fields and
// the PCD values the board's hook sets, step by step. The builders (boards/settings/SettingsBuilder.h)
// turn it into the blocks and check it there. A variant is another board's data with a few values
// changed: Harrowfield.WithGpio(0x50C, 0x151D0805).WithPcd(PcdString(1, "Quillhaven")).
#pragma once

#include "BoardSettingsBlocks.h"
#include "PcdTokens.h"
#include "boards/DataList.h"

namespace settings {

// The GPIO registers every board programs, in the order it programs them.
inline constexpr uint32_t GpioPorts[] = {0x500, 0x50C, 0x504, 0x530, 0x538, 0x534, 0x540, 0x548, 0x544, 0x52C, 0x518};

// The value of each of GpioPorts, in that order.
using GpioValues = DataList<uint32_t, GpioEntryCount>;

// One field of one strap word; the builder adds the board's SKU byte and the end entry.
struct StrapRow {
  uint8_t StrapIndex, BitOffset, BitWidth;
  uint32_t Value;  // right-aligned
};
using StrapList = DataList<StrapRow, 16>;

// One PCD set of a hook.
struct PcdValue {
  PcdDatumType Type;
  uint32_t Token;
  uint64_t Number;   // numeric types
  const char *Text;  // Ptr: the string; U64: an identifier's characters, which the builder packs
  bool IsBoardSku;   // the value is the board's SKU id, from the board list
};
using PcdList = DataList<PcdValue, 40>;

constexpr PcdValue Pcd8(uint32_t Token, uint64_t Value) {
  return {PcdDatumType::U8, Token, Value, nullptr, false};
}
constexpr PcdValue Pcd16(uint32_t Token, uint64_t Value) {
  return {PcdDatumType::U16, Token, Value, nullptr, false};
}
constexpr PcdValue Pcd32(uint32_t Token, uint64_t Value) {
  return {PcdDatumType::U32, Token, Value, nullptr, false};
}
constexpr PcdValue PcdBool(uint32_t Token, bool Value) {
  return {PcdDatumType::Bool, Token, Value ? 1u : 0u, nullptr, false};
}
// ASCII; the size handed over counts the NUL.
constexpr PcdValue PcdString(uint32_t Token, const char *Text) {
  return {PcdDatumType::Ptr, Token, 0, Text, false};
}
// Up to eight characters packed into a 64-bit value from the least significant byte up.
constexpr PcdValue PcdId(uint32_t Token, const char *Characters) {
  return {PcdDatumType::U64, Token, 0, Characters, false};
}
// The board's own SKU id, as the board list gives it.
constexpr PcdValue PcdBoardSku(uint32_t Token) {
  return {PcdDatumType::U16, Token, 0, nullptr, true};
}

// SettingsStep: the 16-bit tokens 12 to 45 in ascending order...
inline constexpr uint32_t FirstSettingToken = 12;
inline constexpr uint32_t LastSettingToken = 45;
constexpr PcdList SettingsStep(std::initializer_list<uint64_t> Tokens12To45) {
  PcdList Step;
  uint32_t Token = FirstSettingToken;
  for (uint64_t Value : Tokens12To45) {
    Step.Append(Pcd16(Token++, Value));
  }
  return Step;
}
// ...or 12 to 25 and then 40 to 45, leaving 26 to 39 alone.
inline constexpr uint32_t FirstLeftAloneToken = 26;
inline constexpr uint32_t LastLeftAloneToken = 39;
constexpr PcdList SettingsStep(std::initializer_list<uint64_t> Tokens12To25,
                               std::initializer_list<uint64_t> Tokens40To45) {
  PcdList Step = SettingsStep(Tokens12To25);
  uint32_t Token = LastLeftAloneToken + 1;
  for (uint64_t Value : Tokens40To45) {
    Step.Append(Pcd16(Token++, Value));
  }
  return Step;
}

// PlatformIdStep: the platform identifier string, then the two OEM identifiers.
constexpr PcdList PlatformIdStep(const char *PlatformId, const char *OemId, const char *OemTableId) {
  return {PcdString(PcdTokenNamed("PlatformId"), PlatformId), PcdId(PcdTokenNamed("OemId"), OemId),
          PcdId(PcdTokenNamed("OemTableId"), OemTableId)};
}

// Not constexpr: a variant that changes what its base does not have stops the build here.
void VariantChangesAGpioPortTheBoardsDoNotProgram();
void VariantChangesAStrapFieldItsBaseDoesNotHave();
void VariantChangesAPcdTokenItsBaseDoesNotSet();

struct SettingsData {
  GpioValues Gpio{};
  const ClockGenBlock *Clock = nullptr;  // null: the board registers no ClockGenBlock
  StrapList Straps{};                    // empty: the board registers no strap table
  PcdList Identity{};                    // IdentityStep, in the board's order
  PcdList Settings{};                    // SettingsStep
  PcdList PlatformId{};                  // PlatformIdStep

  // This board's data with the value of one GPIO register changed.
  constexpr SettingsData WithGpio(uint32_t Port, uint32_t Value) const {
    SettingsData Variant = *this;
    for (uint32_t I = 0; I < Variant.Gpio.Count && I < CountOf(GpioPorts); ++I) {
      if (GpioPorts[I] == Port) {
        Variant.Gpio.Items[I] = Value;
        return Variant;
      }
    }
    VariantChangesAGpioPortTheBoardsDoNotProgram();
    return Variant;
  }

  // ...with another clock block (or none: nullptr).
  constexpr SettingsData WithClock(const ClockGenBlock *Block) const {
    SettingsData Variant = *this;
    Variant.Clock = Block;
    return Variant;
  }

  // ...with the value of one strap field changed.
  constexpr SettingsData WithStrap(uint8_t StrapIndex, uint8_t BitOffset, uint32_t Value) const {
    SettingsData Variant = *this;
    for (uint32_t I = 0; I < Variant.Straps.Count; ++I) {
      StrapRow &Row = Variant.Straps.Items[I];
      if (Row.StrapIndex == StrapIndex && Row.BitOffset == BitOffset) {
        Row.Value = Value;
        return Variant;
      }
    }
    VariantChangesAStrapFieldItsBaseDoesNotHave();
    return Variant;
  }

  // ...with another value for a token the base sets, wherever it sets it.
  constexpr SettingsData WithPcd(const PcdValue &Setting) const { return WithPcdInsteadOf(Setting.Token, Setting); }

  // ...setting another token (or the same one) in the place where the base sets Token.
  constexpr SettingsData WithPcdInsteadOf(uint32_t Token, const PcdValue &Setting) const {
    SettingsData Variant = *this;
    for (PcdList *Step : {&Variant.Identity, &Variant.Settings, &Variant.PlatformId}) {
      for (uint32_t I = 0; I < Step->Count; ++I) {
        if (Step->Items[I].Token == Token) {
          Step->Items[I] = Setting;
          return Variant;
        }
      }
    }
    VariantChangesAPcdTokenItsBaseDoesNotSet();
    return Variant;
  }
};

}  // namespace settings

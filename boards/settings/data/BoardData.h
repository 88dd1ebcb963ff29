// Builders and compile-time checks for the per-board data files.
#pragma once

#include "boards/settings/BoardSettings.h"

namespace board {

// Every board programs the same eleven GPIO registers in this order.
inline constexpr uint32_t GpioPortCount = 11;
inline constexpr uint32_t GpioPorts[GpioPortCount] = {0x500, 0x50C, 0x504, 0x530, 0x538, 0x534,
                                                      0x540, 0x548, 0x544, 0x52C, 0x518};

constexpr GpioInitBlock MakeGpioBlock(const uint32_t (&Values)[GpioPortCount]) {
  GpioInitBlock Block{GpioInitBlockSignature, BlockVersion, {}};
  for (uint32_t I = 0; I < GpioPortCount; ++I) {
    Block.Entries[I] = {GpioPorts[I], Values[I]};
  }
  Block.Entries[GpioPortCount] = {GpioListEnd, 0};
  return Block;
}

// The list ends before slot 20 with an end slot of value 0, everything after it is zero, and no
// port occurs twice.
consteval bool GpioListIsWellFormed(const GpioInitBlock &Block) {
  uint32_t End = 0;
  while (End < GpioEntryCount && Block.Entries[End].Port != GpioListEnd) {
    ++End;
  }
  if (End == GpioEntryCount || Block.Entries[End].Value != 0) {
    return false;
  }
  for (uint32_t I = End + 1; I < GpioEntryCount; ++I) {
    if (Block.Entries[I].Port != 0 || Block.Entries[I].Value != 0) {
      return false;
    }
  }
  for (uint32_t I = 0; I < End; ++I) {
    for (uint32_t J = I + 1; J < End; ++J) {
      if (Block.Entries[I].Port == Block.Entries[J].Port) {
        return false;
      }
    }
  }
  return Block.Signature == GpioInitBlockSignature && Block.Version == BlockVersion;
}

// The strap fields a board uses, as (word, lowest bit, width).
struct StrapField {
  uint8_t StrapIndex, BitOffset, BitWidth;
};
inline constexpr StrapField StrapRows[10] = {{9, 0, 2},  {9, 2, 2},  {9, 4, 2},  {9, 6, 1},  {9, 8, 3},
                                             {9, 11, 1}, {9, 18, 2}, {9, 20, 2}, {9, 17, 1}, {16, 0, 32}};

template <uint32_t Count>
struct StrapTable {
  StrapEntry Entries[Count + 1];  // and the end entry
};

// Builds a table from row numbers (1-based, in the board's order) and their values.
template <uint32_t Count>
constexpr StrapTable<Count> MakeStrapTable(uint32_t SkuId, const uint8_t (&Rows)[Count],
                                           const uint32_t (&Values)[Count]) {
  StrapTable<Count> Table{};
  for (uint32_t I = 0; I < Count; ++I) {
    const StrapField &F = StrapRows[Rows[I] - 1];
    Table.Entries[I] = {static_cast<uint8_t>(SkuId), F.StrapIndex, F.BitOffset, F.BitWidth, Values[I]};
  }
  Table.Entries[Count] = {StrapTableEnd, 0, 0, 0, 0};
  return Table;
}

// Every field fits its width and the word, no two fields of one word share a bit, every entry
// names the board's low SKU byte, and the end entry is FF and seven zeros.
template <uint32_t Count>
consteval bool StrapTableIsWellFormed(const StrapTable<Count> &Table, uint32_t SkuId) {
  if ((SkuId & 0xFF) == StrapTableEnd) {
    return false;
  }
  for (uint32_t I = 0; I < Count; ++I) {
    const StrapEntry &E = Table.Entries[I];
    if (E.SkuId != (SkuId & 0xFF) || E.BitWidth == 0 || E.BitWidth > 32 || E.BitOffset + E.BitWidth > 32) {
      return false;
    }
    if (E.BitWidth < 32 && (E.Value >> E.BitWidth) != 0) {
      return false;
    }
    const uint64_t Bits = ((uint64_t{1} << E.BitWidth) - 1) << E.BitOffset;
    for (uint32_t J = 0; J < I; ++J) {
      const StrapEntry &O = Table.Entries[J];
      const uint64_t Other = ((uint64_t{1} << O.BitWidth) - 1) << O.BitOffset;
      if (O.StrapIndex == E.StrapIndex && (Bits & Other) != 0) {
        return false;
      }
    }
  }
  const StrapEntry &End = Table.Entries[Count];
  return End.SkuId == StrapTableEnd && End.StrapIndex == 0 && End.BitOffset == 0 && End.BitWidth == 0 && End.Value == 0;
}

// PCD settings.
constexpr PcdSetting Pcd8(uint32_t Token, uint8_t Value) {
  return {PcdKind::U8, Token, Value, nullptr};
}
constexpr PcdSetting Pcd16(uint32_t Token, uint16_t Value) {
  return {PcdKind::U16, Token, Value, nullptr};
}
constexpr PcdSetting Pcd32(uint32_t Token, uint32_t Value) {
  return {PcdKind::U32, Token, Value, nullptr};
}
constexpr PcdSetting PcdBool(uint32_t Token, bool Value) {
  return {PcdKind::Bool, Token, Value, nullptr};
}
constexpr PcdSetting PcdString(uint32_t Token, const char *Text) {
  return {PcdKind::String, Token, 0, Text};
}

// An identifier of up to eight characters packed from the least significant byte up.
template <size_t N>
consteval uint64_t PackIdentifier(const char (&Text)[N]) {
  static_assert(N - 1 <= 8, "an identifier holds at most eight characters");
  uint64_t Value = 0;
  for (size_t I = 0; I + 1 < N; ++I) {
    Value |= static_cast<uint64_t>(static_cast<uint8_t>(Text[I])) << (8 * I);
  }
  return Value;
}
constexpr PcdSetting PcdId(uint32_t Token, uint64_t Packed) {
  return {PcdKind::U64, Token, Packed, nullptr};
}

// The 16-bit settings of tokens 12 to 45, in ascending order; some boards leave 26 to 39 alone.
inline constexpr uint32_t FirstSetting = 12;
inline constexpr uint32_t SettingCount = 34;
struct SettingsValues {
  uint16_t Values[SettingCount];  // tokens 12..45
};
struct SettingsStepTable {
  PcdSetting Items[SettingCount];
  uint32_t Count;
};
constexpr SettingsStepTable MakeSettingsStep(const SettingsValues &Values, bool LeaveTokens26To39) {
  SettingsStepTable Step{};
  for (uint32_t I = 0; I < SettingCount; ++I) {
    const uint32_t Token = FirstSetting + I;
    if (LeaveTokens26To39 && Token >= 26 && Token <= 39) {
      continue;
    }
    Step.Items[Step.Count++] = Pcd16(Token, Values.Values[I]);
  }
  return Step;
}

constexpr size_t TextLength(const char *Text) {
  size_t Length = 0;
  while (Text[Length] != 0) {
    ++Length;
  }
  return Length;
}

// The platform identifier string is eight characters (size 9), and every token is set once.
consteval bool StepsAreWellFormed(const PcdSetting *Identity, uint32_t IdentityCount, const PcdSetting *PlatformId,
                                  uint32_t PlatformIdCount) {
  if (PlatformIdCount != 3 || PlatformId[0].Token != 46 || TextLength(PlatformId[0].Text) != 8 ||
      PlatformId[1].Token != 74 || PlatformId[2].Token != 75) {
    return false;
  }
  for (uint32_t I = 0; I < IdentityCount; ++I) {
    for (uint32_t J = 0; J < I; ++J) {
      if (Identity[I].Token == Identity[J].Token) {
        return false;
      }
    }
    if (Identity[I].Token >= FirstSetting && Identity[I].Token < FirstSetting + SettingCount) {
      return false;
    }
  }
  return true;
}

}  // namespace board

#define BOARD_STEP(Array)                                            \
  PcdStep {                                                          \
    Array, static_cast<uint32_t>(sizeof(Array) / sizeof((Array)[0])) \
  }

// Builds a board's settings blocks and PCD steps from its data file, checking every invariant of
// each table as it builds it (faults: boards/DataCheck.h).
#pragma once

#include "SkuConfigStorePpi.h"
#include "boards/DataCheck.h"
#include "boards/DataList.h"
#include "boards/settings/BoardSettings.h"
#include "boards/settings/data/SettingsData.h"

// Turns one board's SettingsData into the constant tables its module carries, at compile time, so
// a mistake in the data stops the build at a named table, field and row. The GPIO and strap
// builders return finished tables with their end entry. For the PCD steps, the settings and
// platform id builders first check the token order, then BuildPcdStep looks for repeated tokens
// and passes each set to BuildPcdSetting for its type and range. EncodedStepSize and EncodeStep
// then turn the checked table into bytes; they check nothing themselves, so they must be given the
// output of those builders.
static_assert(BoardListDefaultSkuId == DefaultSkuId);

namespace settings {

DATA_FAULT(GpioListIsShorterThanItsPorts);  // Row: the first port without a value
DATA_FAULT(GpioListIsLongerThanItsPorts);   // Row: the first value without a port
// Row: the last slot of the block, which the end entry would need at the latest.
DATA_FAULT(GpioListLeavesNoSlotForItsEnd);
DATA_FAULT(GpioPortIsTheEndMarker);
// Row: the later of the two.
DATA_FAULT(GpioPortOccursTwice);

// The registers of GpioPorts with the board's values, then the end slot; every later slot zero.
template <BoardId Board>
consteval GpioInitBlock BuildGpioBlock(const GpioValues &Values) {
  constexpr uint32_t Ports = CountOf(GpioPorts);
  constexpr DataTable Table = DataTable::GpioInitBlock;
  if (Values.Offered < Ports) {
    StopAt<GpioListIsShorterThanItsPorts, Board, Table, DataField::Value>(Values.Offered);
  }
  if (Values.Offered > Ports) {
    StopAt<GpioListIsLongerThanItsPorts, Board, Table, DataField::Value>(Ports);
  }
  if (Ports >= GpioEntryCount) {
    StopAt<GpioListLeavesNoSlotForItsEnd, Board, Table, DataField::Port>(GpioEntryCount - 1);
  }
  GpioInitBlock Block{GpioInitBlockSignature, BlockVersion, {}};
  for (uint32_t I = 0; I < Ports; ++I) {
    if (GpioPorts[I] == GpioListEnd) {
      StopAt<GpioPortIsTheEndMarker, Board, Table, DataField::Port>(I);
    }
    for (uint32_t Earlier = 0; Earlier < I; ++Earlier) {
      if (GpioPorts[Earlier] == GpioPorts[I]) {
        StopAt<GpioPortOccursTwice, Board, Table, DataField::Port>(I);
      }
    }
    Block.Entries[I] = {GpioPorts[I], Values.Items[I]};
  }
  Block.Entries[Ports] = {GpioListEnd, 0};
  return Block;
}

// Raised for a wrong version as well as for a wrong signature.
DATA_FAULT(ClockGenBlockIsNotSigned);

// Hands the same pointer back once its header is checked. Null passes, because a board may have no
// clock block and RegisterBoardSettings skips null data.
template <BoardId Board>
consteval const ClockGenBlock *CheckedClockGen(const ClockGenBlock *Clock) {
  if (Clock != nullptr && (Clock->Signature != ClockGenBlockSignature || Clock->Version != BlockVersion)) {
    StopAt<ClockGenBlockIsNotSigned, Board, DataTable::ClockGenBlock, DataField::Signature>(0);
  }
  return Clock;
}

template <uint32_t Count>
struct StrapTable {
  // The extra slot also keeps the array from having zero length when a board has no straps.
  StrapEntry Entries[Count + 1];  // and the end entry
};

DATA_FAULT(BoardTypeCannotCarryAStrapTable);  // its low byte is the end marker
DATA_FAULT(StrapIndexIsPastWord31);           // the consumer holds StrapWordCount words
DATA_FAULT(StrapFieldHasNoBits);
DATA_FAULT(StrapFieldIsWiderThan32Bits);
DATA_FAULT(StrapFieldEndsPastBit31);
DATA_FAULT(StrapValueIsWiderThanItsBitWidth);
DATA_FAULT(StrapFieldOverlapsAnEarlierField);

// The bits of its word that a row covers: offset 2 and width 2 give 3 << 2 = 0xC. The arithmetic
// is 64-bit because a width of 32 needs 1 << 32, which a 32-bit shift does not define.
constexpr uint64_t StrapBits(const StrapRow &Row) {
  return ((uint64_t{1} << Row.BitWidth) - 1) << Row.BitOffset;
}

// The rows in the board's order, each under the low byte of the board's SKU id, then the end entry.
template <BoardId Board, const SettingsData &Data>
consteval StrapTable<Data.Straps.Count> BuildStrapTable() {
  constexpr const StrapList &Rows = Data.Straps;
  constexpr uint32_t Sku = BoardOf(Board).SkuId;
  constexpr DataTable Table = DataTable::StrapTable;
  CheckListFits<Board, Table, DataField::StrapIndex>(Rows);
  if (Rows.Count != 0 && (Sku & 0xFF) == StrapTableEnd) {
    StopAt<BoardTypeCannotCarryAStrapTable, Board, Table, DataField::SkuId>(0);
  }
  StrapTable<Rows.Count> Built{};
  for (uint32_t I = 0; I < Rows.Count; ++I) {
    const StrapRow &Row = Rows.Items[I];
    if (Row.StrapIndex >= StrapWordCount) {
      StopAt<StrapIndexIsPastWord31, Board, Table, DataField::StrapIndex>(I);
    }
    if (Row.BitWidth == 0) {
      StopAt<StrapFieldHasNoBits, Board, Table, DataField::BitWidth>(I);
    }
    if (Row.BitWidth > 32) {
      StopAt<StrapFieldIsWiderThan32Bits, Board, Table, DataField::BitWidth>(I);
    }
    if (Row.BitOffset + Row.BitWidth > 32) {
      StopAt<StrapFieldEndsPastBit31, Board, Table, DataField::BitOffset>(I);
    }
    if (Row.BitWidth < 32 && (Row.Value >> Row.BitWidth) != 0) {
      StopAt<StrapValueIsWiderThanItsBitWidth, Board, Table, DataField::Value>(I);
    }
    for (uint32_t Earlier = 0; Earlier < I; ++Earlier) {
      const StrapRow &Other = Rows.Items[Earlier];
      if (Other.StrapIndex == Row.StrapIndex && (StrapBits(Other) & StrapBits(Row)) != 0) {
        StopAt<StrapFieldOverlapsAnEarlierField, Board, Table, DataField::BitOffset>(I);
      }
    }
    Built.Entries[I] = {static_cast<uint8_t>(Sku), Row.StrapIndex, Row.BitOffset, Row.BitWidth, Row.Value};
  }
  Built.Entries[Rows.Count] = {StrapTableEnd, 0, 0, 0, 0};
  return Built;
}

template <uint32_t Count>
struct PcdTable {
  // An array cannot have zero length, so an empty step still holds one unused item. The number of
  // real sets therefore travels separately, as the Sets argument of the encoding functions.
  PcdSetting Items[Count == 0 ? 1 : Count];
};

DATA_FAULT(PcdTokenIsNotInTheDatabase);
DATA_FAULT(PcdDatumTypeIsNotTheDatabases);
DATA_FAULT(PcdValueDoesNotFitItsDatumType);
DATA_FAULT(PcdIdentifierIsLongerThanEightCharacters);
DATA_FAULT(PcdStringHasNoText);
DATA_FAULT(PcdStringIsLongerThanTheTokensMaximum);
DATA_FAULT(PcdTokenIsSetTwice);  // by this step or an earlier one
DATA_FAULT(BoardSkuTokenIsNotTheBoardsSku);
DATA_FAULT(ModelStringIsNotTheBoardListsModel);
DATA_FAULT(BoardNameIsNotTheBoardListsName);
DATA_FAULT(PlatformIdIsNotTheBoardListsPlatformId);
DATA_FAULT(OemTableIdIsNotTheBoardListsOemTableId);
DATA_FAULT(SettingsStepSkipsOrRepeatsAToken);
DATA_FAULT(SettingsStepEndsBeforeToken45);
DATA_FAULT(PlatformIdStepIsNotPlatformIdOemIdOemTableId);
DATA_FAULT(PlatformIdIsNotEightCharacters);

// A string as token 1 or 2 holds it: the board list's board name or model, padded with spaces.
constexpr bool IsPaddedModel(const char *Text, const char *Model) {
  // A Text shorter than Model stops at its terminating zero, which differs from the model's
  // character, so neither string is read past its end. "R4730HF " matches the model "R4730HF"; a
  // letter after the model does not.
  uint32_t I = 0;
  for (; Model[I] != 0; ++I) {
    if (Text[I] != Model[I]) {
      return false;
    }
  }
  for (; Text[I] != 0; ++I) {
    if (Text[I] != ' ') {
      return false;
    }
  }
  return true;
}

// A 64-bit identifier's value: its first character in the lowest byte, zero past its characters.
constexpr uint64_t IdentifierValue(const char *Text) {
  uint64_t Number = 0;
  for (uint32_t I = 0; Text[I] != 0 && I < 8; ++I) {
    Number |= static_cast<uint64_t>(static_cast<uint8_t>(Text[I])) << (8 * I);
  }
  return Number;
}

// The steps of a hook in the order it runs them; a token may be set once in all of them.
template <DataTable Table>
constexpr const PcdList &StepOf(const SettingsData &Data) {
  if constexpr (Table == DataTable::IdentityStep) {
    return Data.Identity;
  } else if constexpr (Table == DataTable::SettingsStep) {
    return Data.Settings;
  } else {
    return Data.PlatformId;
  }
}

// One set: a token of the database, of its datum type, with a value that fits.
template <BoardId Board, DataTable Table>
consteval PcdSetting BuildPcdSetting(const PcdValue &Value, uint32_t Row) {
  constexpr BoardListEntry Entry = BoardOf(Board);
  const PcdTokenInfo *Info = FindPcdToken(Value.Token);
  if (Info == nullptr) {
    StopAt<PcdTokenIsNotInTheDatabase, Board, Table, DataField::Token>(Row);
  }
  if (Info->Type != Value.Type) {
    StopAt<PcdDatumTypeIsNotTheDatabases, Board, Table, DataField::DatumType>(Row);
  }
  uint64_t Number = Value.IsBoardSku ? Entry.SkuId : Value.Number;
  const char *Text = nullptr;
  switch (Value.Type) {
    case PcdDatumType::U8:
    case PcdDatumType::U16:
    case PcdDatumType::U32:
      if ((Number >> (8 * PcdDatumSize(Value.Type))) != 0) {
        StopAt<PcdValueDoesNotFitItsDatumType, Board, Table, DataField::Value>(Row);
      }
      break;
    case PcdDatumType::Bool:
      if (Number > 1) {
        StopAt<PcdValueDoesNotFitItsDatumType, Board, Table, DataField::Value>(Row);
      }
      break;
    case PcdDatumType::U64:
      if (Value.Text != nullptr) {
        if (TextLength(Value.Text) > 8) {
          StopAt<PcdIdentifierIsLongerThanEightCharacters, Board, Table, DataField::Text>(Row);
        }
        Number = IdentifierValue(Value.Text);
      }
      break;
    case PcdDatumType::Ptr:
      if (Value.Text == nullptr) {
        StopAt<PcdStringHasNoText, Board, Table, DataField::Text>(Row);
      }
      if (TextLength(Value.Text) + 1 > Info->MaxSize) {
        StopAt<PcdStringIsLongerThanTheTokensMaximum, Board, Table, DataField::Text>(Row);
      }
      Text = Value.Text;
      break;
  }
  if (!IsDefaultSku(Entry) && Value.Token == PcdTokenNamed("BoardSku") && Number != Entry.SkuId) {
    StopAt<BoardSkuTokenIsNotTheBoardsSku, Board, Table, DataField::Value>(Row);
  }
  if (Value.Token == PcdTokenNamed("ModelString") && !IsPaddedModel(Text, Entry.Model)) {
    StopAt<ModelStringIsNotTheBoardListsModel, Board, Table, DataField::Text>(Row);
  }
  if (Value.Token == PcdTokenNamed("BoardName") && !IsPaddedModel(Text, Entry.BoardName)) {
    StopAt<BoardNameIsNotTheBoardListsName, Board, Table, DataField::Text>(Row);
  }
  if (Value.Token == PcdTokenNamed("PlatformId") && !TextEqual(Text, Entry.PlatformId)) {
    StopAt<PlatformIdIsNotTheBoardListsPlatformId, Board, Table, DataField::Text>(Row);
  }
  if (Value.Token == PcdTokenNamed("OemTableId") && Number != IdentifierValue(Entry.OemTableId)) {
    StopAt<OemTableIdIsNotTheBoardListsOemTableId, Board, Table, DataField::Text>(Row);
  }
  return {Value.Type, Value.Token, Number, Text};
}

// Looks at the first Before sets only. Passing the current row compares it with the sets ahead of
// it, and passing the step's Count searches the whole step.
constexpr bool StepSetsToken(const PcdList &Step, uint32_t Before, uint32_t Token) {
  for (uint32_t I = 0; I < Before; ++I) {
    if (Step.Items[I].Token == Token) {
      return true;
    }
  }
  return false;
}

// Every set of one step, checked one by one and against the sets before it.
template <BoardId Board, DataTable Table, const SettingsData &Data>
consteval PcdTable<StepOf<Table>(Data).Count> BuildPcdStep() {
  constexpr const PcdList &Step = StepOf<Table>(Data);
  CheckListFits<Board, Table, DataField::Token>(Step);
  PcdTable<Step.Count> Built{};
  for (uint32_t I = 0; I < Step.Count; ++I) {
    const uint32_t Token = Step.Items[I].Token;
    bool Earlier = StepSetsToken(Step, I, Token);
    // The hook runs identity, settings, then platform id, so each step is also searched against
    // the ones that run before it. The fault lands on the later set.
    if constexpr (Table != DataTable::IdentityStep) {
      Earlier = Earlier || StepSetsToken(Data.Identity, Data.Identity.Count, Token);
    }
    if constexpr (Table == DataTable::PlatformIdStep) {
      Earlier = Earlier || StepSetsToken(Data.Settings, Data.Settings.Count, Token);
    }
    if (Earlier) {
      StopAt<PcdTokenIsSetTwice, Board, Table, DataField::Token>(I);
    }
    Built.Items[I] = BuildPcdSetting<Board, Table>(Step.Items[I], I);
  }
  return Built;
}

// IdentityStep: the board's own order.
template <BoardId Board, const SettingsData &Data>
consteval auto BuildIdentityStep() {
  return BuildPcdStep<Board, DataTable::IdentityStep, Data>();
}

// SettingsStep: 16-bit tokens 12 to 45 in ascending order, or 12 to 25 and then 40 to 45.
template <BoardId Board, const SettingsData &Data>
consteval auto BuildSettingsStep() {
  constexpr DataTable Table = DataTable::SettingsStep;
  constexpr const PcdList &Step = Data.Settings;
  constexpr uint32_t BeforeGap = FirstLeftAloneToken - FirstSettingToken;
  CheckListFits<Board, Table, DataField::Token>(Step);
  // The set at index 14 decides which form the step has: token 26 there means the full run of 45 -
  // 12 + 1 = 34 sets, anything else means the short run of 34 - 14 = 20. A step of 14 sets or
  // fewer counts as short.
  constexpr bool SetsTokens26To39 = Step.Count > BeforeGap && Step.Items[BeforeGap].Token == FirstLeftAloneToken;
  constexpr uint32_t Length =
      LastSettingToken - FirstSettingToken + 1 - (SetsTokens26To39 ? 0 : LastLeftAloneToken - FirstLeftAloneToken + 1);
  for (uint32_t I = 0; I < Step.Count; ++I) {
    // In the short form index 13 expects token 25, index 14 expects 39 + 1 + 0 = 40, and index 19
    // expects 45.
    const uint32_t Expected =
        I < BeforeGap || SetsTokens26To39 ? FirstSettingToken + I : LastLeftAloneToken + 1 + (I - BeforeGap);
    if (I >= Length || Step.Items[I].Token != Expected) {
      StopAt<SettingsStepSkipsOrRepeatsAToken, Board, Table, DataField::Token>(I);
    }
  }
  // The loop above sees only the sets that exist, so a step that breaks off early, or is empty, is
  // caught here.
  if (Step.Count < Length) {
    StopAt<SettingsStepEndsBeforeToken45, Board, Table, DataField::Token>(Step.Count);
  }
  return BuildPcdStep<Board, Table, Data>();
}

// PlatformIdStep: the eight-character platform identifier, then the OEM identifier, then the OEM
// table identifier.
template <BoardId Board, const SettingsData &Data>
consteval auto BuildPlatformIdStep() {
  constexpr DataTable Table = DataTable::PlatformIdStep;
  constexpr const PcdList &Step = Data.PlatformId;
  constexpr uint32_t Tokens[] = {PcdTokenNamed("PlatformId"), PcdTokenNamed("OemId"), PcdTokenNamed("OemTableId")};
  CheckListFits<Board, Table, DataField::Token>(Step);
  for (uint32_t I = 0; I < CountOf(Tokens) || I < Step.Count; ++I) {
    if (I >= Step.Count || I >= CountOf(Tokens) || Step.Items[I].Token != Tokens[I]) {
      StopAt<PlatformIdStepIsNotPlatformIdOemIdOemTableId, Board, Table, DataField::Token>(I);
    }
  }
  if (Step.Items[0].Text == nullptr || TextLength(Step.Items[0].Text) != 8) {
    StopAt<PlatformIdIsNotEightCharacters, Board, Table, DataField::Text>(0);
  }
  return BuildPcdStep<Board, Table, Data>();
}

// The encoded form of a checked step (PcdStep): its size in bytes, then its bytes.
template <uint32_t Count>
consteval uint32_t EncodedStepSize(const PcdTable<Count> &Table, uint32_t Sets) {
  uint32_t Size = 0;
  for (uint32_t I = 0; I < Sets; ++I) {
    const PcdSetting &S = Table.Items[I];
    // Two bytes for token and kind, then the value: a 16-bit set takes 4 bytes, and the string
    // "Brackmoor" takes 2 + 9 + 1 = 12. This has to agree with what EncodeStep writes, because the
    // result becomes the size of its array.
    Size += 2 + (S.Kind == PcdDatumType::Ptr ? TextLength(S.Text) + 1 : PcdDatumSize(S.Kind));
  }
  return Size;
}

template <uint32_t Size>
struct EncodedStep {
  uint8_t Bytes[Size == 0 ? 1 : Size];
};

template <uint32_t Size, uint32_t Count>
consteval EncodedStep<Size> EncodeStep(const PcdTable<Count> &Table, uint32_t Sets) {
  EncodedStep<Size> Out{};
  uint32_t At = 0;
  for (uint32_t I = 0; I < Sets; ++I) {
    const PcdSetting &S = Table.Items[I];
    // The token is stored in a single byte, so token numbers must stay below 256.
    Out.Bytes[At++] = static_cast<uint8_t>(S.Token);
    Out.Bytes[At++] = static_cast<uint8_t>(S.Kind);
    if (S.Kind == PcdDatumType::Ptr) {
      // The loop includes index TextLength, so the terminating zero is copied and marks where the
      // string ends.
      for (uint32_t C = 0; C <= TextLength(S.Text); ++C) {
        Out.Bytes[At++] = static_cast<uint8_t>(S.Text[C]);
      }
    } else {
      for (uint32_t B = 0; B < PcdDatumSize(S.Kind); ++B) {
        // Lowest byte first: the 16-bit value 0x142 is written as 42 01.
        Out.Bytes[At++] = static_cast<uint8_t>(S.Value >> (8 * B));
      }
    }
  }
  return Out;
}

}  // namespace settings

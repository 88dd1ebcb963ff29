// How the builders of board data stop the build. A fault is a call, during constant evaluation, to
// a function that is declared but neither defined nor constexpr: the compiler refuses it and prints
// its name, which says what is wrong, and its template arguments, which say where:
//
//   error: call to non-'constexpr' function 'static void StrapValueIsWiderThanItsBitWidth::At()
//   [with BoardId Board = BoardId::Harrowfield; DataTable Table = DataTable::StrapTable;
//   unsigned int Row = 4; DataField Field = DataField::Value]'
//
// Rows count from 0 in the order the data gives them. The board list itself is checked here too.
#pragma once

#include <stdint.h>

#include "PcdTokens.h"
#include "boards/BoardList.h"

enum class DataTable : uint8_t {
  BoardList,
  GpioInitBlock,
  ClockGenBlock,
  StrapTable,
  IdentityStep,
  SettingsStep,
  PlatformIdStep,
  ChipsetHookBlock,
  PrimarySidebandTable,
  SecondarySidebandTable,
  LinkConfigBlock,
  // The link-wide tables by the slot GetLinkTables hands out for these selector values.
  LinkWideSelectA0B0,
  LinkWideSelectA0B1,
  LinkWideSelectA1B0,
  LinkWideSelectA1B1,
  PerLaneTable,
  ShortLinkTable,
};

enum class DataField : uint8_t {
  SkuId,
  Model,
  Families,
  Signature,
  Version,
  Port,
  Value,
  StrapIndex,
  BitOffset,
  BitWidth,
  Token,
  DatumType,
  Text,
  EarlyHook,
  LateHook,
  Address,
  AndMask,
  OrValue,
  Count,
  Shape,
  LaneValue,
  LaneByte,
  BoardName,
  PlatformId,
  OemTableId,
};

// Declares a fault: DATA_FAULT(StrapValueIsWiderThanItsBitWidth);
#define DATA_FAULT(Name)                                                     \
  struct Name {                                                              \
    template <BoardId Board, DataTable Table, uint32_t Row, DataField Field> \
    static void At(); /* never defined: reaching it stops the build */       \
  }

namespace data_check {

// Rows a fault can name; every table of board data is shorter.
inline constexpr uint32_t MaxRows = 128;

// The rows 0 .. Count - 1 as a pack, made in halves (so the depth of instantiation is the logarithm
// of the count); std::integer_sequence is in <utility>, which a freestanding build has not.
template <uint32_t... Row>
struct Rows {};

template <typename Low, typename High>
struct JoinedRows;
template <uint32_t... Low, uint32_t... High>
struct JoinedRows<Rows<Low...>, Rows<High...>> {
  using Type = Rows<Low..., static_cast<uint32_t>(sizeof...(Low) + High)...>;
};

template <uint32_t Count>
struct RowsBelowOf {
  using Type =
      typename JoinedRows<typename RowsBelowOf<Count / 2>::Type, typename RowsBelowOf<Count - Count / 2>::Type>::Type;
};
template <>
struct RowsBelowOf<0> {
  using Type = Rows<>;
};
template <>
struct RowsBelowOf<1> {
  using Type = Rows<0>;
};

template <uint32_t Count>
using RowsBelow = typename RowsBelowOf<Count>::Type;

template <uint32_t Count>
struct FaultRows {
  void (*At[Count])();
};

template <typename Fault, BoardId Board, DataTable Table, DataField Field, uint32_t... Row>
consteval FaultRows<sizeof...(Row)> MakeFaultRows(Rows<Row...>) {
  return {{&Fault::template At<Board, Table, Row, Field>...}};
}

// One entry per row, so a row found while evaluating becomes a template argument of the call.
template <typename Fault, BoardId Board, DataTable Table, DataField Field>
inline constexpr FaultRows<MaxRows> FaultAt = MakeFaultRows<Fault, Board, Table, Field>(RowsBelow<MaxRows>{});

}  // namespace data_check

// Stops the build with Fault at the board, table, row and field given.
template <typename Fault, BoardId Board, DataTable Table, DataField Field>
consteval void StopAt(uint32_t Row) {
  data_check::FaultAt<Fault, Board, Table, Field>.At[Row]();
}

DATA_FAULT(ListHasMoreItemsThanItCanHold);  // Row: the first item without room

// A list of the data file with no more items than it can hold (boards/DataList.h).
template <BoardId Board, DataTable Table, DataField Field, typename List>
consteval void CheckListFits(const List &Items) {
  if (Items.Overflows()) {
    StopAt<ListHasMoreItemsThanItCanHold, Board, Table, Field>(List::Room);
  }
}

constexpr uint32_t TextLength(const char *Text) {
  uint32_t Length = 0;
  while (Text[Length] != 0) {
    ++Length;
  }
  return Length;
}

constexpr bool TextEqual(const char *A, const char *B) {
  uint32_t I = 0;
  while (A[I] != 0 && A[I] == B[I]) {
    ++I;
  }
  return A[I] == B[I];
}

// The board list: SKU ids and models that tell the boards apart, families that exist. A board type
// or model an earlier line already has names that line's board as well:
//   BoardTypeIsAlreadyThatOf<BoardId::Stonegarden>::At() [with BoardId Board = BoardId::Fernhollow; ...
template <BoardId Earlier>
DATA_FAULT(BoardTypeIsAlreadyThatOf);  // its modules would register under that board's SKU
template <BoardId Earlier>
DATA_FAULT(ModelIsAlreadyThatOf);
DATA_FAULT(BoardTypeDoesNotFitTheBoardTypeByte);
DATA_FAULT(BoardListHasNoDefaultSku);
DATA_FAULT(DefaultSkuHasOnlyASettingsModule);
DATA_FAULT(ModelIsLongerThanItsPcdToken);
DATA_FAULT(BoardNameIsLongerThanItsPcdToken);
DATA_FAULT(ListPlatformIdIsNotEightCharacters);
DATA_FAULT(ListOemTableIdIsLongerThanEightCharacters);
DATA_FAULT(BoardHasNoModuleOrAnUnknownFamily);

// The first line before Row with Row's SKU id (or model), or Row itself when there is none.
constexpr uint32_t EarlierLineWith(uint32_t Row, bool ByModel) {
  for (uint32_t Earlier = 0; Earlier < Row; ++Earlier) {
    if (ByModel ? TextEqual(BoardList[Earlier].Model, BoardList[Row].Model)
                : BoardList[Earlier].SkuId == BoardList[Row].SkuId) {
      return Earlier;
    }
  }
  return Row;
}

template <uint32_t Row>
consteval void CheckBoardListRow() {
  constexpr BoardId Board = static_cast<BoardId>(Row);
  constexpr BoardListEntry Entry = BoardList[Row];
  constexpr uint32_t SameSku = EarlierLineWith(Row, false);
  constexpr uint32_t SameModel = EarlierLineWith(Row, true);
  if (SameSku != Row) {
    StopAt<BoardTypeIsAlreadyThatOf<static_cast<BoardId>(SameSku)>, Board, DataTable::BoardList, DataField::SkuId>(Row);
  }
  if (SameModel != Row) {
    StopAt<ModelIsAlreadyThatOf<static_cast<BoardId>(SameModel)>, Board, DataTable::BoardList, DataField::Model>(Row);
  }
  if (!IsDefaultSku(Entry) && Entry.SkuId > 0xFF) {
    StopAt<BoardTypeDoesNotFitTheBoardTypeByte, Board, DataTable::BoardList, DataField::SkuId>(Row);
  }
  if (IsDefaultSku(Entry) && Entry.Families != HasSettings) {
    StopAt<DefaultSkuHasOnlyASettingsModule, Board, DataTable::BoardList, DataField::Families>(Row);
  }
  if (Entry.Families == 0 || (Entry.Families & ~uint32_t{HasSettings | HasChipset | HasLink}) != 0) {
    StopAt<BoardHasNoModuleOrAnUnknownFamily, Board, DataTable::BoardList, DataField::Families>(Row);
  }
  if (TextLength(Entry.Model) + 1 > FindPcdToken(PcdTokenNamed("ModelString"))->MaxSize) {
    StopAt<ModelIsLongerThanItsPcdToken, Board, DataTable::BoardList, DataField::Model>(Row);
  }
  if (TextLength(Entry.BoardName) + 1 > FindPcdToken(PcdTokenNamed("BoardName"))->MaxSize) {
    StopAt<BoardNameIsLongerThanItsPcdToken, Board, DataTable::BoardList, DataField::BoardName>(Row);
  }
  if (TextLength(Entry.PlatformId) != 8) {
    StopAt<ListPlatformIdIsNotEightCharacters, Board, DataTable::BoardList, DataField::PlatformId>(Row);
  }
  if (TextLength(Entry.OemTableId) > 8) {
    StopAt<ListOemTableIdIsLongerThanEightCharacters, Board, DataTable::BoardList, DataField::OemTableId>(Row);
  }
}

template <uint32_t... Row>
consteval bool BoardListIsValid(data_check::Rows<Row...>) {
  (CheckBoardListRow<Row>(), ...);
  bool HasDefault = false;
  for (const BoardListEntry &Entry : BoardList) {
    HasDefault = HasDefault || IsDefaultSku(Entry);
  }
  if (!HasDefault) {
    StopAt<BoardListHasNoDefaultSku, BoardId{}, DataTable::BoardList, DataField::SkuId>(BoardListCount - 1);
  }
  return true;
}

static_assert(BoardListIsValid(data_check::RowsBelow<BoardListCount>{}));

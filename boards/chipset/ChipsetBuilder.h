// Builds a board's sideband tables and ChipsetHookBlock from its data file, checking every invariant
// of each table as it builds it (faults: boards/DataCheck.h).
#pragma once

#include "boards/DataCheck.h"
#include "boards/chipset/ChipsetBoard.h"
#include "boards/chipset/data/ChipsetData.h"

namespace chipset {

template <uint32_t Count>
struct SidebandTable {
  SidebandTableEntry Entries[Count == 0 ? 1 : Count];
};

DATA_FAULT(SidebandTableIsNotItsStatedCount);  // Row: the first entry missing, or the first one too many
DATA_FAULT(SidebandOrValueIsOutsideItsMask);   // it sets bits its AndMask keeps
DATA_FAULT(SidebandAddressHasBits23To16Set);
DATA_FAULT(SidebandAddressOccursTwice);
DATA_FAULT(SecondarySidebandTableNeedsTheFullLateHook);

template <DataTable Table>
constexpr const SidebandList &TableOf(const ChipsetData &Data) {
  if constexpr (Table == DataTable::PrimarySidebandTable) {
    return Data.Primary;
  } else {
    return Data.Secondary;
  }
}

// The entries in table order; every OrValue inside the bits its AndMask clears, every address once,
// with bits 23:16 zero, as many entries as the table states.
template <BoardId Board, DataTable Table, const ChipsetData &Data>
consteval SidebandTable<TableOf<Table>(Data).Entries.Count> BuildSidebandTable() {
  constexpr const SidebandList &List = TableOf<Table>(Data);
  constexpr uint32_t Count = List.Entries.Count;
  constexpr uint32_t Given = List.Entries.Offered;
  if (Given != List.StatedCount) {
    StopAt<SidebandTableIsNotItsStatedCount, Board, Table, DataField::Count>(
        Given < List.StatedCount ? Given : List.StatedCount);
  }
  CheckListFits<Board, Table, DataField::Address>(List.Entries);
  if (Table == DataTable::SecondarySidebandTable && Count != 0 && Data.Late != LateHookForm::Full) {
    StopAt<SecondarySidebandTableNeedsTheFullLateHook, Board, Table, DataField::LateHook>(0);
  }
  SidebandTable<Count> Built{};
  for (uint32_t I = 0; I < Count; ++I) {
    const SidebandTableEntry &Entry = List.Entries.Items[I];
    if ((Entry.OrValue & Entry.AndMask) != 0) {
      StopAt<SidebandOrValueIsOutsideItsMask, Board, Table, DataField::OrValue>(I);
    }
    if ((Entry.Address & 0x00FF0000) != 0) {
      StopAt<SidebandAddressHasBits23To16Set, Board, Table, DataField::Address>(I);
    }
    for (uint32_t Earlier = 0; Earlier < I; ++Earlier) {
      if (List.Entries.Items[Earlier].Address == Entry.Address) {
        StopAt<SidebandAddressOccursTwice, Board, Table, DataField::Address>(I);
      }
    }
    Built.Entries[I] = Entry;
  }
  return Built;
}

template <const ChipsetData &Data>
consteval ChipsetHookBlock BuildChipsetHookBlock() {
  return {ChipsetHookBlockSignature, 1, Data.Early == EarlyHookForm::Rewrite ? &EarlyHookRewrite : &EarlyHookEmpty,
          Data.Late == LateHookForm::Full ? &LateHookFull : &LateHookShort};
}

}  // namespace chipset

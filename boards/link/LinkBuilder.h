// Lays out a board's link tables and LinkConfigBlock from its data file, checking every table as it
// builds it (faults: boards/DataCheck.h).
#pragma once

#include "boards/DataCheck.h"
#include "boards/DataList.h"
#include "boards/link/LinkBoard.h"
#include "boards/link/data/LinkData.h"

namespace link {

template <uint32_t Count>
struct LinkWideTable {
  LinkWideRecord Records[Count == 0 ? 1 : Count];
};
template <uint32_t Count>
struct PerLaneTable {
  PerLaneRecord Records[Count == 0 ? 1 : Count];
};

DATA_FAULT(LinkTableIsMissingForASelectorCaseOfItsShape);
DATA_FAULT(LinkTableIsGivenForASelectorCaseItsShapeIgnores);
DATA_FAULT(LinkTableHasTheWrongNumberOfLinks);  // Row: the first link missing, or the first one too many
DATA_FAULT(LaneValueDoesNotStartWith3F);
DATA_FAULT(LaneValueIsNotItsFourBytes);  // the record holds four; missing ones would be zero
DATA_FAULT(PerLaneTableNeedsTheFixedShape);

// How many links each table has, and which selector cases have a table, by shape.
constexpr uint32_t LinksOf(LinkTableShape Shape) {
  return Shape == LinkTableShape::Fixed ? 8 : 4;
}
constexpr bool ShapeUses(LinkTableShape Shape, Selectors Case) {
  switch (Shape) {
    case LinkTableShape::TwoSelectors:
      return true;
    case LinkTableShape::OneSelector:
      return Case == Selectors::A0B0 || Case == Selectors::A0B1;
    case LinkTableShape::Fixed:
      return Case == Selectors::A0B0;
  }
  return false;
}

template <DataTable Table>
constexpr const LinkList &LinksFor(const LinkData &Data) {
  if constexpr (Table == DataTable::PerLaneTable) {
    return Data.PerLane;
  } else {
    return Data.LinkWide(
        static_cast<Selectors>(static_cast<uint32_t>(Table) - static_cast<uint32_t>(DataTable::LinkWideSelectA0B0)));
  }
}

// A table of the shape's number of links, where the shape has one, each LaneValue beginning 0x3F.
template <BoardId Board, DataTable Table>
consteval void CheckLinks(const LinkList &Links, bool Used, uint32_t Expected) {
  if (!Used) {
    if (Links.Offered != 0) {
      StopAt<LinkTableIsGivenForASelectorCaseItsShapeIgnores, Board, Table, DataField::Shape>(0);
    }
    return;
  }
  if (Links.Offered == 0) {
    StopAt<LinkTableIsMissingForASelectorCaseOfItsShape, Board, Table, DataField::Shape>(0);
  }
  if (Links.Offered != Expected) {
    StopAt<LinkTableHasTheWrongNumberOfLinks, Board, Table, DataField::Count>(Links.Offered < Expected ? Links.Offered
                                                                                                       : Expected);
  }
  for (uint32_t I = 0; I < Links.Count; ++I) {
    if (Links.Items[I].ValueBytes != sizeof(Links.Items[I].Value)) {
      StopAt<LaneValueIsNotItsFourBytes, Board, Table, DataField::LaneValue>(I);
    }
    if (Links.Items[I].Value[0] != 0x3F) {
      StopAt<LaneValueDoesNotStartWith3F, Board, Table, DataField::LaneValue>(I);
    }
  }
}

template <BoardId Board, DataTable Table, const LinkData &Data>
consteval LinkWideTable<LinksFor<Table>(Data).Count> BuildLinkWideTable() {
  constexpr const LinkList &Links = LinksFor<Table>(Data);
  constexpr Selectors Case =
      static_cast<Selectors>(static_cast<uint32_t>(Table) - static_cast<uint32_t>(DataTable::LinkWideSelectA0B0));
  CheckLinks<Board, Table>(Links, ShapeUses(Data.Shape, Case), LinksOf(Data.Shape));
  LinkWideTable<Links.Count> Built{};
  for (uint32_t I = 0; I < Links.Count; ++I) {
    LinkWideRecord &R = Built.Records[I];
    R.Socket = static_cast<uint8_t>(I / 2);
    R.Fixed1 = 0x07;
    R.Fixed2 = Data.LinkWideByte2;
    R.Port = static_cast<uint8_t>(I % 2);
    for (uint32_t B = 0; B < 8; ++B) {
      R.Fixed4[B] = RecordBytes4To11[B];
    }
    for (uint32_t B = 0; B < 4; ++B) {
      R.LaneValue[B] = Links.Items[I].Value[B];
    }
    R.LaneByte = Links.Items[I].Byte;
  }
  return Built;
}

// Every lane of each link with the link's values.
template <BoardId Board, const LinkData &Data>
consteval PerLaneTable<Data.PerLane.Count> BuildPerLaneTable() {
  constexpr DataTable Table = DataTable::PerLaneTable;
  constexpr const LinkList &Links = Data.PerLane;
  if (Data.Shape != LinkTableShape::Fixed && Links.Count != 0) {
    StopAt<PerLaneTableNeedsTheFixedShape, Board, Table, DataField::Shape>(0);
  }
  CheckLinks<Board, Table>(Links, Data.Shape == LinkTableShape::Fixed, LinksOf(Data.Shape));
  PerLaneTable<Links.Count> Built{};
  for (uint32_t I = 0; I < Links.Count; ++I) {
    PerLaneRecord &R = Built.Records[I];
    R.Socket = static_cast<uint8_t>(I / 2);
    R.Fixed1 = 0x07;
    R.Fixed2 = 0x00;
    R.Fixed3 = 0x20;
    R.Port = static_cast<uint8_t>(I % 2);
    for (uint32_t B = 0; B < 8; ++B) {
      R.Fixed5[B] = RecordBytes4To11[B];
    }
    for (uint32_t L = 0; L < PerLaneCount; ++L) {
      for (uint32_t B = 0; B < 4; ++B) {
        R.LaneValue[L][B] = Links.Items[I].Value[B];
      }
      R.LaneByte[L] = Links.Items[I].Byte;
    }
  }
  return Built;
}

DATA_FAULT(ShortLinkRecordIsOutOfItsLimits);

// The short table every module hands out: eight records in socket and port order, byte 1 0x07,
// LaneValue beginning 0x3F.
template <BoardId Board>
consteval bool ShortTableIsWellFormed() {
  for (uint32_t I = 0; I < CountOf(ShortTable.Records); ++I) {
    const ShortLinkRecord &R = ShortTable.Records[I];
    if (R.Socket != I / 2 || R.Port != I % 2 || R.Fixed1 != 0x07 || R.LaneValue[0] != 0x3F) {
      StopAt<ShortLinkRecordIsOutOfItsLimits, Board, DataTable::ShortLinkTable, DataField::LaneValue>(I);
    }
  }
  return true;
}

template <const LinkData &Data>
consteval LinkConfigBlock BuildLinkConfigBlock() {
  return {LinkConfigBlockSignature, 1,
          &OverrideLinkSettings,    Data.HasOptionalHook ? &::OptionalHook : nullptr,
          &GetLinkTables,           &GetShortLinkTable};
}

}  // namespace link

// The link tables as constant data built from the few values that vary per record. Tables that
// several boards carry are defined here once.
#pragma once

#include "LinkConfigBlock.h"

namespace link {

// What varies per link: its LaneValue and LaneByte.
struct Lane {
  uint8_t Value[4];
  uint8_t Byte;
};

inline constexpr uint8_t RecordBytes4To11[8] = {0x08, 0x28, 0x32, 0x00, 0x02, 0x01, 0x41, 0x05};

template <uint32_t Count>
struct LinkWideTable {
  LinkWideRecord Records[Count];
};
template <uint32_t Count>
struct PerLaneTable {
  PerLaneRecord Records[Count];
};
struct ShortLinkTable {
  ShortLinkRecord Records[8];
};

// Records are ordered by socket, then port: (0,0), (0,1), (1,0), (1,1), ...
template <uint32_t Count>
constexpr LinkWideTable<Count> MakeLinkWideTable(uint8_t Byte2, const Lane (&Links)[Count]) {
  LinkWideTable<Count> Table{};
  for (uint32_t I = 0; I < Count; ++I) {
    LinkWideRecord &R = Table.Records[I];
    R.Socket = static_cast<uint8_t>(I / 2);
    R.Fixed1 = 0x07;
    R.Fixed2 = Byte2;
    R.Port = static_cast<uint8_t>(I % 2);
    for (uint32_t B = 0; B < 8; ++B) {
      R.Fixed4[B] = RecordBytes4To11[B];
    }
    for (uint32_t B = 0; B < 4; ++B) {
      R.LaneValue[B] = Links[I].Value[B];
    }
    R.LaneByte = Links[I].Byte;
  }
  return Table;
}

constexpr LinkWideTable<4> FourLinks(const Lane (&Links)[4]) {
  return MakeLinkWideTable<4>(0x2E, Links);
}
constexpr LinkWideTable<4> FourLinks(const Lane &Every) {
  return FourLinks({Every, Every, Every, Every});
}

// Eight records, every lane of every link with the same values.
constexpr PerLaneTable<8> MakePerLaneTable(const Lane &Every) {
  PerLaneTable<8> Table{};
  for (uint32_t I = 0; I < 8; ++I) {
    PerLaneRecord &R = Table.Records[I];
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
        R.LaneValue[L][B] = Every.Value[B];
      }
      R.LaneByte[L] = Every.Byte;
    }
  }
  return Table;
}

constexpr ShortLinkTable MakeShortTable(const uint8_t (&LaneValue)[4]) {
  ShortLinkTable Table{};
  for (uint32_t I = 0; I < 8; ++I) {
    Table.Records[I] = {static_cast<uint8_t>(I / 2),
                        0x07,
                        0x2E,
                        static_cast<uint8_t>(I % 2),
                        {LaneValue[0], LaneValue[1], LaneValue[2], LaneValue[3]}};
  }
  return Table;
}

// Byte 1 of every record is 0x07 and its first LaneValue byte 0x3F.
template <typename Table>
consteval bool RecordsAreWellFormed(const Table &T) {
  for (const auto &R : T.Records) {
    if (R.Fixed1 != 0x07) {
      return false;
    }
    if constexpr (sizeof(R) == sizeof(PerLaneRecord)) {
      for (const auto &Group : R.LaneValue) {
        if (Group[0] != 0x3F) {
          return false;
        }
      }
    } else if (R.LaneValue[0] != 0x3F) {
      return false;
    }
  }
  return true;
}

#define CHECK_LINK_TABLE(Table, Bytes)                                                  \
  static_assert(sizeof((Table).Records) == (Bytes), #Table " is not " #Bytes " bytes"); \
  static_assert(link::RecordsAreWellFormed(Table), #Table ": byte 1 must be 0x07 and LaneValue must start 0x3F")

// The short table: the same on every board.
inline constexpr ShortLinkTable ShortTable = MakeShortTable({0x3F, 0x39, 0x32, 0x2C});
CHECK_LINK_TABLE(ShortTable, 64);

// Harrowfield, Quillhaven and Stonegarden for SelectA = 0, SelectB = 0, and Brackmoor for SelectB = 0.
inline constexpr auto BaseLinks = FourLinks({{{0x3F, 0x34, 0x34, 0x29}, 0x0C},
                                             {{0x3F, 0x36, 0x32, 0x29}, 0x08},
                                             {{0x3F, 0x33, 0x37, 0x2B}, 0x09},
                                             {{0x3F, 0x34, 0x34, 0x29}, 0x0C}});
CHECK_LINK_TABLE(BaseLinks, 68);
// Harrowfield, Quillhaven and Stonegarden for SelectA != 0, SelectB = 0.
inline constexpr auto Uniform1ELinks = FourLinks({{0x3F, 0x37, 0x37, 0x2F}, 0x1E});
CHECK_LINK_TABLE(Uniform1ELinks, 68);
// Quillhaven, Stonegarden and Silverbrookend for SelectA != 0, SelectB != 0.
inline constexpr auto Uniform07Links = FourLinks({{0x3F, 0x37, 0x37, 0x2F}, 0x07});
CHECK_LINK_TABLE(Uniform07Links, 68);

}  // namespace link

#define LINK_SIZE(Table) static_cast<uint32_t>(sizeof((Table).Records))

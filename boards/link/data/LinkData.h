// What a link-table data file writes: the settings byte, whether the optional hook is there, the
// shape of GetLinkTables and the lane values of every link of every table. The builder
// (boards/link/LinkBuilder.h) lays out the records and checks them there. A variant is another
// board's data with a few values changed.
#pragma once

#include <stddef.h>

#include "boards/DataList.h"
#include "boards/link/LinkBoard.h"

namespace link {

// What varies per link: its LaneValue and LaneByte, written {{0x3F, 0x34, 0x34, 0x29}, 0x0C}. It
// keeps how many LaneValue bytes the data gave, so that the builder refuses a short one instead of
// filling it with zeros.
struct Lane {
  uint8_t Value[4]{};
  uint8_t Byte = 0;
  uint8_t ValueBytes = 0;

  constexpr Lane() = default;
  template <size_t Given>
  constexpr Lane(const uint8_t (&Values)[Given], uint8_t LaneByte)
      : Byte(LaneByte), ValueBytes(static_cast<uint8_t>(Given)) {
    for (size_t B = 0; B < Given && B < sizeof(Value); ++B) {
      Value[B] = Values[B];
    }
  }
};

// One table's links in record order: socket 0 port 0, socket 0 port 1, socket 1 port 0, ...
using LinkList = DataList<Lane, 8>;

constexpr LinkList EveryLink(const Lane &Every, uint32_t Links = 4) {
  LinkList List;
  for (uint32_t I = 0; I < Links; ++I) {
    List.Append(Every);
  }
  return List;
}

// The link-wide tables by the selector values GetLinkTables hands each out for.
enum class Selectors : uint8_t { A0B0, A0B1, A1B0, A1B1 };

// Not constexpr: a variant that changes what its base does not have stops the build here.
void VariantChangesALinkItsBaseDoesNotHave();

struct LinkData {
  uint8_t SettingsByte = 0;  // what OverrideLinkSettings writes
  bool HasOptionalHook = false;
  LinkTableShape Shape = LinkTableShape::TwoSelectors;
  uint8_t LinkWideByte2 = 0x2E;  // byte 2 of every link-wide record
  // TwoSelectors boards fill all four; OneSelector boards the first two (SelectB = 0 and SelectB != 0);
  // Fixed boards the first.
  LinkList SelectA0B0{};
  LinkList SelectA0B1{};
  LinkList SelectA1B0{};
  LinkList SelectA1B1{};
  LinkList PerLane{};  // Fixed only: every lane of a link with the link's values

  // This board's data with another settings byte.
  constexpr LinkData WithSettingsByte(uint8_t Byte) const {
    LinkData Variant = *this;
    Variant.SettingsByte = Byte;
    return Variant;
  }
  // ...with or without the optional hook.
  constexpr LinkData WithOptionalHook(bool Present) const {
    LinkData Variant = *this;
    Variant.HasOptionalHook = Present;
    return Variant;
  }
  // ...with another link-wide table for one selector case.
  constexpr LinkData WithLinkWide(Selectors Case, const LinkList &Links) const {
    LinkData Variant = *this;
    Variant.LinkWide(Case) = Links;
    return Variant;
  }
  // ...with other values for one link of one link-wide table.
  constexpr LinkData WithLink(Selectors Case, uint32_t Link, const Lane &Values) const {
    LinkData Variant = *this;
    LinkList &Links = Variant.LinkWide(Case);
    if (Link >= Links.Count) {
      VariantChangesALinkItsBaseDoesNotHave();
    }
    Links.Items[Link] = Values;
    return Variant;
  }

  constexpr const LinkList &LinkWide(Selectors Case) const {
    const LinkList *Lists[] = {&SelectA0B0, &SelectA0B1, &SelectA1B0, &SelectA1B1};
    return *Lists[static_cast<uint32_t>(Case)];
  }
  constexpr LinkList &LinkWide(Selectors Case) {
    LinkList *Lists[] = {&SelectA0B0, &SelectA0B1, &SelectA1B0, &SelectA1B1};
    return *Lists[static_cast<uint32_t>(Case)];
  }
};

// Tables that several boards carry.
// Harrowfield, Quillhaven and Stonegarden for SelectA = 0, SelectB = 0, and Brackmoor for SelectB = 0.
inline constexpr LinkList BaseLinks = {{{0x3F, 0x34, 0x34, 0x29}, 0x0C},
                                       {{0x3F, 0x36, 0x32, 0x29}, 0x08},
                                       {{0x3F, 0x33, 0x37, 0x2B}, 0x09},
                                       {{0x3F, 0x34, 0x34, 0x29}, 0x0C}};
inline constexpr LinkList Uniform1ELinks = EveryLink({{0x3F, 0x37, 0x37, 0x2F}, 0x1E});
inline constexpr LinkList Uniform07Links = EveryLink({{0x3F, 0x37, 0x37, 0x2F}, 0x07});

inline constexpr uint8_t RecordBytes4To11[8] = {0x08, 0x28, 0x32, 0x00, 0x02, 0x01, 0x41, 0x05};

// The short table: the same on every board, handed out by GetShortLinkTable.
struct ShortLinkTable {
  ShortLinkRecord Records[8];
};
template <size_t Given>
constexpr ShortLinkTable MakeShortTable(const uint8_t (&LaneValue)[Given]) {
  static_assert(Given == 4, "a short record's LaneValue is four bytes");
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
inline constexpr ShortLinkTable ShortTable = MakeShortTable({0x3F, 0x39, 0x32, 0x2C});

}  // namespace link

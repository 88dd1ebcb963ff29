// What each board's link module must hand out, written out from the board tables on their own (not
// from the modules' data files). One entry per board; a variant is its base with what it changes.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace expected {

// LaneValue / LaneByte of one link.
struct LaneCell {
  uint8_t value[4];
  uint8_t byte;
};
// A table's links in record order: (socket 0, port 0), (0, 1), (1, 0), (1, 1), ...
using Links = std::vector<LaneCell>;

inline Links every(LaneCell cell, size_t links = 4) {
  return Links(links, cell);
}

struct Link {
  uint8_t settingsByte;
  bool optionalHook;
  Links tables[2][2];  // the link-wide table for (SelectA != 0, SelectB != 0)
  uint8_t byte2 = 0x2E;
  Links perLane = {};  // every lane of a link with the link's values; empty: no per-lane table

  Link withSettingsByte(uint8_t byte) const {
    Link v = *this;
    v.settingsByte = byte;
    return v;
  }
  Link withTable(bool selectA, bool selectB, Links links) const {
    Link v = *this;
    v.tables[selectA][selectB] = std::move(links);
    return v;
  }
  // Other values for one link of one link-wide table.
  Link withLink(bool selectA, bool selectB, size_t link, LaneCell cell) const {
    Link v = *this;
    v.tables[selectA][selectB].at(link) = cell;
    return v;
  }
  Link withOptionalHook(bool present) const {
    Link v = *this;
    v.optionalHook = present;
    return v;
  }
};

inline Link twoSelectors(uint8_t settingsByte, Links a0b0, Links a0b1, Links a1b0, Links a1b1) {
  return {settingsByte, false, {{a0b0, a0b1}, {a1b0, a1b1}}};
}

inline const Links kBaseLinks = {{{0x3F, 0x34, 0x34, 0x29}, 0x0C},
                                 {{0x3F, 0x36, 0x32, 0x29}, 0x08},
                                 {{0x3F, 0x33, 0x37, 0x2B}, 0x09},
                                 {{0x3F, 0x34, 0x34, 0x29}, 0x0C}};
inline const Links kUniform1E = every({{0x3F, 0x37, 0x37, 0x2F}, 0x1E});
inline const Links kUniform07 = every({{0x3F, 0x37, 0x37, 0x2F}, 0x07});

// Every board with a link module, by name.
inline const std::map<std::string, Link> &linkExpectations() {
  static const std::map<std::string, Link> all = [] {
    std::map<std::string, Link> m;
    const Links brackmoorB1 = {{{0x3F, 0x35, 0x37, 0x2D}, 0x06},
                               {{0x3F, 0x34, 0x3B, 0x30}, 0x1E},
                               {{0x3F, 0x36, 0x39, 0x30}, 0x1E},
                               {{0x3F, 0x33, 0x3A, 0x2E}, 0x06}};
    // One selector: SelectA is ignored.
    m["Brackmoor"] = {3, true, {{kBaseLinks, brackmoorB1}, {kBaseLinks, brackmoorB1}}};
    // Fixed: the same eight-link tables for every selector value, and a per-lane table.
    const Links dunmarrow = every({{0x3F, 0x35, 0x35, 0x2B}, 0x07}, 8);
    m["Dunmarrow"] = {2, true, {{dunmarrow, dunmarrow}, {dunmarrow, dunmarrow}}, 0x0E, dunmarrow};
    m["Harrowfield"] = twoSelectors(1, kBaseLinks,
                                    {{{0x3F, 0x35, 0x35, 0x2B}, 0x02},
                                     {{0x3F, 0x35, 0x35, 0x2B}, 0x01},
                                     {{0x3F, 0x35, 0x35, 0x2B}, 0x01},
                                     {{0x3F, 0x35, 0x35, 0x2B}, 0x02}},
                                    kUniform1E,
                                    {{{0x3F, 0x37, 0x37, 0x2F}, 0x07},
                                     {{0x3F, 0x37, 0x37, 0x2F}, 0x1E},
                                     {{0x3F, 0x37, 0x37, 0x2F}, 0x07},
                                     {{0x3F, 0x37, 0x37, 0x2F}, 0x1E}});
    m["Quillhaven"] = m["Harrowfield"]
                          .withSettingsByte(2)
                          .withTable(false, true, every({{0x3F, 0x35, 0x35, 0x2B}, 0x02}))
                          .withTable(true, true, kUniform07);
    m["Stonegarden"] = twoSelectors(3, kBaseLinks,
                                    {{{0x3F, 0x35, 0x35, 0x2B}, 0x06},
                                     {{0x3F, 0x35, 0x37, 0x2D}, 0x06},
                                     {{0x3F, 0x33, 0x39, 0x2D}, 0x06},
                                     {{0x3F, 0x33, 0x38, 0x2C}, 0x1E}},
                                    kUniform1E, kUniform07);
    m["Silverbrookend"] =
        twoSelectors(2, every({{0x3F, 0x33, 0x39, 0x2D}, 0x00}), every({{0x3F, 0x33, 0x39, 0x2D}, 0x00}),
                     {{{0x3F, 0x36, 0x37, 0x2E}, 0x1E},
                      {{0x3F, 0x33, 0x3E, 0x32}, 0x1E},
                      {{0x3F, 0x33, 0x36, 0x2A}, 0x1E},
                      {{0x3F, 0x39, 0x36, 0x30}, 0x1E}},
                     kUniform07);
    m["SilverbrookendS"] = m["Silverbrookend"];
    m["SilverbrookendK"] = m["Silverbrookend"];
    return m;
  }();
  return all;
}

// The board's expectations, or null when the tests have none.
inline const Link *linkOf(const std::string &board) {
  auto it = linkExpectations().find(board);
  return it == linkExpectations().end() ? nullptr : &it->second;
}

inline const std::vector<uint8_t> kRecordBytes4To11 = {0x08, 0x28, 0x32, 0x00, 0x02, 0x01, 0x41, 0x05};

// A link-wide table's bytes: socket, 07, byte 2, port, the eight fixed bytes, LaneValue, LaneByte.
inline std::vector<uint8_t> linkWideBytes(const Link &l, bool selectA, bool selectB) {
  std::vector<uint8_t> out;
  const Links &links = l.tables[selectA][selectB];
  for (size_t i = 0; i < links.size(); ++i) {
    std::vector<uint8_t> r = {static_cast<uint8_t>(i / 2), 0x07, l.byte2, static_cast<uint8_t>(i % 2)};
    r.insert(r.end(), kRecordBytes4To11.begin(), kRecordBytes4To11.end());
    r.insert(r.end(), links[i].value, links[i].value + 4);
    r.push_back(links[i].byte);
    out.insert(out.end(), r.begin(), r.end());
  }
  return out;
}

// The per-lane table's bytes: socket, 07 00 20, port, the fixed bytes, 20 LaneValues, 20 LaneBytes.
inline std::vector<uint8_t> perLaneBytes(const Link &l) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < l.perLane.size(); ++i) {
    std::vector<uint8_t> r = {static_cast<uint8_t>(i / 2), 0x07, 0x00, 0x20, static_cast<uint8_t>(i % 2)};
    r.insert(r.end(), kRecordBytes4To11.begin(), kRecordBytes4To11.end());
    for (int lane = 0; lane < 20; ++lane) {
      r.insert(r.end(), l.perLane[i].value, l.perLane[i].value + 4);
    }
    r.insert(r.end(), 20, l.perLane[i].byte);
    out.insert(out.end(), r.begin(), r.end());
  }
  return out;
}

}  // namespace expected

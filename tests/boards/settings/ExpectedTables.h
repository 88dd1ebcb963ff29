// What each board's settings module must register and set, written out from the board tables on
// their own (not from the modules' data files), so the modules' data is checked against an
// independent copy. One entry per board; a variant is its base with the values it changes.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/PcdDatabase.h"
#include "tests/support/BoardList.h"

namespace expected {

// One set of a hook.
struct Pcd {
  // Decides both the width and how the value is encoded; setOf reads number for the integer types
  // and text for Ptr and U64.
  host::PcdType type;
  uint32_t token;
  uint64_t number = 0;
  std::string text = {};  // strings, and identifiers before packing
  // When true, number is ignored and setOf fills in the SKU id of the board being asked for.
  bool boardSku = false;  // the board's own SKU id
};
inline Pcd u8(uint32_t token, uint64_t v) {
  return {host::PcdType::U8, token, v};
}
inline Pcd u16(uint32_t token, uint64_t v) {
  return {host::PcdType::U16, token, v};
}
inline Pcd u32(uint32_t token, uint64_t v) {
  return {host::PcdType::U32, token, v};
}
inline Pcd flag(uint32_t token, bool v) {
  return {host::PcdType::Bool, token, v ? 1u : 0u};
}
// The terminator is not part of the text given here; setOf appends it and counts it in the size.
inline Pcd text(uint32_t token, std::string s) {
  return {host::PcdType::Ptr, token, 0, std::move(s)};
}
// At most eight characters, since setOf packs them into one 64-bit value; shorter ones leave the
// upper bytes zero.
inline Pcd id(uint32_t token, std::string characters) {
  return {host::PcdType::U64, token, 0, std::move(characters)};
}
// The id is left open until setOf, so a variant copied from its base reports its own SKU without
// changing this set.
inline Pcd boardSku(uint32_t token) {
  return {host::PcdType::U16, token, 0, {}, true};
}

// Tokens 12 to 45 in ascending order, or 12 to 25 and 40 to 45.
inline std::vector<Pcd> settingsStep(std::vector<uint64_t> tokens12To45) {
  std::vector<Pcd> out;
  for (size_t i = 0; i < tokens12To45.size(); ++i) {
    // The position gives the token: index 0 is token 12, and a full list of 34 values ends at
    // token 45.
    out.push_back(u16(12 + static_cast<uint32_t>(i), tokens12To45[i]));
  }
  return out;
}
// For boards that do not set tokens 26 to 39, which therefore keep what the default hook wrote.
// The first list should have 14 values, so that it ends at token 25.
inline std::vector<Pcd> settingsStep(std::vector<uint64_t> tokens12To25, std::vector<uint64_t> tokens40To45) {
  std::vector<Pcd> out = settingsStep(tokens12To25);
  for (size_t i = 0; i < tokens40To45.size(); ++i) {
    out.push_back(u16(40 + static_cast<uint32_t>(i), tokens40To45[i]));
  }
  return out;
}

// One bit field of a strap word: value goes into width bits starting at bit offset of word index.
// Index 16, offset 0, width 32 replaces a whole word.
struct StrapField {
  uint8_t index, offset, width;
  uint32_t value;
};

// The GPIO registers every board programs, in order.
inline const std::vector<uint32_t> kGpioPorts = {0x500, 0x50C, 0x504, 0x530, 0x538, 0x534,
                                                 0x540, 0x548, 0x544, 0x52C, 0x518};

// Brackmoor and Dunmarrow both expect exactly these bytes.
inline const std::vector<uint8_t> kClockBytes = {
    'P',  'C',  'L',  'K',  1,    0,    0,    0,    7,    0,    0,    0,    0x26, 0, 0, 0, 12, 0, 0, 0, 4, 0, 0, 0,
    0x03, 0xFF, 0x9E, 0x3F, 0x00, 0x00, 0x0F, 0x08, 0x11, 0x0A, 0x17, 0xFF, 0xFE, 0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0};

// Everything expected of one board. The with... helpers return a changed copy and leave the base
// alone, so they can be chained to describe a variant by its differences.
struct Settings {
  std::vector<uint32_t> gpio = {};      // the value of each of kGpioPorts
  std::vector<uint8_t> clock = {};      // the ClockGenBlock's bytes; empty: none registered
  std::vector<StrapField> straps = {};  // in table order; empty: no strap table
  // The hook runs identity, settings and platformId in this order, and the order inside each list
  // counts too, because the trace is compared as a sequence.
  std::vector<Pcd> identity = {};
  std::vector<Pcd> settings = {};
  std::vector<Pcd> platformId = {};

  Settings withGpio(uint32_t port, uint32_t value) const {
    Settings v = *this;
    for (size_t i = 0; i < kGpioPorts.size(); ++i) {
      // The port is looked up by its register number, not its position: 0x50C is the second entry,
      // so gpio[1] changes.
      if (kGpioPorts[i] == port) {
        v.gpio.at(i) = value;
      }
    }
    return v;
  }
  // A board's own clock block (its bytes), or none (empty).
  Settings withClock(std::vector<uint8_t> bytes) const {
    Settings v = *this;
    v.clock = std::move(bytes);
    return v;
  }
  // Another value for one strap field of the base.
  Settings withStrap(uint8_t index, uint8_t offset, uint32_t value) const {
    Settings v = *this;
    for (StrapField &f : v.straps) {
      // Index and offset together identify a field; its width and its place in the table stay as
      // in the base.
      if (f.index == index && f.offset == offset) {
        f.value = value;
        return v;
      }
    }
    throw std::runtime_error("the base has no strap field " + std::to_string(index) + "/" + std::to_string(offset));
  }
  // Replaces the set in place, so the variant keeps the base's order of sets.
  Settings withPcd(const Pcd &p) const { return withPcdInsteadOf(p.token, p); }
  // The new set takes over the position of the old token's set and may name a different token,
  // which then leaves the old one unset by this board.
  Settings withPcdInsteadOf(uint32_t token, const Pcd &p) const {
    Settings v = *this;
    // Holds pointers to the copy's own lists; a list of vectors by value would change temporaries
    // and lose the edit.
    for (std::vector<Pcd> *step : {&v.identity, &v.settings, &v.platformId}) {
      for (Pcd &set : *step) {
        if (set.token == token) {
          set = p;
          return v;
        }
      }
    }
    // Thrown while the table is being built, so a variant that names a token its base lacks fails
    // at the first use of settingsExpectations.
    throw std::runtime_error("the base sets no token " + std::to_string(token));
  }
};

// The fields add up to the word in the name: 3 << 2 is 0xC, 6 << 8 is 0x600, 1 << 18 is 0x40000
// and 1 << 20 is 0x100000. Bit 17 comes last on purpose of order: strapBytes writes fields as
// listed.
inline const std::vector<StrapField> kWord9Is0014060C = {{9, 0, 2, 0},  {9, 2, 2, 3},  {9, 4, 2, 0},
                                                         {9, 6, 1, 0},  {9, 8, 3, 6},  {9, 11, 1, 0},
                                                         {9, 18, 2, 1}, {9, 20, 2, 1}, {9, 17, 1, 0}};
// Here 3 << 2 is 0xC, bit 6 gives 0x40, bit 11 gives 0x800 and bit 17 gives 0x20000, together
// 0x2084C.
inline const std::vector<StrapField> kWord9Is0002084C = {{9, 0, 2, 0},  {9, 2, 2, 3},  {9, 4, 2, 0},
                                                         {9, 6, 1, 1},  {9, 8, 3, 0},  {9, 11, 1, 1},
                                                         {9, 18, 2, 0}, {9, 20, 2, 0}, {9, 17, 1, 1}};

// Every board with a settings module, by name.
inline const std::map<std::string, Settings> &settingsExpectations() {
  // Built once, on the first call. A base has to be filled in before its variants, because they
  // copy it at that moment.
  static const std::map<std::string, Settings> all = [] {
    std::map<std::string, Settings> m;
    // Its hook runs before the board's own, so tokens a board leaves out end up with these values.
    // It has no clock block and no strap table.
    m["Default"] = {
        .gpio = {0xFFAFFFFF, 0xF7FFFFFF, 0x8100B13D, 0x23FEF437, 0xFFFFFFFF, 0x22800000, 0x000003FF, 0x00000FFF,
                 0x00000007, 0x0000211D, 0x00000000},
        .identity = {u16(6, 0), u16(7, 0), u32(8, 4), u32(9, 2), u32(10, 3), flag(11, false), u16(47, 0xC0), u8(48, 0),
                     text(73, "6 ports of 6Gb/s SATA"), text(1, "DEFAULT" + std::string(12, ' ')),
                     text(2, "DEFAULT" + std::string(11, ' '))},
        .settings =
            settingsStep({0,    1, 0xFF,  0xFF,  0xFF,  0, 1, 2,    0xFF, 0xFF, 0xFF, 4, 0xFF, 4, 0x48, 0x142, 0x20,
                          0x90, 0, 0x149, 0x136, 0x148, 0, 0, 0x81, 0x59, 0,    0x56, 0, 5,    0, 1,    5,     0}),
        .platformId = {text(46, "PLATFVXA"), id(74, "KAVORR"), id(75, "KAVORPLT")},
    };
    // Tokens 9, 10, 11 and 73 are not listed, so the default hook's values for them remain.
    m["Brackmoor"] = {
        .gpio = {0xFF3DF93D, 0x14190800, 0xE9E6F7FF, 0x2382F03F, 0x00003009, 0xCFFFCFF6, 0xFFFFF707, 0x00000400,
                 0xFFFFF3EF, 0x00000000, 0x00000000},
        .clock = kClockBytes,
        .straps = {{9, 0, 2, 2},
                   {9, 2, 2, 2},
                   {9, 4, 2, 0},
                   {9, 6, 1, 1},
                   {9, 18, 2, 1},
                   {9, 20, 2, 1},
                   {9, 17, 1, 0},
                   {16, 0, 32, 0x80046000}},
        .identity = {boardSku(6), u16(7, 0), u32(8, 2), u16(47, 0xC0), u8(48, 0), text(1, "Brackmoor"),
                     text(2, "BrackmoorCRB")},
        .settings = settingsStep({0,    0, 1,     0,     8,     2, 3, 3,    8,    4, 5,    6, 8, 5, 0x48, 0x142, 0x20,
                                  0x90, 0, 0x149, 0x136, 0x148, 0, 0, 0x81, 0x59, 0, 0x56, 0, 5, 0, 1,    5,     0}),
        .platformId = {text(46, "PLATFVXA"), id(74, "KAVORR"), id(75, "KAVORPLT")},
    };
    m["Dunmarrow"] = {
        .gpio = {0xFF7DE93D, 0xBD2D0800, 0xA9E2E7FF, 0x2382F03F, 0x020A0008, 0xDEF7EFF6, 0xFFFFF703, 0x00000400,
                 0xFFFFF9F0, 0x00000000, 0x00000000},
        .clock = kClockBytes,
        .straps = kWord9Is0002084C,
        .identity = {boardSku(6), u16(7, 7), u32(8, 2), u16(47, 0xC0), u8(48, 0), text(1, "Dunmarrow"),
                     text(2, "DunmarrowCRB")},
        .settings = settingsStep({0,    0, 1,     2,     2,     8, 8, 8,    5,    4, 4,    8, 8, 5, 0x48, 0x142, 0x20,
                                  0x90, 0, 0x149, 0x136, 0x148, 0, 0, 0x81, 0x59, 0, 0x56, 3, 3, 8, 1,    0,     0}),
        .platformId = {text(46, "PLATFVXA"), id(74, "KAVORR"), id(75, "KAVORPLT")},
    };
    m["Harrowfield"] = {
        .gpio = {0x1F3FF9F7, 0x151D0800, 0xE8E2F7FF, 0x61FEF037, 0x407C3009, 0x8F83CFF6, 0xFFFFF3B7, 0x00000500,
                 0xFFFFF2FF, 0x00002011, 0x00000000},
        .straps = kWord9Is0014060C,
        .identity = {boardSku(6), u16(7, 0x30), u32(8, 2), u32(9, 2), u32(10, 1), flag(11, true), flag(76, false),
                     u16(47, 0xC0), u8(48, 0), text(1, "Harrowfield"), text(2, "R4730HF ")},
        .settings = settingsStep({0, 0,    8, 8,     8,     8, 3, 3,     8, 8,    5, 8, 8, 8, 0x142, 0x142, 0,
                                  0, 0x81, 0, 0x136, 0x148, 0, 0, 0x142, 0, 0x81, 0, 8, 8, 8, 8,     8,     8}),
        .platformId = {text(46, "PLATFHFN"), id(74, "KAVOR "), id(75, "R4730HF")},
    };
    // Keeps Harrowfield's strap fields, settings and remaining GPIO values. Its SKU id follows by
    // itself through boardSku.
    m["Quillhaven"] = m["Harrowfield"]
                          .withGpio(0x50C, 0x151D0805)
                          .withGpio(0x530, 0x21FEF037)
                          .withGpio(0x538, 0x007C3009)
                          .withGpio(0x534, 0xCF83CFF6)
                          .withGpio(0x540, 0xFFFFF337)
                          .withPcd(text(1, "Quillhaven"))
                          .withPcd(text(2, "R4730QH "))
                          .withPcd(u16(7, 0x34))
                          .withPcd(u32(10, 2))
                          .withPcd(text(46, "PLATFQHN"))
                          .withPcd(id(75, "R4730QH"));
    // Uses the short settings form and, unlike Harrowfield, does not set token 76.
    m["Stonegarden"] = {
        .gpio = {0xBF2FF9FF, 0x00BD0800, 0xE8A2F1FF, 0x23FFF037, 0x807E3005, 0x03D7CC36, 0x00000337, 0x000005C0,
                 0x000002F7, 0x00002011, 0x00000000},
        .straps = kWord9Is0014060C,
        .identity = {boardSku(6), u16(7, 0x30), u32(8, 2), u32(9, 2), u32(10, 3), flag(11, true), u16(47, 0xC0),
                     u8(48, 0), text(1, "Stonegarden"), text(2, "R4730SG ")},
        .settings = settingsStep({0, 0, 1, 8, 8, 2, 2, 8, 8, 6, 5, 8, 8, 5}, {8, 5, 0, 1, 5, 0}),
        .platformId = {text(46, "PLATFSGN"), id(74, "KAVOR "), id(75, "R4730SG")},
    };
    // The identifier in token 75 ends in a space and so fills all eight bytes, where R4730HF
    // leaves the top byte zero.
    m["Silverbrookend"] = {
        .gpio = {0xBF2FB9FF, 0x00BD0800, 0xE8A2F1FF, 0x23FEF037, 0x807E3005, 0x03D7CC36, 0x00000397, 0x000005C0,
                 0x000002F7, 0x00002011, 0x00000000},
        .straps = kWord9Is0002084C,
        .identity = {boardSku(6), u16(7, 7), u32(8, 2), u32(9, 2), u32(10, 2), flag(11, true), flag(76, false),
                     u16(47, 0xC0), u8(48, 0), text(1, "Silverbrookend"), text(2, "R4730SB ")},
        .settings = settingsStep({0, 0, 8, 2, 2, 8, 8, 8, 5, 4, 4, 8, 8, 5}, {5, 5, 8, 8, 0, 0}),
        .platformId = {text(46, "PLATFSBN"), id(74, "KAVOR "), id(75, "R4730SB ")},
    };
    m["SilverbrookendS"] = m["Silverbrookend"].withPcd(text(2, "R4730SBS")).withPcd(id(75, "R4730SBS"));
    m["SilverbrookendK"] = m["Silverbrookend"]
                               .withPcd(text(2, "R4730SBK"))
                               .withPcdInsteadOf(76, text(73, "2 ports of 6Gb/s SATA"))
                               .withPcd(id(75, "R4730SBK"));
    return m;
  }();
  return all;
}

// The board's expectations, or null when the tests have none.
inline const Settings *settingsOf(const std::string &board) {
  auto it = settingsExpectations().find(board);
  return it == settingsExpectations().end() ? nullptr : &it->second;
}

// The set a hook makes, as the PCD service records it.
inline host::PcdSet setOf(const Pcd &p, uint32_t sku) {
  auto bytes = [](uint64_t value, uint32_t size) {
    std::vector<uint8_t> out(size);
    for (uint32_t i = 0; i < size; ++i) {
      // Lowest byte first: 0x142 in two bytes becomes 0x42, 0x01.
      out[i] = static_cast<uint8_t>(value >> (8 * i));
    }
    return out;
  };
  switch (p.type) {
    case host::PcdType::Ptr: {
      std::vector<uint8_t> value(p.text.begin(), p.text.end());
      value.push_back(0);
      // The size counts the terminator, so "Brackmoor" is recorded with 10 bytes.
      return {p.type, p.token, static_cast<uint32_t>(value.size()), value, EFI_SUCCESS};
    }
    case host::PcdType::U64: {
      uint64_t packed = 0;
      for (size_t i = 0; i < p.text.size(); ++i) {
        // The first character lands in the lowest byte. Going through uint8_t keeps a character
        // above 0x7F from spreading its sign over the higher bytes.
        packed |= static_cast<uint64_t>(static_cast<uint8_t>(p.text[i])) << (8 * i);
      }
      return {p.type, p.token, 8, bytes(packed, 8), EFI_SUCCESS};
    }
    default: {
      // U8 and Bool are the types left over, with one byte each.
      const uint32_t size = p.type == host::PcdType::U16 ? 2 : p.type == host::PcdType::U32 ? 4 : 1;
      return {p.type, p.token, size, bytes(p.boardSku ? sku : p.number, size), EFI_SUCCESS};
    }
  }
}

// Every set of the board's hook, in order: identity, settings, platform identifiers.
inline std::vector<host::PcdSet> hookSets(const std::string &board) {
  // The board must have an entry in the table, because the result is dereferenced directly.
  const Settings &s = *settingsOf(board);
  const uint32_t sku = testing_support::boardNamed(board).SkuId;
  std::vector<host::PcdSet> sets;
  for (const std::vector<Pcd> *step : {&s.identity, &s.settings, &s.platformId}) {
    for (const Pcd &p : *step) {
      sets.push_back(setOf(p, sku));
    }
  }
  return sets;
}

// The GPIO block's 168 bytes.
inline std::vector<uint8_t> gpioBytes(const Settings &s) {
  // Starting from zeros matters: the bytes after the end marker are compared as well and must be
  // zero.
  std::vector<uint8_t> out(168, 0);
  auto put = [&](size_t at, uint32_t v) { std::memcpy(&out[at], &v, 4); };
  std::memcpy(&out[0], "PGPO", 4);
  put(4, 1);
  for (size_t slot = 0; slot < kGpioPorts.size(); ++slot) {
    put(8 + 8 * slot, kGpioPorts[slot]);
    // Each slot is a port and its value, four bytes each. An entry with fewer values than ports
    // throws here.
    put(12 + 8 * slot, s.gpio.at(slot));
  }
  // With 11 ports the end marker sits at byte 96, and bytes 100 to 167 stay zero.
  put(8 + 8 * kGpioPorts.size(), 0xFFFFFFFF);
  return out;
}

// The strap table's bytes: one entry per field under the SKU's low byte, then the end entry.
inline std::vector<uint8_t> strapBytes(const Settings &s, uint32_t sku) {
  std::vector<uint8_t> out;
  for (const StrapField &f : s.straps) {
    // For SKU 0x30, the field {9, 2, 2, 3} becomes 30 09 02 02 03 00 00 00.
    std::vector<uint8_t> e = {static_cast<uint8_t>(sku), f.index, f.offset, f.width, 0, 0, 0, 0};
    std::memcpy(&e[4], &f.value, 4);
    out.insert(out.end(), e.begin(), e.end());
  }
  // Always written, so a board without strap fields would still give these eight bytes; the
  // registration test returns before that case.
  const std::vector<uint8_t> end = {0xFF, 0, 0, 0, 0, 0, 0, 0};
  out.insert(out.end(), end.begin(), end.end());
  return out;
}

}  // namespace expected

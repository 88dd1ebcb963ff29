// The sideband tables of every board, written out from the board tables on their own, so the
// modules' tables are checked against an independent copy.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace expected {

// Holds the register changes each board's chipset module has to make, as plain data for the hook
// tests to compare against. An entry stands for one read-modify-write: the new value is (old &
// andMask) | orValue. The tables are joined with two flags for the hook forms into one record per
// board, built once on first use and looked up by board name. Table order is part of the
// expectation, because the table walk test compares operations in sequence.
struct Entry {
  uint32_t address, andMask, orValue;
};

// 60 entries, 24 at addresses starting with 0x07 and 36 with 0xEA. In every entry orValue lies
// within the bits andMask clears, so the other bits survive. The first one replaces bits 23:16:
// 0x12345678 & 0xFF00FFFF is 0x12005678, and OR 0x00730000 gives 0x12735678. The hook test makes
// entries 3 and 5 fail, so a primary table needs at least six entries.
inline const std::vector<Entry> kHarrowfieldPrimary = {
    {0x0700208C, 0xFF00FFFF, 0x00730000}, {0x0700228C, 0xFF00FFFF, 0x00730000}, {0x0700248C, 0xFF00FFFF, 0x00730000},
    {0x0700268C, 0xFF00FFFF, 0x00730000}, {0x07002088, 0xFF0000FF, 0x00719800}, {0x07002288, 0xFF0000FF, 0x00719800},
    {0x07002488, 0xFF0000FF, 0x00719800}, {0x07002688, 0xFF0000FF, 0x00719800}, {0x07002150, 0xF0FFFFFF, 0x06000000},
    {0x07002350, 0xF0FFFFFF, 0x06000000}, {0x07002550, 0xF0FFFFFF, 0x06000000}, {0x07002750, 0xF0FFFFFF, 0x06000000},
    {0x07002154, 0xFFF0FFFF, 0x00060000}, {0x07002354, 0xFFF0FFFF, 0x00060000}, {0x07002554, 0xFFF0FFFF, 0x00060000},
    {0x07002754, 0xFFF0FFFF, 0x00060000}, {0x07002090, 0xFFFF0000, 0x00005667}, {0x07002290, 0xFFFF0000, 0x00005667},
    {0x07002490, 0xFFFF0000, 0x00005667}, {0x07002690, 0xFFFF0000, 0x00005667}, {0x07002098, 0xFFFFFF00, 0x00000041},
    {0x07002298, 0xFFFFFF00, 0x00000041}, {0x07002498, 0xFFFFFF00, 0x00000041}, {0x07002698, 0xFFFFFF00, 0x00000041},
    {0xEA002550, 0xF0FFFFFF, 0x06000000}, {0xEA002750, 0xF0FFFFFF, 0x06000000}, {0xEA000950, 0xF0FFFFFF, 0x06000000},
    {0xEA000B50, 0xF0FFFFFF, 0x06000000}, {0xEA002150, 0xF0FFFFFF, 0x06000000}, {0xEA002350, 0xF0FFFFFF, 0x06000000},
    {0xEA002154, 0xFFF0FFFF, 0x00060000}, {0xEA002354, 0xFFF0FFFF, 0x00060000}, {0xEA002554, 0xFFF0FFFF, 0x00060000},
    {0xEA002754, 0xFFF0FFFF, 0x00060000}, {0xEA000954, 0xFFF0FFFF, 0x00060000}, {0xEA000B54, 0xFFF0FFFF, 0x00060000},
    {0xEA002090, 0xFFFF0000, 0x00005667}, {0xEA002290, 0xFFFF0000, 0x00005667}, {0xEA002490, 0xFFFF0000, 0x00005667},
    {0xEA002690, 0xFFFF0000, 0x00005667}, {0xEA000890, 0xFFFF0000, 0x00005667}, {0xEA000A90, 0xFFFF0000, 0x00005667},
    {0xEA002488, 0xFF0000FF, 0x00809800}, {0xEA002688, 0xFF0000FF, 0x00809800}, {0xEA000888, 0xFF0000FF, 0x00809800},
    {0xEA000A88, 0xFF0000FF, 0x00809800}, {0xEA002088, 0xFF0000FF, 0x00809800}, {0xEA002288, 0xFF0000FF, 0x00739800},
    {0xEA00248C, 0xFF00FFFF, 0x00800000}, {0xEA00268C, 0xFF00FFFF, 0x00800000}, {0xEA00088C, 0xFF00FFFF, 0x00800000},
    {0xEA000A8C, 0xFF00FFFF, 0x00800000}, {0xEA00208C, 0xFF00FFFF, 0x00730000}, {0xEA00228C, 0xFF00FFFF, 0x00730000},
    {0xEA002498, 0xFFFFFF00, 0x00000041}, {0xEA002698, 0xFFFFFF00, 0x00000041}, {0xEA000898, 0xFFFFFF00, 0x00000041},
    {0xEA000A98, 0xFFFFFF00, 0x00000041}, {0xEA002098, 0xFFFFFF00, 0x00000041}, {0xEA002298, 0xFFFFFF00, 0x00000041},
};
// Walked after the primary table in the full form. The first entry just sets bit 7, and the second
// replaces the low 24 bits. A hook test expects 0xE9002698 as the first address here, so the order
// of the two matters.
inline const std::vector<Entry> kHarrowfieldSecondary = {
    {0xE9002698, 0xFFFFFF7F, 0x00000080},
    {0xE9002690, 0xFF000000, 0x003C4C55},
};
// 40 entries, so a walk without failures makes 80 operations. Here the 0xEA addresses come before
// the 0x07 ones, the reverse of the Harrowfield table, and that order is checked too.
inline const std::vector<Entry> kSilverbrookendPrimary = {
    {0xEA002488, 0xFF0000FF, 0x00739800}, {0xEA002688, 0xFF0000FF, 0x00739800}, {0xEA000888, 0xFF0000FF, 0x00739800},
    {0xEA000A88, 0xFF0000FF, 0x00739800}, {0xEA002088, 0xFF0000FF, 0x00739800}, {0xEA002288, 0xFF0000FF, 0x00739800},
    {0xEA00248C, 0xFF00FFFF, 0x00730000}, {0xEA00268C, 0xFF00FFFF, 0x00730000}, {0xEA00088C, 0xFF00FFFF, 0x00730000},
    {0xEA000A8C, 0xFF00FFFF, 0x00730000}, {0xEA00208C, 0xFF00FFFF, 0x00730000}, {0xEA00228C, 0xFF00FFFF, 0x00730000},
    {0xEA002490, 0xFFFF0000, 0x00005667}, {0xEA002690, 0xFFFF0000, 0x00005667}, {0xEA000890, 0xFFFF0000, 0x00005667},
    {0xEA000A90, 0xFFFF0000, 0x00005667}, {0xEA002090, 0xFFFF0000, 0x00005667}, {0xEA002290, 0xFFFF0000, 0x00005667},
    {0xEA002550, 0xF0FFFFFF, 0x06000000}, {0xEA002750, 0xF0FFFFFF, 0x06000000}, {0xEA000950, 0xF0FFFFFF, 0x06000000},
    {0xEA000B50, 0xF0FFFFFF, 0x06000000}, {0xEA002150, 0xF0FFFFFF, 0x06000000}, {0xEA002350, 0xF0FFFFFF, 0x06000000},
    {0x07002088, 0xFF0000FF, 0x00739800}, {0x07002288, 0xFF0000FF, 0x00739800}, {0x07002488, 0xFF0000FF, 0x00739800},
    {0x07002688, 0xFF0000FF, 0x00739800}, {0x0700208C, 0xFF00FFFF, 0x00730000}, {0x0700228C, 0xFF00FFFF, 0x00730000},
    {0x0700248C, 0xFF00FFFF, 0x00730000}, {0x0700268C, 0xFF00FFFF, 0x00730000}, {0x07002090, 0xFFFF0000, 0x00005667},
    {0x07002290, 0xFFFF0000, 0x00005667}, {0x07002490, 0xFFFF0000, 0x00005667}, {0x07002690, 0xFFFF0000, 0x00005667},
    {0x07002150, 0xF0FFFFFF, 0x06000000}, {0x07002350, 0xF0FFFFFF, 0x06000000}, {0x07002550, 0xF0FFFFFF, 0x06000000},
    {0x07002750, 0xF0FFFFFF, 0x06000000},
};
// 24 entries, which the root complex test counts as 48 operations, so adding or removing one means
// changing that number as well. Its first group replaces only bits 15:8, where the other boards'
// tables replace bits 23:8 at the same addresses: 0x12345678 becomes 0x12348078.
inline const std::vector<Entry> kStonegardenPrimary = {
    {0xEA002488, 0xFFFF00FF, 0x00008000}, {0xEA002688, 0xFFFF00FF, 0x00008000}, {0xEA000888, 0xFFFF00FF, 0x00008000},
    {0xEA000A88, 0xFFFF00FF, 0x00008000}, {0xEA00248C, 0xFF00FFFF, 0x00690000}, {0xEA00268C, 0xFF00FFFF, 0x00690000},
    {0xEA00088C, 0xFF00FFFF, 0x00690000}, {0xEA000A8C, 0xFF00FFFF, 0x00690000}, {0xEA002490, 0xFFFF0000, 0x00003E55},
    {0xEA002690, 0xFFFF0000, 0x00003E55}, {0xEA000890, 0xFFFF0000, 0x00003E55}, {0xEA000A90, 0xFFFF0000, 0x00003E55},
    {0x07002088, 0xFFFF00FF, 0x00008000}, {0x07002288, 0xFFFF00FF, 0x00008000}, {0x07002488, 0xFFFF00FF, 0x00008000},
    {0x07002688, 0xFFFF00FF, 0x00008000}, {0x0700208C, 0xFF00FFFF, 0x00690000}, {0x0700228C, 0xFF00FFFF, 0x00690000},
    {0x0700248C, 0xFF00FFFF, 0x00690000}, {0x0700268C, 0xFF00FFFF, 0x00690000}, {0x07002090, 0xFFFF0000, 0x00003E55},
    {0x07002290, 0xFFFF0000, 0x00003E55}, {0x07002490, 0xFFFF0000, 0x00003E55}, {0x07002690, 0xFFFF0000, 0x00003E55},
};

// What each board's chipset module must do: one entry per board; a variant is its base with the
// entries it changes.
struct Chipset {
  bool rewritesEarly;  // EarlyHook reads settings byte 0x175 and rewrites port 0x538
  bool full;           // LateHook walks the secondary table and programs 0xB8 and port 0x528
  std::vector<Entry> primary;
  // Has to be empty when full is false: the table walk test appends these entries to the expected
  // operations without looking at the flag.
  std::vector<Entry> secondary;

  // Returns a changed copy and leaves the base as it was. The entry is replaced in its place, so
  // the walk order stays that of the base. An address the base lacks throws instead of being
  // added, which turns a mistyped address into an error rather than an extra entry; the message
  // prints it in decimal.
  Chipset withPrimary(uint32_t address, uint32_t andMask, uint32_t orValue) const {
    Chipset v = *this;
    for (Entry &e : v.primary) {
      if (e.address == address) {
        e = {address, andMask, orValue};
        return v;
      }
    }
    throw std::runtime_error("the base programs no sideband address " + std::to_string(address));
  }
  // Works like withPrimary on the other table. On a base whose secondary table is empty it throws
  // for any address.
  Chipset withSecondary(uint32_t address, uint32_t andMask, uint32_t orValue) const {
    Chipset v = *this;
    for (Entry &e : v.secondary) {
      if (e.address == address) {
        e = {address, andMask, orValue};
        return v;
      }
    }
    throw std::runtime_error("the base programs no secondary sideband address " + std::to_string(address));
  }
  // Other hook forms than the base's.
  Chipset withHooks(bool rewritesEarlyHook, bool fullLateHook) const {
    // Only the two flags change and both tables are carried over, so switching the late hook's
    // form on a base also calls for a secondary table that fits the new form.
    Chipset v = *this;
    v.rewritesEarly = rewritesEarlyHook;
    v.full = fullLateHook;
    return v;
  }
};

// Every board with a chipset module, by name.
inline const std::map<std::string, Chipset> &chipsetExpectations() {
  // Built on the first call and kept until the program ends, so the pointers chipsetOf hands out
  // stay valid.
  static const std::map<std::string, Chipset> all = [] {
    std::map<std::string, Chipset> m;
    m["Harrowfield"] = {true, true, kHarrowfieldPrimary, kHarrowfieldSecondary};
    // Copies the base's record, so the base must be assigned earlier: operator[] on a name not yet
    // set would create an empty record and copy that without an error.
    m["Quillhaven"] = m["Harrowfield"];
    // With both flags false, the early hook must make no access, and the late hook stops after the
    // primary table.
    m["Silverbrookend"] = {false, false, kSilverbrookendPrimary, {}};
    m["SilverbrookendS"] = m["Silverbrookend"];
    m["SilverbrookendK"] = m["Silverbrookend"];
    m["Stonegarden"] = {true, false, kStonegardenPrimary, {}};
    return m;
  }();
  return all;
}

// The board's expectations, or null when the tests have none.
inline const Chipset *chipsetOf(const std::string &board) {
  // find() leaves the map unchanged for an unknown name, where operator[] would need a non-const
  // map and insert a record.
  auto it = chipsetExpectations().find(board);
  return it == chipsetExpectations().end() ? nullptr : &it->second;
}

}  // namespace expected

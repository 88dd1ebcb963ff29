// The sideband tables, each defined once and shared by the boards that carry it.
#pragma once

#include <initializer_list>

#include "ChipsetHookBlock.h"

namespace chipset {

// A run of consecutive entries with the same mask and value.
struct SidebandRun {
  // Bits set here keep the register's current value; bits clear here are replaced from OrValue.
  uint32_t AndMask;
  // ORed in after the masking, so in a bit that AndMask keeps it could set a 1 but never clear
  // one.
  uint32_t OrValue;
  // The list only refers to its array; MakeSidebandTable copies the addresses out before that
  // array goes away.
  std::initializer_list<uint32_t> Addresses;
};

// Count must be at least 1, since standard C++ has no zero-length array; a board with no secondary
// table passes a null pointer and count 0 instead.
template <uint32_t Count>
struct SidebandTable {
  SidebandTableEntry Entries[Count];
};

// Not constexpr: reaching it while building a table is a compile error naming the fault.
void RunsDoNotFillTheTableExactly();

// Flattens the runs in written order, which is also the order ApplySidebandTable programs them in.
// Count must equal the total number of addresses: the fourteen runs of HarrowfieldPrimaryTable
// give 60.
template <uint32_t Count>
consteval SidebandTable<Count> MakeSidebandTable(std::initializer_list<SidebandRun> Runs) {
  SidebandTable<Count> Table{};
  uint32_t Next = 0;
  for (const SidebandRun &Run : Runs) {
    for (uint32_t Address : Run.Addresses) {
      // Tested before the store, so one address too many stops the build here and never indexes
      // past the array.
      if (Next == Count) {
        RunsDoNotFillTheTableExactly();
      }
      Table.Entries[Next++] = {Address, Run.AndMask, Run.OrValue};
    }
  }
  // Too few addresses would leave zeroed entries at the end, and the walk would take each as
  // address 0 with mask 0 and write zero there.
  if (Next != Count) {
    RunsDoNotFillTheTableExactly();
  }
  return Table;
}

// Every OrValue lies inside the bits its AndMask clears.
template <uint32_t Count>
consteval bool OrValuesStayInsideTheirFields(const SidebandTable<Count> &Table) {
  for (const SidebandTableEntry &E : Table.Entries) {
    // For example, 0x00719800 under mask 0xFF0000FF gives 0 and passes, because the value lies
    // within bits 23:8. With mask 0xFFFF00FF the overlap would be 0x00710000, and those bits would
    // mix with the register's old ones.
    if ((E.OrValue & E.AndMask) != 0) {
      return false;
    }
  }
  return true;
}

// No address occurs twice, and every address has zero in bits 23:16.
template <uint32_t Count>
consteval bool AddressesAreDistinct(const SidebandTable<Count> &Table) {
  for (uint32_t I = 0; I < Count; ++I) {
    // 0xEA002488 passes, as its second byte is 00; a digit slipped into that byte is caught here.
    if ((Table.Entries[I].Address & 0x00FF0000) != 0) {
      return false;
    }
    // Comparing with earlier entries only covers each pair once. A repeated address would be read
    // and modified twice, the later entry working on the earlier one's result.
    for (uint32_t J = 0; J < I; ++J) {
      if (Table.Entries[I].Address == Table.Entries[J].Address) {
        return false;
      }
    }
  }
  return true;
}

// Used at namespace scope right after each table, so every source file that includes this header
// repeats the checks. The last assertion has no semicolon because the use supplies it.
#define CHECK_SIDEBAND_TABLE(Table)                                   \
  static_assert(chipset::OrValuesStayInsideTheirFields(Table), #Table \
                ": an OrValue sets bits "                             \
                "its AndMask keeps");                                 \
  static_assert(chipset::AddressesAreDistinct(Table), #Table ": an address occurs twice or has bits 23:16 set")

// Harrowfield and Quillhaven.
inline constexpr auto HarrowfieldPrimaryTable = MakeSidebandTable<60>({
    {0xFF00FFFF, 0x00730000, {0x0700208C, 0x0700228C, 0x0700248C, 0x0700268C}},
    {0xFF0000FF, 0x00719800, {0x07002088, 0x07002288, 0x07002488, 0x07002688}},
    {0xF0FFFFFF, 0x06000000, {0x07002150, 0x07002350, 0x07002550, 0x07002750}},
    {0xFFF0FFFF, 0x00060000, {0x07002154, 0x07002354, 0x07002554, 0x07002754}},
    {0xFFFF0000, 0x00005667, {0x07002090, 0x07002290, 0x07002490, 0x07002690}},
    {0xFFFFFF00, 0x00000041, {0x07002098, 0x07002298, 0x07002498, 0x07002698}},
    {0xF0FFFFFF, 0x06000000, {0xEA002550, 0xEA002750, 0xEA000950, 0xEA000B50, 0xEA002150, 0xEA002350}},
    {0xFFF0FFFF, 0x00060000, {0xEA002154, 0xEA002354, 0xEA002554, 0xEA002754, 0xEA000954, 0xEA000B54}},
    {0xFFFF0000, 0x00005667, {0xEA002090, 0xEA002290, 0xEA002490, 0xEA002690, 0xEA000890, 0xEA000A90}},
    {0xFF0000FF, 0x00809800, {0xEA002488, 0xEA002688, 0xEA000888, 0xEA000A88, 0xEA002088}},
    {0xFF0000FF, 0x00739800, {0xEA002288}},
    {0xFF00FFFF, 0x00800000, {0xEA00248C, 0xEA00268C, 0xEA00088C, 0xEA000A8C}},
    {0xFF00FFFF, 0x00730000, {0xEA00208C, 0xEA00228C}},
    {0xFFFFFF00, 0x00000041, {0xEA002498, 0xEA002698, 0xEA000898, 0xEA000A98, 0xEA002098, 0xEA002298}},
});
CHECK_SIDEBAND_TABLE(HarrowfieldPrimaryTable);

// The second entry replaces the low 24 bits with 0x3C4C55 and keeps the top byte; the first only
// sets bit 7.
inline constexpr auto HarrowfieldSecondaryTable = MakeSidebandTable<2>({
    {0xFFFFFF7F, 0x00000080, {0xE9002698}},
    {0xFF000000, 0x003C4C55, {0xE9002690}},
});
CHECK_SIDEBAND_TABLE(HarrowfieldSecondaryTable);

// The three Silverbrookend boards.
inline constexpr auto SilverbrookendPrimaryTable = MakeSidebandTable<40>({
    {0xFF0000FF, 0x00739800, {0xEA002488, 0xEA002688, 0xEA000888, 0xEA000A88, 0xEA002088, 0xEA002288}},
    {0xFF00FFFF, 0x00730000, {0xEA00248C, 0xEA00268C, 0xEA00088C, 0xEA000A8C, 0xEA00208C, 0xEA00228C}},
    {0xFFFF0000, 0x00005667, {0xEA002490, 0xEA002690, 0xEA000890, 0xEA000A90, 0xEA002090, 0xEA002290}},
    {0xF0FFFFFF, 0x06000000, {0xEA002550, 0xEA002750, 0xEA000950, 0xEA000B50, 0xEA002150, 0xEA002350}},
    {0xFF0000FF, 0x00739800, {0x07002088, 0x07002288, 0x07002488, 0x07002688}},
    {0xFF00FFFF, 0x00730000, {0x0700208C, 0x0700228C, 0x0700248C, 0x0700268C}},
    {0xFFFF0000, 0x00005667, {0x07002090, 0x07002290, 0x07002490, 0x07002690}},
    {0xF0FFFFFF, 0x06000000, {0x07002150, 0x07002350, 0x07002550, 0x07002750}},
});
CHECK_SIDEBAND_TABLE(SilverbrookendPrimaryTable);

// Stonegarden.
inline constexpr auto StonegardenPrimaryTable = MakeSidebandTable<24>({
    {0xFFFF00FF, 0x00008000, {0xEA002488, 0xEA002688, 0xEA000888, 0xEA000A88}},
    {0xFF00FFFF, 0x00690000, {0xEA00248C, 0xEA00268C, 0xEA00088C, 0xEA000A8C}},
    {0xFFFF0000, 0x00003E55, {0xEA002490, 0xEA002690, 0xEA000890, 0xEA000A90}},
    {0xFFFF00FF, 0x00008000, {0x07002088, 0x07002288, 0x07002488, 0x07002688}},
    {0xFF00FFFF, 0x00690000, {0x0700208C, 0x0700228C, 0x0700248C, 0x0700268C}},
    {0xFFFF0000, 0x00003E55, {0x07002090, 0x07002290, 0x07002490, 0x07002690}},
});
// Distinctness is judged on the whole address, so 0xEA002488 and 0x07002488 can both be present.
CHECK_SIDEBAND_TABLE(StonegardenPrimaryTable);

}  // namespace chipset

// Takes the count from the array's own size, so it can't drift from the table. The result points
// into the table without copying it, so the argument must have static storage, as the tables above
// do.
#define SIDEBAND_TABLE(Table)                                                                    \
  SidebandTableRef {                                                                             \
    (Table).Entries, static_cast<uint32_t>(sizeof((Table).Entries) / sizeof(SidebandTableEntry)) \
  }

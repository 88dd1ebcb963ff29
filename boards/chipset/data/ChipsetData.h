// What a chipset-hook data file writes: the forms of the board's two hooks and the sideband tables
// LateHook applies. The builder (boards/chipset/ChipsetBuilder.h) turns it into the board's tables
// and block and checks it there. A variant is another board's data with a few entries changed.
#pragma once

#include <initializer_list>

#include "ChipsetHookBlock.h"
#include "boards/DataList.h"

namespace chipset {

enum class EarlyHookForm : uint8_t {
  Rewrite,  // rewrites port 0x538 when settings byte 0x175 is 0
  Empty,    // touches nothing
};
enum class LateHookForm : uint8_t {
  Full,   // SATA bits, both tables, 0/31/0 register 0xB8, port 0x528
  Short,  // SATA bits and the primary table
};

// A run of consecutive entries with the same mask and value.
struct SidebandRun {
  uint32_t AndMask;
  uint32_t OrValue;
  std::initializer_list<uint32_t> Addresses;
};

// A sideband table written as runs, and the number of entries it is stated to hold.
struct SidebandList {
  DataList<SidebandTableEntry, 96> Entries{};
  uint32_t StatedCount = 0;

  constexpr SidebandList() = default;
  constexpr SidebandList(uint32_t Stated, std::initializer_list<SidebandRun> Runs) : StatedCount(Stated) {
    for (const SidebandRun &Run : Runs) {
      for (uint32_t Address : Run.Addresses) {
        Entries.Append({Address, Run.AndMask, Run.OrValue});
      }
    }
  }
};

// Not constexpr: a variant that changes what its base does not have stops the build here.
void VariantChangesASidebandAddressItsBaseDoesNotProgram();

struct ChipsetData {
  EarlyHookForm Early = EarlyHookForm::Empty;
  LateHookForm Late = LateHookForm::Short;
  SidebandList Primary{};
  SidebandList Secondary{};  // walked by the full form of LateHook only

  // This board's data with the mask and value of one primary-table entry changed.
  constexpr ChipsetData WithPrimaryEntry(uint32_t Address, uint32_t AndMask, uint32_t OrValue) const {
    ChipsetData Variant = *this;
    Change(Variant.Primary, Address, AndMask, OrValue);
    return Variant;
  }
  // ...with other hook forms.
  constexpr ChipsetData WithHooks(EarlyHookForm EarlyForm, LateHookForm LateForm) const {
    ChipsetData Variant = *this;
    Variant.Early = EarlyForm;
    Variant.Late = LateForm;
    return Variant;
  }
  // ...of one secondary-table entry.
  constexpr ChipsetData WithSecondaryEntry(uint32_t Address, uint32_t AndMask, uint32_t OrValue) const {
    ChipsetData Variant = *this;
    Change(Variant.Secondary, Address, AndMask, OrValue);
    return Variant;
  }

 private:
  static constexpr void Change(SidebandList &Table, uint32_t Address, uint32_t AndMask, uint32_t OrValue) {
    for (uint32_t I = 0; I < Table.Entries.Count; ++I) {
      if (Table.Entries.Items[I].Address == Address) {
        Table.Entries.Items[I] = {Address, AndMask, OrValue};
        return;
      }
    }
    VariantChangesASidebandAddressItsBaseDoesNotProgram();
  }
};

}  // namespace chipset

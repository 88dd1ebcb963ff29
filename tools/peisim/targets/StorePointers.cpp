/*
 * Turns the pointers a configuration store holds into a list of complaints about those that still
 * aim outside the heap's new range. pointersOutside presents the range to the record reader as
 * memory to read in place, opens the store's header, and then lets the reader hand over one
 * pointer at a time; fieldName puts the field tag of an offending one into words. A header that
 * cannot be read ends the check with that single finding, so an empty result means the header
 * opened and no pointer handed over was outside.
 */
#include "tools/peisim/targets/StorePointers.h"

#include <fmt/format.h>

#include "StoreRecordReader.h"

namespace peisim {
namespace {

// Owner is read according to the field: an entry's number, an index into a table, or a SKU, which
// prints in hex.
std::string fieldName(const StorePointer &p) {
  using F = StorePointerField;
  switch (p.Field) {
    case F::SavedInterface:
      return "SavedInterface";
    case F::PpiDescriptorPpi:
      return "PpiDescriptor.Ppi";
    case F::CurrentSku:
      return "CurrentSku";
    case F::LastWalkEntry:
      return "LastWalk.Entry";
    case F::LastWalkSku:
      return "LastWalk.Sku";
    case F::LastWalkPassedOver:
      return "LastWalk.PassedOver";
    case F::IndexSlotEntry:
      return fmt::format("index slot of entry {}.Entry", p.Owner);
    case F::IndexSlotSku:
      return fmt::format("index slot of entry {}.Sku", p.Owner);
    case F::IndexDirectory:
      return "index directory";
    case F::IndexChunk:
      return fmt::format("index directory[{}]", p.Owner);
    case F::LookupSkuById:
      return fmt::format("lookup SkuById[{}]", p.Owner);
    case F::LookupSkuByGuid:
      return fmt::format("lookup SkuByGuid[{}]", p.Owner);
    case F::LookupKindSku:
      return fmt::format("lookup Kinds[{}].Sku", p.Owner);
    case F::LookupKindFirst:
      return fmt::format("lookup Kinds[{}].First", p.Owner);
    case F::SkuListForward:
      return "SkuList.ForwardLink";
    case F::SkuListBack:
      return "SkuList.BackLink";
    case F::SkuEntryListForward:
      return fmt::format("SKU {:#x}.EntryList.ForwardLink", p.Owner);
    case F::SkuEntryListBack:
      return fmt::format("SKU {:#x}.EntryList.BackLink", p.Owner);
    case F::SkuLinkForward:
      return fmt::format("SKU {:#x}.Link.ForwardLink", p.Owner);
    case F::SkuLinkBack:
      return fmt::format("SKU {:#x}.Link.BackLink", p.Owner);
    case F::EntryData:
      return fmt::format("entry {}.Data", p.Owner);
    case F::EntryLinkForward:
      return fmt::format("entry {}.Link.ForwardLink", p.Owner);
    case F::EntryLinkBack:
      return fmt::format("entry {}.Link.BackLink", p.Owner);
  }
  // Reached only by a value without a case above, which then still shows its number. Leaving out a
  // default label lets the compiler warn when an enumerator has no case.
  return fmt::format("pointer {}", static_cast<uint32_t>(p.Field));
}

}  // namespace

std::vector<std::string> pointersOutside(const SkuConfigStorePpi *store, uintptr_t low, uintptr_t high) {
  StoreRecordReader records;
  std::vector<std::string> found;
  // The length is narrowed to 32 bits, so high - low has to fit in them.
  if (records.OpenHeader(StoreMemory::InPlace(low, static_cast<uint32_t>(high - low)), store) != EFI_SUCCESS) {
    found.push_back(fmt::format("the store's header at {:#x} cannot be read: {}", records.FaultAddress(),
                                StoreRecordFaultText(records.Fault())));
    return found;
  }
  records.ForEachPointer([&](const StorePointer &p) {
    if (!p.Inside) {
      // The range is half-open, so its last address is high - 1: low 0x1000 and high 0x3000 read
      // 0x1000-0x2fff.
      found.push_back(fmt::format("the store's {} points at {:#x}, outside the moved heap {:#x}-{:#x}", fieldName(p),
                                  p.Value, low, high - 1));
    }
  });
  return found;
}

}  // namespace peisim

// What the shell tool SkuInfo.efi prints about the two SKU HOBs, in the lines `peisim decode` prints
// for the same HOB files: a header line per HOB, its SKU, each entry and each block field by field.
// A code or table address is printed as the address itself (the tool knows no module layout), and
// a strap table's fields are not read (the table lies in a PEI image, which a later phase need not
// keep). Freestanding (the kit and the board list only): built into the tool, and into peisim and
// the tests, which compare the tool's lines with the same report of other bytes field by field.
#pragma once

#include <stdint.h>

#include "BoardConfigPei/SkuHob.h"

namespace sku_report {

// The report's first line begins with it, and its last line is it and the status's name.
inline constexpr const char *Prefix = "SkuInfo: ";

// What a value is, for a reader that compares two reports: an address in a PEI image (compared as
// the module and offset it lies at), a generated SKU GUID (its last eight bytes come from a
// counter), or a plain value.
enum class ValueKind : uint8_t { Plain, Address, SkuGuid };

// Where the report goes. Text is the literal text between values; each value comes with the name of
// its field. The tool writes both to the console; a reader that compares reports also keeps which
// field each value is, and which HOB and entry the lines describe.
class Output {
 public:
  virtual void Text(const char *Text, uint32_t Length);
  virtual void Value(const char *Field, ValueKind Kind, const char *Text, uint32_t Length);
  virtual void EndLine();
  // The lines that follow describe this HOB ("DefaultSkuHob") and, from 0, this entry of it with
  // its block's name; Entry -1 (Block null): the HOB's own lines.
  virtual void Where(const char *Hob, int32_t Entry, const char *Block);

 protected:
  ~Output() = default;
};

// "SkuInfo: the SKU HOBs of the HOB list at 0x1fb8a018", or, for a null list, that the system
// table's configuration table holds none.
void ReportBegin(Output &Out, const void *HobList);
// "SkuInfo: EFI_SUCCESS".
void ReportEnd(Output &Out, BCP_STATUS Status);

// One SKU HOB, Length bytes at Hob, as the list holds it; Hob null: the list has none. BCP_SUCCESS;
// BCP_NOT_FOUND for a missing HOB ("CurrentSkuHob not found in the HOB list"); BCP_VOLUME_CORRUPTED
// for one the reader refuses, with a line naming the HOB, the reader's reason and the byte offset.
BCP_STATUS ReportHob(Output &Out, const char *Label, const void *Hob, uint32_t Length);

// Both SKU HOBs of the HOB list (MaxLength: the bytes the walk may read). A refused HOB (or a list
// that cannot be walked) gives BCP_VOLUME_CORRUPTED, else a missing one BCP_NOT_FOUND, else
// BCP_SUCCESS; a null list BCP_NOT_FOUND.
BCP_STATUS ReportHobList(Output &Out, const void *HobList, uint32_t MaxLength);

// "EFI_SUCCESS", "EFI_NOT_FOUND", "EFI_VOLUME_CORRUPTED", ...; "EFI_STATUS 0x..." is not given:
// null for a status without a name here.
const char *StatusName(BCP_STATUS Status);

}  // namespace sku_report

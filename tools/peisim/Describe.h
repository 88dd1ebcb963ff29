// Names and readable forms of the firmware's values, shared by the text and JSON reports.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "SkuHobReader.h"
#include "host/PcdDatabase.h"

namespace peisim {

// "GpioInitBlock" and the like, or the GUID's text.
std::string blockName(const EFI_GUID &dataGuid);
std::string hex(const std::vector<uint8_t> &bytes, const char *separator = " ");
// The text left-aligned in a column of width characters, as fmt's "{:<N}" lays it out. ASCII text
// is padded here: fmt measures each code point's display width, a cost on every character of every
// cell of a table.
void appendPadded(std::string &out, std::string_view text, size_t width);
// A token's value as a user reads it: quoted text, a number, TRUE/FALSE, or an identifier.
std::string pcdValue(const host::PcdToken &token);
// "u8", "u16", "u32", "u64", "bool", "string"; and back (nothing for another word).
const char *pcdTypeWord(host::PcdType type);
std::optional<host::PcdType> pcdTypeNamed(const std::string &word);
// The token's name in include/PcdTokens.h, or empty for a token known only by its number.
std::string pcdTokenName(uint32_t token);
// How the reports name a token: "14", or "1 BoardName" where the token has a name.
std::string pcdTokenLabel(uint32_t token);
// The board whose SKU this is (by the board list; "Default" for the default SKU), or empty.
std::string skuOwner(uint32_t skuId);

// A HOB file or published HOB read through the validating reader.
struct DecodedHob {
  bool ok = false;
  std::string error;  // what is wrong and where, when not ok
  EFI_GUID hobName{};
  std::string hobLabel;  // "DefaultSkuHob", "CurrentSkuHob" or ""
  uint32_t hobLength = 0;
  SkuHobImage header{};
  std::vector<SkuHobEntryView> entries;
};
DecodedHob decodeHob(const std::vector<uint8_t> &bytes);

// One field of a published SKU HOB, as the store wrote it.
struct HobField {
  enum class Kind { Header, SkuGuid, SkuName, Block, Refused };
  Kind kind;
  std::string name;   // "image header", "SKU GUID", "SKU name", "entry 2 descriptor", "entry 2 GpioInitBlock"
  size_t offset = 0;  // in the HOB
  std::vector<uint8_t> bytes;
  // What two boots of one board must agree on: the bytes, but of a SKU GUID only the first eight
  // (the store takes the last eight from the time-stamp counter).
  std::vector<uint8_t> compared;
  EFI_GUID dataGuid{};  // a block's
};
// The fields of a HOB the store publishes, in image order: the HOB's header and name, the image
// header, the SKU's GUID and name, the entry count, each entry's descriptor and each block. Only
// what the store writes: not the name field's bytes after the name's zero, nor the bytes after
// TotalSize up to the HOB's 8-byte length (the HOB service leaves its own there). A HOB the
// reader refuses is one field, Refused, named with what is wrong. The agreement of two targets
// and diff compare a HOB by these fields.
std::vector<HobField> writtenHobFields(const std::vector<uint8_t> &hob);

}  // namespace peisim

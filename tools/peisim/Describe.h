// Names and readable forms of the firmware's values, shared by the text and JSON reports.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "SkuHobReader.h"
#include "host/PcdDatabase.h"

namespace peisim {

// "GpioInitBlock" and the like, or the GUID's text.
std::string blockName(const EFI_GUID &dataGuid);
std::string hex(const std::vector<uint8_t> &bytes, const char *separator = " ");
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

}  // namespace peisim

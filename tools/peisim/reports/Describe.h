// Names and readable forms of the firmware's values, shared by the text and JSON reports.
#pragma once

#include <fmt/compile.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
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
// The text of fmt::format(format, args...) appended to out, without a string of its own in between:
// a report is hundreds of lines. With a format compiled with the code (FMT_COMPILE), which fmt then
// need not read character by character at every call.
template <typename Format, typename... Args>
void append(std::string &out, const Format &format, const Args &...args) {
  fmt::format_to(std::back_inserter(out), format, args...);
}
// The same as an argument of a format: "{}" of left(name, 30) prints as "{:<30}" of name does.
struct LeftAligned {
  std::string_view text;
  size_t width;
};
inline LeftAligned left(std::string_view text, size_t width) {
  return {text, width};
}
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

template <>
struct fmt::formatter<peisim::LeftAligned> {
  constexpr auto parse(format_parse_context &context) { return context.begin(); }
  template <typename Context>
  auto format(const peisim::LeftAligned &cell, Context &context) const {
    const std::string_view text = cell.text;
    if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
      return fmt::format_to(context.out(), "{:<{}}", text, cell.width);
    }
    // The text and its spaces each copied in one piece, as fmt copies a text it need not measure.
    static constexpr std::string_view kSpaces = "                                                ";
    auto out = fmt::format_to(context.out(), FMT_COMPILE("{}"), text);
    for (size_t left = cell.width > text.size() ? cell.width - text.size() : 0; left != 0;) {
      const size_t piece = std::min(left, kSpaces.size());
      out = fmt::format_to(out, FMT_COMPILE("{}"), kSpaces.substr(0, piece));
      left -= piece;
    }
    return out;
  }
};

/*
 * Turns raw firmware values into the words the reports print. Most functions look an identifier up
 * in a firmware table and fall back to the number, the GUID's text or an empty result when it has
 * no entry. HOB bytes take a longer path: decodeHob passes them through SkuHobReader and copies
 * out the header and entry views, then writtenHobFields uses those offsets to cut the same bytes
 * into named fields. A HOB that cannot be read comes back as text in the result. The functions
 * share no changing state, so they can be called in any order.
 */
#include "tools/peisim/reports/Describe.h"

#include <fmt/compile.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstddef>

#include <utility>

#include "Guids.h"
#include "PcdTokens.h"
#include "boards/BoardList.h"
#include "host/Text.h"
#include "tools/peisim/reports/Blocks.h"

namespace peisim {

std::string blockName(const EFI_GUID &g) {
  const BlockKind *kind = blockKindOf(g);
  return kind != nullptr ? kind->name : host::formatGuid(g);
}

void appendPadded(std::string &out, std::string_view text, size_t width) {
  if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    fmt::format_to(std::back_inserter(out), "{:<{}}", text, width);
    return;
  }
  out += text;
  // Both sizes are unsigned, so the comparison keeps a text wider than its column from wrapping
  // round to a huge count; such a text is neither cut nor padded.
  out.append(width > text.size() ? width - text.size() : 0, ' ');
}

std::string hex(const std::vector<uint8_t> &bytes, const char *separator) {
  static constexpr char digits[] = "0123456789ABCDEF";
  const std::string_view between(separator);
  std::string out;
  out.reserve(bytes.size() * (2 + between.size()));
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) {
      out += between;
    }
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 0xF];
  }
  return out;
}

const char *pcdTypeWord(host::PcdType type) {
  return PcdDatumTypeWord(type);
}

// Searches the words pcdTypeWord gives, so the two directions cannot disagree. It relies on the
// enum's values running from 0 without gaps.
std::optional<host::PcdType> pcdTypeNamed(const std::string &word) {
  for (uint32_t t = 0; t < PcdDatumTypeCount; ++t) {
    if (word == PcdDatumTypeWord(static_cast<host::PcdType>(t))) {
      return static_cast<host::PcdType>(t);
    }
  }
  return std::nullopt;
}

std::string pcdTokenName(uint32_t token) {
  const PcdTokenInfo *info = FindPcdToken(token);
  // A std::string cannot be built from a null pointer, so an entry without a name is treated like
  // a token without an entry.
  return info != nullptr && info->Name != nullptr ? info->Name : "";
}

std::string pcdTokenLabel(uint32_t token) {
  std::string name = pcdTokenName(token);
  return name.empty() ? std::to_string(token) : fmt::format(FMT_COMPILE("{} {}"), token, name);
}

std::string skuOwner(uint32_t skuId) {
  for (const BoardListEntry &b : BoardList) {
    if (b.SkuId == skuId) {
      return b.Name;
    }
  }
  return "";
}

std::string pcdValue(const host::PcdToken &t) {
  uint64_t n = 0;
  // The value is stored low byte first: bytes 34 12 give 0x1234. A short value leaves the upper
  // bits zero, and bytes past the eighth do not count.
  for (size_t i = 0; i < t.value.size() && i < 8; ++i) {
    n |= uint64_t{t.value[i]} << (8 * i);
  }
  switch (t.type) {
    case host::PcdType::Bool:
      return n != 0 ? "TRUE" : "FALSE";
    case host::PcdType::U64: {
      // Identifiers hold their characters from the low byte up.
      std::string text;
      // Bytes 41 42 43 and five zeros print as "ABC" (0x0000000000434241). One unprintable byte
      // before the first zero, or no text at all, leaves only the number.
      bool printable = true;
      for (size_t i = 0; i < 8 && t.value[i] != 0; ++i) {
        printable = printable && t.value[i] >= 0x20 && t.value[i] < 0x7F;
        text += static_cast<char>(t.value[i]);
      }
      return printable && !text.empty() ? fmt::format(FMT_COMPILE("\"{}\" ({:#018x})"), text, n)
                                        : fmt::format(FMT_COMPILE("{:#018x}"), n);
    }
    case host::PcdType::Ptr: {
      std::string s(t.value.begin(), t.value.end());
      // Without a zero, find gives npos and substr keeps the whole value.
      return fmt::format(FMT_COMPILE("\"{}\""), s.substr(0, s.find('\0')));
    }
    default:
      return fmt::format(FMT_COMPILE("{:#x}"), n);
  }
}

DecodedHob decodeHob(const std::vector<uint8_t> &bytes) {
  DecodedHob d;
  SkuHobReader reader;
  if (reader.Open(bytes.empty() ? nullptr : bytes.data(), static_cast<uint32_t>(bytes.size())) != EFI_SUCCESS) {
    d.error = fmt::format(FMT_COMPILE("{} (at byte offset {}"), SkuHobFaultText(reader.Fault()), reader.FaultOffset());
    if (reader.FaultNamesEntry()) {
      append(d.error, FMT_COMPILE(", entry {}"), reader.FaultEntry());
    }
    d.error += ")";
    return d;
  }
  // HobLength is the second 16-bit field of a HOB's generic header, low byte first: 38 01 is
  // 0x0138, or 312.
  const uint32_t hobLength = static_cast<uint32_t>(bytes[2] | bytes[3] << 8);
  if (bytes.size() > hobLength) {
    // A file holds one HOB: whatever follows it is not part of it and is not silently dropped.
    d.error = fmt::format(FMT_COMPILE("{} bytes after the HOB's end (HobLength {}, at byte offset {})"),
                          bytes.size() - hobLength, hobLength, hobLength);
    return d;
  }
  d.ok = true;
  d.hobName = reader.HobName();
  // A HOB with another name is still decoded and ok; only its label stays empty.
  d.hobLabel = GuidEqual(d.hobName, DefaultSkuHobGuid)   ? "DefaultSkuHob"
               : GuidEqual(d.hobName, CurrentSkuHobGuid) ? "CurrentSkuHob"
                                                         : "";
  d.hobLength = hobLength;
  d.header = reader.Header();
  for (uint32_t i = 0; i < reader.EntryCount(); ++i) {
    SkuHobEntryView e{};
    reader.GetEntry(i, &e);
    d.entries.push_back(e);
  }
  return d;
}

namespace {

HobField hobField(HobField::Kind kind, std::string name, const std::vector<uint8_t> &hob, size_t from, size_t size) {
  std::vector<uint8_t> bytes(hob.begin() + static_cast<std::ptrdiff_t>(from),
                             hob.begin() + static_cast<std::ptrdiff_t>(from + size));
  // This copy is taken before bytes is moved into the result below.
  std::vector<uint8_t> compared =
      kind == HobField::Kind::SkuGuid ? std::vector<uint8_t>(bytes.begin(), bytes.begin() + 8) : bytes;
  return HobField{kind, std::move(name), from, std::move(bytes), std::move(compared), {}};
}

}  // namespace

std::vector<HobField> writtenHobFields(const std::vector<uint8_t> &hob) {
  using Kind = HobField::Kind;
  const DecodedHob d = decodeHob(hob);
  if (!d.ok) {
    return {HobField{Kind::Refused, "refused: " + d.error, 0, {}, {}, {}}};
  }
  constexpr size_t image = SkuHobGuidHeaderSize;
  const size_t nameLength = std::find(d.header.Name, d.header.Name + sizeof d.header.Name, '\0') - d.header.Name;
  std::vector<HobField> fields = {
      hobField(Kind::Header, "HOB header", hob, 0, image),
      hobField(Kind::Header, "image header", hob, image, offsetof(SkuHobImage, SkuGuid)),
      hobField(Kind::SkuGuid, "SKU GUID", hob, image + offsetof(SkuHobImage, SkuGuid), sizeof(EFI_GUID)),
      hobField(Kind::SkuName, "SKU name", hob, image + offsetof(SkuHobImage, Name), nameLength + 1),
      hobField(Kind::Header, "entry count", hob, image + offsetof(SkuHobImage, EntryCount), sizeof(uint32_t)),
  };
  for (const SkuHobEntryView &e : d.entries) {
    // Descriptors follow the fixed image structure back to back. Index counts from 0 but the names
    // count from 1, so Index 1 is "entry 2".
    const size_t at = image + sizeof(SkuHobImage) + e.Index * sizeof(SkuHobEntry);
    fields.push_back(hobField(Kind::Header, fmt::format(FMT_COMPILE("entry {} descriptor"), e.Index + 1), hob, at,
                              sizeof(SkuHobEntry)));
  }
  for (const SkuHobEntryView &e : d.entries) {
    // DataOffset counts from the start of the image, not of the HOB, so the GUID header's size is
    // added.
    HobField block = hobField(Kind::Block, fmt::format(FMT_COMPILE("entry {} {}"), e.Index + 1, blockName(e.DataGuid)),
                              hob, image + e.DataOffset, e.Size);
    block.dataGuid = e.DataGuid;
    fields.push_back(std::move(block));
  }
  return fields;
}

}  // namespace peisim

#include "host/Text.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace host {

// "{:08x}-{:04x}-{:04x}-{:02x}{:02x}-{:02x}..." of the fields, digit by digit: the reports print a
// GUID for every SKU, entry and block, and eleven formatted fields cost more than the rest of a line.
std::string formatGuid(const EFI_GUID &g) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out(36, '-');
  size_t at = 0;
  auto put = [&](uint32_t value, int count) {
    for (int shift = 4 * (count - 1); shift >= 0; shift -= 4) {
      out[at++] = digits[(value >> shift) & 0xF];
    }
  };
  put(g.Data1, 8);
  for (uint32_t field : {uint32_t{g.Data2}, uint32_t{g.Data3}, uint32_t{g.Data4[0]} << 8 | g.Data4[1]}) {
    ++at;  // the dash
    put(field, 4);
  }
  ++at;
  for (int i = 2; i < 8; ++i) {
    put(g.Data4[i], 2);
  }
  return out;
}

std::optional<EFI_GUID> parseGuid(const std::string &text) {
  if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') {
    return std::nullopt;
  }
  auto hex = [&](size_t start, size_t digits) -> std::optional<uint32_t> {
    uint32_t v = 0;
    for (size_t i = start; i < start + digits; ++i) {
      if (!std::isxdigit(static_cast<unsigned char>(text[i]))) {
        return std::nullopt;
      }
      v = v << 4 | static_cast<uint32_t>(std::stoul(std::string(1, text[i]), nullptr, 16));
    }
    return v;
  };
  EFI_GUID g{};
  auto d1 = hex(0, 8), d2 = hex(9, 4), d3 = hex(14, 4);
  if (!d1 || !d2 || !d3) {
    return std::nullopt;
  }
  g.Data1 = *d1;
  g.Data2 = static_cast<uint16_t>(*d2);
  g.Data3 = static_cast<uint16_t>(*d3);
  const size_t starts[8] = {19, 21, 24, 26, 28, 30, 32, 34};
  for (int i = 0; i < 8; ++i) {
    auto b = hex(starts[i], 2);
    if (!b) {
      return std::nullopt;
    }
    g.Data4[i] = static_cast<uint8_t>(*b);
  }
  return g;
}

std::string statusName(EFI_STATUS status) {
  switch (status) {
    case EFI_SUCCESS:
      return "EFI_SUCCESS";
    case EFI_INVALID_PARAMETER:
      return "EFI_INVALID_PARAMETER";
    case EFI_UNSUPPORTED:
      return "EFI_UNSUPPORTED";
    case EFI_BUFFER_TOO_SMALL:
      return "EFI_BUFFER_TOO_SMALL";
    case EFI_DEVICE_ERROR:
      return "EFI_DEVICE_ERROR";
    case EFI_OUT_OF_RESOURCES:
      return "EFI_OUT_OF_RESOURCES";
    case EFI_NOT_FOUND:
      return "EFI_NOT_FOUND";
    default:
      return fmt::format("{:#010x}", status);
  }
}

namespace {

// A lambda, not a function: the algorithms given it then test each byte in place, not by a call.
constexpr auto escaped = [](char c) {
  const auto b = static_cast<unsigned char>(c);
  return b < 0x20 || b > 0x7E || c == '\\';
};

}  // namespace

std::string printable(const std::string &name) {
  if (std::none_of(name.begin(), name.end(), escaped)) {
    return name;  // the common case, without a piece for each byte
  }
  std::string out;
  for (const char c : name) {
    if (escaped(c)) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(c));
    } else {
      out += c;
    }
  }
  return out;
}

void makePrintable(std::string &name) {
  if (std::any_of(name.begin(), name.end(), escaped)) {
    name = printable(name);
  }
}

}  // namespace host

#include "host/Text.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "GuidText.h"

namespace host {

std::string formatGuid(const EFI_GUID &g) {
  return GuidToText(g).Text;
}

std::optional<EFI_GUID> parseGuid(const std::string &text) {
  EFI_GUID g{};
  if (text.size() != GuidTextLength || !ParseGuidText(text.c_str(), &g)) {
    return std::nullopt;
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
      // The width of 10 counts the 0x prefix, so 0x12 prints as 0x00000012.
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

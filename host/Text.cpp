#include "host/Text.h"

#include <fmt/format.h>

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
      return fmt::format("{:#010x}", status);
  }
}

std::string printable(const std::string &name) {
  std::string out;
  for (const char c : name) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b > 0x7E || c == '\\') {
      out += fmt::format("\\x{:02x}", b);
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace host

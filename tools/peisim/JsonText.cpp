// JSON text that stays valid whatever bytes the firmware, the files and their names hold.
#include <fmt/format.h>

#include "tools/peisim/Report.h"

namespace peisim {
namespace {

// The length of the well-formed UTF-8 sequence at the start of s, or 0.
size_t utf8Sequence(std::string_view s) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(0);
  size_t length = lead < 0x80                    ? 1
                  : lead >= 0xC2 && lead <= 0xDF ? 2
                  : lead >= 0xE0 && lead <= 0xEF ? 3
                  : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                 : 0;
  if (length == 0 || length > s.size()) {
    return 0;
  }
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) {
      return 0;
    }
  }
  // No overlong forms, no surrogates, nothing beyond U+10FFFF.
  if ((lead == 0xE0 && byte(1) < 0xA0) || (lead == 0xED && byte(1) > 0x9F) || (lead == 0xF0 && byte(1) < 0x90) ||
      (lead == 0xF4 && byte(1) > 0x8F)) {
    return 0;
  }
  return length;
}

// Every byte that is not part of well-formed UTF-8 becomes the four characters \xHH.
std::string readable(const std::string &text) {
  std::string out;
  std::string_view rest(text);
  while (!rest.empty()) {
    size_t length = utf8Sequence(rest);
    if (length == 0) {
      out += fmt::format("\\x{:02X}", static_cast<unsigned char>(rest[0]));
      length = 1;
    } else {
      out.append(rest.substr(0, length));
    }
    rest.remove_prefix(length);
  }
  return out;
}

Json readable(const Json &j) {
  if (j.is_string()) {
    return readable(j.get_ref<const std::string &>());
  }
  if (j.is_array()) {
    Json out = Json::array();
    for (const Json &item : j) {
      out.push_back(readable(item));
    }
    return out;
  }
  if (j.is_object()) {
    Json out = Json::object();
    for (const auto &[key, value] : j.items()) {
      out[readable(key)] = readable(value);
    }
    return out;
  }
  return j;
}

}  // namespace

std::string jsonText(const Json &j) {
  return readable(j).dump(2) + "\n";
}

}  // namespace peisim

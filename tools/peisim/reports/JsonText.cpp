// JSON text that stays valid whatever bytes the firmware, the files and their names hold.
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "tools/peisim/reports/JsonWriter.h"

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

// A string of readable text in quotes: '"', '\\' and the control characters escaped as a JSON
// printer escapes them (\n and the like where there is one, else \u00xx), everything else as it is.
void escaped(std::string &out, std::string_view text) {
  out += '"';
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\u{:04x}", static_cast<unsigned char>(c));
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

}  // namespace

void JsonWriter::grow(size_t n) {
  text_.resize(std::max(2 * text_.size(), used_ + n + kSlack));
}

void JsonWriter::string(std::string_view text) {
  // Nearly every string is printable ASCII with nothing to escape: it is copied as it is.
  bool plain = std::all_of(text.begin(), text.end(), [](char c) {
    return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x80 && c != '"' && c != '\\';
  });
  if (plain) {
    char *at = room(text.size() + 2);
    *at++ = '"';
    at = copied(at, text);
    *at = '"';
  } else {
    std::string quotedText;
    escaped(quotedText, readable(std::string(text)));
    std::memcpy(room(quotedText.size()), quotedText.data(), quotedText.size());
  }
}

void JsonWriter::open(char bracket) {
  *beforeValue(1) = bracket;
  if (indent_ != 0 || closer_ != 0) {
    outer_.push_back({closer_, count_});
  }
  closer_ = bracket == '{' ? '}' : ']';
  count_ = 0;
  indent_ += 2;
}

void JsonWriter::end() {
  const char closer = closer_;
  const size_t count = count_;
  indent_ -= 2;
  if (outer_.empty()) {
    closer_ = 0;
    count_ = 0;
  } else {
    closer_ = outer_.back().closer;
    count_ = outer_.back().count;
    outer_.pop_back();
  }
  if (count == 0) {
    *room(1) = closer;
    return;
  }
  char *at = room(indent_ + 2);
  *at++ = '\n';
  *indented(at) = closer;
}

JsonWriter &JsonWriter::textKey(const std::string &name) {
  beforeValue(0);
  string(name);
  std::memcpy(room(2), ": ", 2);
  afterKey_ = true;
  return *this;
}

void JsonWriter::value(std::string_view text) {
  beforeValue(0);
  string(text);
}

void JsonWriter::value(bool b) {
  std::string_view text = b ? "true" : "false";
  std::memcpy(beforeValue(text.size()), text.data(), text.size());
}

void JsonWriter::value(std::nullptr_t) {
  std::memcpy(beforeValue(4), "null", 4);
}

void JsonWriter::number(uint64_t n) {
  if (n <= UINT32_MAX) {  // its digits then need no 64-bit division, a call on this processor
    number(static_cast<uint32_t>(n));
    return;
  }
  fmt::format_int text(n);
  copied(beforeValue(text.size()), std::string_view(text.data(), text.size()));
}

void JsonWriter::number(int64_t n) {
  if (n >= 0) {
    number(static_cast<uint64_t>(n));
    return;
  }
  fmt::format_int text(n);
  copied(beforeValue(text.size()), std::string_view(text.data(), text.size()));
}

void JsonWriter::value(const Json &j) {
  switch (j.type()) {
    case Json::value_t::null:
      value(nullptr);
      break;
    case Json::value_t::boolean:
      value(j.get<bool>());
      break;
    case Json::value_t::number_integer:
      number(j.get<int64_t>());
      break;
    case Json::value_t::number_unsigned:
      number(j.get<uint64_t>());
      break;
    case Json::value_t::string:
      value(std::string_view(j.get_ref<const std::string &>()));
      break;
    case Json::value_t::array:
      beginArray();
      for (const Json &item : j) {
        value(item);
      }
      end();
      break;
    case Json::value_t::object:
      beginObject();
      for (const auto &[name, item] : j.get_ref<const Json::object_t &>()) {
        textKey(name).value(item);
      }
      end();
      break;
    default: {  // floating-point and binary: as the library prints them
      std::string text = j.dump();
      std::memcpy(beforeValue(text.size()), text.data(), text.size());
    }
  }
}

void JsonWriter::embed(std::string_view fragment) {
  // A document's lines each begin with their indentation and no string holds a line break (it is
  // written \n), so the fragment fits here with this level's indentation after each break.
  beforeValue(0);
  for (size_t from = 0;;) {
    const size_t lineBreak = fragment.find('\n', from);
    const std::string_view line =
        fragment.substr(from, lineBreak == std::string_view::npos ? lineBreak : lineBreak + 1 - from);
    std::memcpy(room(line.size()), line.data(), line.size());
    if (lineBreak == std::string_view::npos) {
      return;
    }
    indented(room(indent_));
    from = lineBreak + 1;
  }
}

std::string JsonWriter::printed() && {
  *room(1) = '\n';
  text_.resize(used_);
  return std::move(text_);
}

std::string jsonText(const Json &j) {
  JsonWriter w;
  w.value(j);
  return std::move(w).printed();
}

}  // namespace peisim

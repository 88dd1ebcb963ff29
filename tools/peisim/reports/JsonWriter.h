// JSON written straight into text in the printed form of jsonText, for a report too large to be
// built as a document first. Written here rather than taken from a streaming library: Debian's
// RapidJSON writer gave the same bytes but cost 1.5 to 1.7 times the text report (a boot's JSON
// is some 56,000 small strings and values), and its stack trips UBSan in the fuzz build.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "tools/peisim/reports/Report.h"

namespace peisim {

// Each value goes into the open array, or after a key into the open object. The pieces are
// copied in place, without a library call for each: a report is thousands of small pieces.
class JsonWriter {
 public:
  // Text written in the code, a key or a value: checked when compiled to need no escaping.
  struct Key {
    consteval Key(const char *name) : text(name) {
      for (const char *c = name; *c != 0; ++c) {
        if (*c < 0x20 || *c == '"' || *c == '\\' || static_cast<unsigned char>(*c) >= 0x80) {
          throw "text in the code must be printable ASCII without quote or backslash";
        }
      }
    }
    std::string_view text;
  };

  // expected: about how long the text grows, to be kept in one piece from the start.
  explicit JsonWriter(size_t expected = 256) : text_(expected + kSlack, ' ') {}

  void beginObject() { open('{'); }
  void beginArray() { open('['); }
  void end();  // of the innermost open object or array
  JsonWriter &key(Key name) {
    char *at = separated(name.text.size() + 4);
    *at++ = '"';
    at = copied(at, name.text);
    std::memcpy(at, "\": ", 3);
    afterKey_ = true;
    return *this;
  }
  JsonWriter &textKey(const std::string &name);  // any text, escaped as it needs
  void value(Key text) {
    char *at = beforeValue(text.text.size() + 2);
    *at++ = '"';
    at = copied(at, text.text);
    *at = '"';
  }
  void value(std::string_view text);
  void value(const char *text) { value(std::string_view(text)); }
  void value(const std::string &text) { value(std::string_view(text)); }
  void value(bool b);
  void value(std::nullptr_t);
  template <typename T>
  requires std::is_integral_v<T> &&(!std::is_same_v<T, bool>)void value(T n) {
    if constexpr (std::is_signed_v<T> && sizeof(T) <= 4) {
      if (n >= 0) {
        number(static_cast<uint32_t>(n));
      } else {
        number(static_cast<int64_t>(n));
      }
    } else if constexpr (std::is_signed_v<T>) {
      number(static_cast<int64_t>(n));
    } else if constexpr (sizeof(T) <= 4) {
      number(static_cast<uint32_t>(n));
    } else {
      number(static_cast<uint64_t>(n));
    }
  }
  void value(const Json &j);  // a document built beforehand, laid out in place
  template <typename T>
  void member(Key name, const T &v) {
    key(name).value(v);
  }
  // What was written, with the newline that ends a printed document.
  std::string printed() &&;
  // What was written, to be embedded as one value in another writer's document.
  std::string fragment() && {
    text_.resize(used_);
    return std::move(text_);
  }
  void embed(std::string_view fragment);  // a value another writer wrote, indented to fit here
  // A value of the open array as write writes it, or copied where an earlier value of the array had
  // the same key: a hook polls a few registers hundreds of times, and each distinct access is
  // written once. Each array gives its own map from key to what it wrote (with the separator before it).
  template <typename Written, typename Key, typename Write>
  void repeatable(Written &written, const Key &key, Write write) {
    if (count_ == 0) {  // the first value has no separator to copy with it
      write(*this);
      return;
    }
    if (auto found = written.find(key); found != written.end()) {
      std::memcpy(room(found->second.size()), found->second.data(), found->second.size());
      ++count_;
      return;
    }
    const size_t start = used_;
    write(*this);
    written.emplace(key, text_.substr(start, used_ - start));
  }

 private:
  // Room for the n bytes to come and a little over (see kSlack).
  char *room(size_t n) {
    if (n + kSlack > text_.size() - used_) {
      grow(n);
    }
    char *at = text_.data() + used_;
    used_ += n;
    return at;
  }
  void grow(size_t n);
  // A text copied in whole words where it has them, the last word overlapping the one before.
  static char *copied(char *at, std::string_view text) {
    const char *from = text.data();
    const size_t n = text.size();
    if (n >= 8) {
      for (size_t i = 0; i + 8 < n; i += 8) {
        std::memcpy(at + i, from + i, 8);
      }
      std::memcpy(at + n - 8, from + n - 8, 8);
    } else if (n >= 4) {
      std::memcpy(at, from, 4);
      std::memcpy(at + n - 4, from + n - 4, 4);
    } else {
      for (size_t i = 0; i < n; ++i) {
        at[i] = from[i];
      }
    }
    return at + n;
  }
  // Room for the separator, the indentation of a new line inside an array or object and n bytes
  // after it; returns where those n bytes go.
  char *separated(size_t n) {
    const bool first = count_++ == 0;
    char *at = room((first ? 1 : 2) + indent_ + n);
    if (!first) {
      *at++ = ',';
    }
    *at++ = '\n';
    return indented(at);
  }
  // The indentation of the open level, in whole words.
  char *indented(char *at) const {
    for (size_t i = 0; i < indent_; i += 8) {
      std::memcpy(at + i, "        ", 8);
    }
    return at + indent_;
  }
  // Room for a value of n bytes, after its separator where it is not a member's.
  char *beforeValue(size_t n) {
    if (afterKey_ || indent_ == 0) {
      afterKey_ = false;
      return room(n);
    }
    return separated(n);
  }
  void open(char bracket);
  void string(std::string_view text);
  void number(uint32_t n) {
    char *at = beforeValue(10);
    char *end = std::to_chars(at, at + 10, n).ptr;
    used_ -= static_cast<size_t>(at + 10 - end);
  }
  void number(uint64_t n);
  void number(int64_t n);

  // The indentation is written in whole words, up to 7 bytes past its end.
  static constexpr size_t kSlack = 8;
  std::string text_;
  size_t used_ = 0;
  // The innermost open array or object: how it closes, the values written into it so far and
  // the indentation of its values; the ones around it on a stack.
  struct Level {
    char closer;
    size_t count;
  };
  char closer_ = 0;
  size_t count_ = 0;
  size_t indent_ = 0;
  std::vector<Level> outer_;
  bool afterKey_ = false;
};

}  // namespace peisim

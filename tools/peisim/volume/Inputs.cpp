/*
 * Parses what a user types, numbers and time limits, and shortens paths for reports; the parsers
 * are strict and take the whole text or nothing.
 */
#include "tools/peisim/volume/Inputs.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace peisim {

std::string shownPath(const std::string &path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  const fs::path given(path);
  if (ec || !given.is_absolute()) {
    return path;
  }
  // The comparison is textual and touches no file. With /work as the working directory,
  // /work/a/../b becomes b, while /other/b would start with .. and stays as given.
  const fs::path relative = given.lexically_normal().lexically_relative(cwd);
  const bool below = !relative.empty() && *relative.begin() != "..";
  return below ? relative.string() : path;
}

std::optional<uint64_t> readNumber(const std::string &text, uint64_t max) {
  bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  std::string digits = hex ? text.substr(2) : text;
  auto isDigit = [hex](unsigned char c) { return hex ? std::isxdigit(c) != 0 : std::isdigit(c) != 0; };
  // Checking each digit first keeps out signs and blanks, which strtoull would accept; a bare 0x
  // fails here on its x.
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), isDigit)) {
    return std::nullopt;
  }
  errno = 0;
  unsigned long long v = std::strtoull(digits.c_str(), nullptr, hex ? 16 : 10);
  if (errno == ERANGE || v > max) {
    return std::nullopt;
  }
  return static_cast<uint64_t>(v);
}

std::optional<double> readSeconds(const std::string &text, double shortest, double longest) {
  // strtod would skip leading blanks.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) {
    return std::nullopt;
  }
  char *end = nullptr;
  errno = 0;
  double v = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || errno == ERANGE) {
    return std::nullopt;  // not a number, or one too small or too large for a double
  }
  // A NaN fails these comparisons and so is refused.
  if (v == 0 || (v >= shortest && v <= longest)) {
    return v;
  }
  return std::nullopt;
}

}  // namespace peisim

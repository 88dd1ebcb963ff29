#include "tools/peisim/Inputs.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace peisim {

InputFile readInputFile(const std::string &path, size_t limit, const std::string &what) {
  InputFile in;
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    in.error = "is a directory, not a file";
    return in;
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    in.error = "cannot open file";
    return in;
  }
  // One byte more than the limit tells a file that is too large, whatever kind of file it is.
  std::vector<uint8_t> bytes(limit + 1);
  file.read(reinterpret_cast<char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (file.bad()) {
    in.error = "cannot read file";
    return in;
  }
  bytes.resize(static_cast<size_t>(file.gcount()));
  if (bytes.size() > limit) {
    in.error = fmt::format("larger than the largest {} ({} bytes)", what, limit);
    return in;
  }
  in.bytes = std::move(bytes);
  return in;
}

std::optional<uint64_t> readNumber(const std::string &text, uint64_t max) {
  bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  std::string digits = hex ? text.substr(2) : text;
  auto isDigit = [hex](unsigned char c) { return hex ? std::isxdigit(c) != 0 : std::isdigit(c) != 0; };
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
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) {
    return std::nullopt;
  }
  char *end = nullptr;
  errno = 0;
  double v = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || errno == ERANGE) {
    return std::nullopt;  // not a number, or one too small or too large for a double
  }
  if (v == 0 || (v >= shortest && v <= longest)) {
    return v;
  }
  return std::nullopt;
}

}  // namespace peisim

#include "tools/peisim/Inputs.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace peisim {

std::string shownPath(const std::string &path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  const fs::path given(path);
  if (ec || !given.is_absolute()) {
    return path;
  }
  const fs::path relative = given.lexically_normal().lexically_relative(cwd);
  const bool below = !relative.empty() && *relative.begin() != "..";
  return below ? relative.string() : path;
}

std::optional<std::string> unreadableInput(const std::string &path) {
  struct stat64 s {};  // 64-bit sizes: a 4 GiB file is refused as too large, not unreadable
  if (stat64(path.c_str(), &s) != 0) {
    return errno == ENOENT ? std::string("cannot open file") : std::string(std::strerror(errno));
  }
  if (S_ISDIR(s.st_mode)) {
    return "is a directory, not a file";
  }
  if (!S_ISREG(s.st_mode)) {
    return "not a regular file";
  }
  return std::nullopt;
}

InputFile readInputFile(const std::string &path, size_t limit, const std::string &what) {
  InputFile in;
  if (auto why = unreadableInput(path)) {
    in.error = *why;
    return in;
  }
  // O_NONBLOCK: should the path have become a FIFO since the check, the open does not wait for a
  // writer; the descriptor is checked once more before it is read.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_LARGEFILE);
  if (fd < 0) {
    in.error = "cannot open file";
    return in;
  }
  struct stat64 s {};
  if (fstat64(fd, &s) != 0 || !S_ISREG(s.st_mode)) {
    close(fd);
    in.error = "not a regular file";
    return in;
  }
  // One byte more than the limit tells a file that is too large, whatever size it records (files
  // under /proc record none).
  std::vector<uint8_t> bytes;
  bytes.reserve(std::min<uint64_t>(limit, static_cast<uint64_t>(s.st_size)) + 1);
  uint8_t chunk[65536];
  while (bytes.size() <= limit) {
    ssize_t n = read(fd, chunk, std::min(sizeof chunk, limit + 1 - bytes.size()));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      close(fd);
      in.error = fmt::format("cannot read file: {}", std::strerror(errno));
      return in;
    }
    if (n == 0) {
      break;
    }
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  close(fd);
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

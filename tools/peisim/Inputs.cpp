#include "tools/peisim/Inputs.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace peisim {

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

}  // namespace peisim

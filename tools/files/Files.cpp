#include "tools/files/Files.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace files {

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

namespace {

namespace fs = std::filesystem;

// A temporary file written whole, waiting to be renamed onto the file it replaces.
struct Staged {
  std::string temporary, target;
};

// The file an output replaces: the one a symbolic link names, or the path itself.
std::string targetOf(const std::string &path) {
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(path, ec))) {
    const fs::path real = fs::weakly_canonical(path, ec);
    if (!ec) {
      return real.string();
    }
  }
  return path;
}

// An existing output keeps its permissions; a new one gets what the umask allows.
mode_t modeFor(const std::string &target) {
  struct stat64 s {};
  if (stat64(target.c_str(), &s) == 0) {
    return s.st_mode & 07777;
  }
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

bool writeAll(int fd, std::span<const uint8_t> bytes) {
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Writes the output to a new temporary file in its target's folder (so the rename stays on one
// file system); the message names the output.
std::optional<std::string> stage(const Output &output, std::vector<Staged> &staged) {
  const std::string target = targetOf(output.path);
  const fs::path folder = fs::path(target).parent_path();
  std::string name = ((folder.empty() ? fs::path(".") : folder) / ".partial-XXXXXX").string();
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    return fmt::format("cannot write {}: {}", output.path, std::strerror(errno));
  }
  staged.push_back({name, target});
  const bool written = writeAll(fd, output.bytes) && fchmod(fd, modeFor(target)) == 0;
  const int error = errno;
  if (close(fd) != 0 || !written) {
    return fmt::format("cannot write {}: {}", output.path, std::strerror(written ? errno : error));
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> unwritableOutput(const std::string &path, const std::vector<std::string> &inputs) {
  // A name the file system cannot hold would fail only at the rename, after other outputs moved.
  const fs::path folder = fs::path(path).parent_path();
  long longest = pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
  longest = longest > 0 ? longest : NAME_MAX;
  if (fs::path(path).filename().string().size() > static_cast<size_t>(longest) || path.size() >= PATH_MAX) {
    return fmt::format("the name is longer than the file system takes ({} bytes a name, {} a path)", longest,
                       PATH_MAX - 1);
  }
  struct stat64 out {};
  if (stat64(path.c_str(), &out) != 0) {
    // Not there yet: a new file, or a folder that is missing, which the write names.
    return std::nullopt;
  }
  if (S_ISDIR(out.st_mode)) {
    return "is a directory, not a file";
  }
  if (!S_ISREG(out.st_mode)) {
    return "not a regular file (a device, FIFO or socket is never replaced)";
  }
  for (const std::string &input : inputs) {
    struct stat64 in {};
    if (stat64(input.c_str(), &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
      return fmt::format("is the input {} (writing would replace what was read)", input);
    }
  }
  return std::nullopt;
}

std::optional<std::string> writeOutputs(const std::vector<Output> &outputs, const std::vector<std::string> &inputs) {
  for (const Output &o : outputs) {
    if (auto why = unwritableOutput(o.path, inputs)) {
      return fmt::format("cannot write {}: {}", o.path, *why);
    }
  }
  std::vector<Staged> staged;
  std::optional<std::string> error;
  for (size_t i = 0; i < outputs.size() && !error; ++i) {
    error = stage(outputs[i], staged);
  }
  for (size_t i = 0; i < staged.size() && !error; ++i) {
    if (std::rename(staged[i].temporary.c_str(), staged[i].target.c_str()) != 0) {
      error = fmt::format("cannot write {}: {}", outputs[i].path, std::strerror(errno));
    } else {
      staged[i].temporary.clear();
    }
  }
  for (const Staged &s : staged) {
    if (!s.temporary.empty()) {
      unlink(s.temporary.c_str());
    }
  }
  return error;
}

void holdStandardStreams() {
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
      // Not closed on exec: the stand-in is the standard stream of the programs the tool runs too.
      const int held = open("/dev/null", fd == STDERR_FILENO ? O_WRONLY : O_RDONLY);
      if (held >= 0 && held != fd) {
        dup2(held, fd);
        close(held);
      }
    }
  }
}

bool standardOutputWritten() {
  const int earlier = errno;  // a write that failed before left its reason here
  if (std::fflush(stdout) != 0) {
    return false;
  }
  if (std::ferror(stdout) == 0) {
    return true;
  }
  errno = earlier != 0 ? earlier : EIO;
  return false;
}

}  // namespace files

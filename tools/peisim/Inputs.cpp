#include "tools/peisim/Inputs.h"

#include <fmt/format.h>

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

}  // namespace peisim

// The report as one self-contained HTML page (--html FILE): the text report whole, and pictures
// drawn from the same report structures: the volume's flash layout, the dispatch order, where the
// images and the heap lay, LateHook's sideband entries with their polls, the board matrix with its
// differing cells marked and, on a cross-target diff, the rows that could not be compared.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/peisim/reports/Check.h"
#include "tools/peisim/reports/Report.h"

namespace peisim {

// One file of a volume by where its bytes go.
struct FlashSegment {
  std::string kind;  // header, code, data, relocations, names, padding
  uint32_t bytes;
};
struct FlashFile {
  std::string name;  // the UI name, or the file name GUID
  uint32_t offset, size;
  std::vector<FlashSegment> segments;
};
struct FlashLayout {
  bool ok = false;
  std::string error;
  uint32_t length = 0, headerLength = 0, freeSpace = 0;
  std::vector<FlashFile> files;
};
// Every file of the volume: its FFS and section headers, DEPEX and version (header), the image's
// code and data, its relocations, its UI name (names) and the alignment gaps (padding); code and
// data are told apart by the module's ELF file in moduleDir when it is there.
FlashLayout flashLayout(const std::vector<uint8_t> &volume, const std::string &moduleDir);

std::string bootPage(const BootResult &r, const ReportOptions &o, const FlashLayout &volume);
std::string matrixPage(const Matrix &m, const MatrixView &view, const RunInfo &run, const FlashLayout &volume);
std::string checkPage(const std::vector<Finding> &findings, const RunInfo &run, const FlashLayout &volume);

// Writes the page to path through a file beside it, renamed when whole; the error, or empty.
std::string writePage(const std::string &path, const std::string &page);

}  // namespace peisim

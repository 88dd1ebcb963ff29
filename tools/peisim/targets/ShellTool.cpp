/*
 * Prepares what the firmware's shell needs to run the tool, and produces the report lines its
 * output is read against. A temporary folder holds the tool and a startup script for as long as
 * its object lives. Separately, the shared report code runs over HOB bytes and its output is
 * collected as pieces, literal text apart from values, so that a console line can be matched piece
 * by piece.
 */
#include "tools/peisim/targets/ShellTool.h"

#include <fmt/format.h>
#include <stdlib.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include "tools/peisim/reports/Blocks.h"
#include "tools/peisim/targets/Home.h"

namespace peisim {

namespace fs = std::filesystem;

std::string shellToolPath() {
  // A set variable wins as it stands, even when empty; whether the file exists is not checked
  // here.
  if (const char *explicitPath = std::getenv("PEI_SKUINFO")) {
    return explicitPath;
  }
  return (fs::path(peisimHome()) / "uefi" / kShellTool).string();
}

qemu::ConsoleReply skipShellCountdown() {
  // ESC at this prompt would skip startup.nsh; a space ends the countdown and lets the script run.
  return {"or any other key to continue", " "};
}

ShellFolder::ShellFolder(const std::string &tool) {
  const char *tmp = std::getenv("TMPDIR");
  std::string name = (fs::path(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") / "peisim-shell-XXXXXX").string();
  // mkdtemp replaces the X's inside name itself, so from here on name is the real folder.
  if (mkdtemp(name.data()) == nullptr) {
    error_ = fmt::format("cannot make a folder for the firmware's shell: {}", name);
    return;
  }
  std::error_code e;
  fs::copy_file(tool, fs::path(name) / kShellTool, e);
  std::ofstream script(fs::path(name) / "startup.nsh", std::ios::binary);
  // The echo comes right after the tool because a further command would replace %lasterror%. The
  // reset powers the machine off, which ends the run without waiting for a timeout.
  script << "FS0:\\" << kShellTool << "\r\necho " << kShellReturned << "%lasterror%\r\nreset -s\r\n";
  script.close();
  if (e || !script) {
    // The message is built before remove_all, which overwrites e. path_ stays empty on failure, so
    // the destructor has nothing to remove.
    error_ = e ? fmt::format("cannot copy {} for the firmware's shell: {}", tool, e.message())
               : fmt::format("cannot write {}/startup.nsh", name);
    fs::remove_all(name, e);
    return;
  }
  path_ = name;
}

ShellFolder::~ShellFolder() {
  std::error_code e;
  if (!path_.empty()) {
    fs::remove_all(path_, e);
  }
}

std::string ReportLine::text() const {
  std::string out;
  for (const Piece &p : pieces) {
    out += p.text;
  }
  return out;
}

namespace {

// The report code's lines, each value kept with its field and the HOB and entry it belongs to.
class Collector final : public sku_report::Output {
 public:
  void Text(const char *text, uint32_t length) override {
    // Consecutive texts join into one literal, so a value's end can be found by the whole text
    // that follows it.
    if (line_.pieces.empty() || line_.pieces.back().isValue) {
      line_.pieces.push_back({});
    }
    line_.pieces.back().text.append(text, length);
  }
  void Value(const char *field, sku_report::ValueKind kind, const char *text, uint32_t length) override {
    line_.pieces.push_back({true, std::string(text, length), field, kind});
  }
  void EndLine() override {
    lines.push_back(line_);
    // Only the pieces are cleared: HOB, entry and block hold for later lines until Where() changes
    // them.
    line_.pieces.clear();
  }
  void Where(const char *hob, int32_t entry, const char *block) override {
    line_.hob = hob != nullptr ? hob : "";
    line_.entry = entry;
    line_.block = block != nullptr ? block : "";
  }
  std::vector<ReportLine> lines;

 private:
  ReportLine line_;
};

// As the tool combines its two HOBs' statuses: a refused one over a missing one over success.
BCP_STATUS worse(BCP_STATUS a, BCP_STATUS b) {
  if (a == BCP_VOLUME_CORRUPTED || b == BCP_VOLUME_CORRUPTED) {
    return BCP_VOLUME_CORRUPTED;
  }
  return a != BCP_SUCCESS ? a : b;
}

}  // namespace

std::vector<ReportLine> reportLines(const std::string &label, const std::vector<uint8_t> &bytes, BCP_STATUS *status) {
  Collector c;
  const BCP_STATUS s = sku_report::ReportHob(c, label.c_str(), bytes.empty() ? nullptr : bytes.data(),
                                             static_cast<uint32_t>(bytes.size()));
  if (status != nullptr) {
    *status = s;
  }
  return c.lines;
}

std::vector<ReportLine> reportLines(const std::vector<HobFile> &hobs, BCP_STATUS *status) {
  std::vector<ReportLine> all;
  BCP_STATUS combined = BCP_SUCCESS;
  for (const char *label : {"DefaultSkuHob", "CurrentSkuHob"}) {
    // Declared inside the loop so that a missing HOB is reported from empty bytes, not from the
    // previous label's. With duplicate labels the first one counts.
    std::vector<uint8_t> bytes;
    for (const HobFile &h : hobs) {
      if (h.label == label) {
        bytes = h.bytes;
        break;
      }
    }
    BCP_STATUS s = BCP_SUCCESS;
    std::vector<ReportLine> lines = reportLines(label, bytes, &s);
    all.insert(all.end(), lines.begin(), lines.end());
    combined = worse(combined, s);
  }
  if (status != nullptr) {
    *status = combined;
  }
  return all;
}

}  // namespace peisim

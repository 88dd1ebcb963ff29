// The shell tool's run after the firmware's DXE phase (--ovmf-shell): the folder the firmware's
// shell sees as FS0: (the tool and startup.nsh), the key that ends the shell's countdown, and the
// tool's report read back from the serial console and compared, field by field, with the same
// report code run over the HOBs the boot published at End-of-PEI and over the host boot's HOBs.
#pragma once

#include <string>
#include <vector>

#include "tools/peisim/targets/MetalReport.h"
#include "tools/peisim/targets/Simulation.h"
#include "uefi/SkuReport.h"

namespace peisim {

inline constexpr const char *kShellTool = "SkuInfo.efi";
// The line startup.nsh has the shell print after the tool, with the status the shell got from it.
inline constexpr const char *kShellReturned = "SkuInfo.efi returned ";

// The tool beside peisim (uefi/SkuInfo.efi in its home), unless $PEI_SKUINFO names another.
std::string shellToolPath();
// The shell's countdown before startup.nsh, and the key (not ESC) that ends it at once.
qemu::ConsoleReply skipShellCountdown();

// A folder under $TMPDIR (else /tmp) holding the tool and startup.nsh (the tool, the line with its
// status, `reset -s`), for QEMU's virtual FAT drive; removed with the object.
class ShellFolder {
 public:
  explicit ShellFolder(const std::string &tool);
  ~ShellFolder();
  ShellFolder(const ShellFolder &) = delete;
  ShellFolder &operator=(const ShellFolder &) = delete;
  const std::string &path() const { return path_; }  // empty when it could not be made
  const std::string &error() const { return error_; }

 private:
  std::string path_, error_;
};

// One line of the tool's report: its text in pieces, each value with its field.
struct ReportLine {
  std::string hob;  // empty: the report's first or last line
  int entry = -1;
  std::string block;
  struct Piece {
    bool isValue = false;
    std::string text;
    std::string field;
    sku_report::ValueKind kind = sku_report::ValueKind::Plain;
  };
  std::vector<Piece> pieces;
  std::string text() const;
};
// The lines the tool prints about these HOBs (between its first and last line), and the status it
// returns for them.
std::vector<ReportLine> reportLines(const std::vector<HobFile> &hobs, BCP_STATUS *status = nullptr);
// The tool's report over one HOB's bytes (an empty vector: a HOB the list does not hold).
std::vector<ReportLine> reportLines(const std::string &label, const std::vector<uint8_t> &bytes,
                                    BCP_STATUS *status = nullptr);

// The tool's reading from the serial console of a --ovmf-shell run, compared with the boot's own
// End-of-PEI HOBs (published; code addresses named by its module layout) and with the host's boot
// (addresses as module and offset, the counter-derived bytes of a SKU GUID by their form).
ShellReading readShell(const std::string &console, const BootResult &published, const BootResult &host);

}  // namespace peisim

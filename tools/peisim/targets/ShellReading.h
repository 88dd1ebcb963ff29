// What the shell tool (SkuInfo.efi) read of the two SKU HOBs after the firmware's DXE phase, with
// peisim --ovmf-shell, and how it compares with what the same boot published at End-of-PEI and
// with the host's boot of the board.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace peisim {

struct ShellReading {
  bool ran = false;                   // the tool's first line came
  std::optional<std::string> status;  // what its last line names ("EFI_SUCCESS"); none: it did not finish
  std::string returned;               // the status the shell says it returned ("0x0"), empty when unknown
  std::vector<std::string> lines;     // its report as it printed it, terminal controls left out
  struct Field {
    std::string hob;    // "DefaultSkuHob"
    int entry = -1;     // the entry, from 0; -1: the HOB's own fields
    std::string block;  // the entry's block, "GpioInitBlock" (empty for the HOB's own fields)
    std::string name;   // the field, "LateHook"
    std::string value;  // as the tool printed it
    std::string place;  // an address: the module and offset it names in this boot; else empty
    size_t line = 0;    // the line of lines it is on
  };
  std::vector<Field> fields;  // every field the tool printed, in order
  // What is missing or which field differs, each naming the HOB, entry and field; empty: the tool's
  // reading agrees with End-of-PEI's HOBs and with the host's.
  std::vector<std::string> disagreements;
};

}  // namespace peisim

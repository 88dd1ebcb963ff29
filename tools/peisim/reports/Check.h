// peisim check: what a board owner must look at after a boot, each finding naming the board, the
// module and what is wrong.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/peisim/reports/Report.h"

namespace peisim {

struct Finding {
  // pcd-set-failed, block-twice, block-foreign, block-missing, block-size, sku-unowned,
  // module-failed, module-twice, hook-failed, sideband-timeout, table-unterminated, table-unreadable,
  // table-oversize, hob-refused, hob-missing, boot-error
  std::string kind;
  std::string board;   // the board it concerns; empty for a SKU no board owns
  std::string module;  // the module at fault; empty when none can be named
  std::string message;
  std::optional<uint32_t> sku;
  std::string block;
  std::optional<uint32_t> token;
  std::string status;
  bool operator==(const Finding &) const = default;
};

// Everything one boot shows. A finding about a board's own module names that board; one about a
// module of no board (the store, the selector, a module the list does not name) names the booted board.
std::vector<Finding> findingsOf(const BootResult &r);

// The findings of several boots, each once, of the boards checked (and those of no board).
std::vector<Finding> checkBoots(const std::vector<BootResult> &boots);

// Unless wide, fitted to kTextWidth columns.
std::string checkText(const std::vector<Finding> &findings, const RunInfo &run, bool wide);
Json checkJson(const std::vector<Finding> &findings, const RunInfo &run);

}  // namespace peisim

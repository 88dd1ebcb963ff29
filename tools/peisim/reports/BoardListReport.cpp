// peisim --list-boards: the board table as the board list gives it.
#include <fmt/format.h>

#include "tools/peisim/reports/Report.h"

namespace peisim {

// Header and rows use the same column widths. The id becomes text such as 0x05 first, so that the
// outer format pads it as a string; a longer name shifts its row and is not cut.
std::string boardListText() {
  std::string out = fmt::format("{:<18} {:<10} {:<14} {}\n", "name", "board type", "model", "families");
  for (const BoardInfo &b : knownBoards()) {
    out += fmt::format("{:<18} {:<10} {:<14} {}\n", b.name, fmt::format("{:#04x}", b.id), b.model,
                       fmt::format("{}", fmt::join(b.families, ", ")));
  }
  return out;
}

// Gives the id as a number, where the text table shows it in hex.
Json boardListJson() {
  Json boards = Json::array();
  for (const BoardInfo &b : knownBoards()) {
    boards.push_back({{"name", b.name}, {"id", b.id}, {"model", b.model}, {"families", b.families}});
  }
  return {{"schema", kSchema}, {"boards", boards}};
}

}  // namespace peisim

// Every board side by side: PCD tokens and block summaries as rows.
#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "host/Text.h"
#include "tools/peisim/Report.h"

namespace peisim {

// A cell a target could not know does not count as a difference.
bool Matrix::Row::differs() const {
  const std::string *seen = nullptr;
  for (const std::string &c : cells) {
    if (c == kUnknownCell) {
      continue;
    }
    if (seen != nullptr && c != *seen) {
      return true;
    }
    seen = &c;
  }
  return false;
}

Matrix matrixOf(const std::vector<BootResult> &boots) {
  Matrix m;
  // Tokens no hook sets on any board stay out of the matrix.
  auto setOnSomeBoard = [&](uint32_t token) {
    return std::any_of(boots.begin(), boots.end(), [&](const BootResult &r) {
      return std::any_of(r.pcdSets.begin(), r.pcdSets.end(), [&](const PcdSetView &s) { return s.set.token == token; });
    });
  };
  std::vector<std::pair<std::string, std::map<size_t, std::string>>> rows;
  auto cell = [&](const std::string &row, size_t column, std::string value) {
    auto it = std::find_if(rows.begin(), rows.end(), [&](const auto &r) { return r.first == row; });
    if (it == rows.end()) {
      rows.push_back({row, {}});
      it = rows.end() - 1;
    }
    it->second[column] = std::move(value);
  };
  for (size_t col = 0; col < boots.size(); ++col) {
    const BootResult &r = boots[col];
    const host::ConsumerResult &c = r.consumer;
    m.columns.push_back(r.board.name);
    cell("board type", col, fmt::format("{:#04x}", r.board.id));
    cell("selected SKU", col, r.selected ? fmt::format("{:#x}", r.selected->id) : "none");
    for (const auto &[token, t] : r.pcd) {
      if (setOnSomeBoard(token)) {
        cell(fmt::format("PCD {:>2} {}", token, pcdTypeWord(t.type)), col, pcdValue(t));
      }
    }
    for (const GpioRegisterEntry &e : c.gpioProgrammed) {
      cell(fmt::format("GPIO port {:#06x}", e.Port), col, fmt::format("{:#010x}", e.Value));
    }
    for (uint32_t w : c.strapWordsWithFields()) {
      cell(fmt::format("strap word {}", w), col, fmt::format("{:#010x}", c.strapWords[w]));
    }
    cell("ClockGenBlock", col, c.clock ? "present" : "none");
    cell("ChipsetHookBlock", col, c.chipsetBlock ? "present" : "none");
    // A count the target cannot know (an untraced bare-metal run, which has no sideband model).
    auto known = [&](bool isKnown, size_t count) { return isKnown ? std::to_string(count) : std::string(kUnknownCell); };
    const bool sidebandKnown = r.target == "host";
    cell("EarlyHook accesses", col, c.chipsetBlock ? known(r.hookAccessesKnown, c.earlyHook.accesses.size()) : "-");
    size_t sidebandEntries = 0;
    for (const auto &op : c.lateHook.sideband) {
      sidebandEntries += op.opcode == 6;
    }
    cell("LateHook sideband entries", col, c.chipsetBlock ? known(sidebandKnown, sidebandEntries) : "-");
    cell("LateHook accesses", col, c.chipsetBlock ? known(r.hookAccessesKnown, c.lateHook.accesses.size()) : "-");
    cell("LinkConfigBlock", col, c.linkBlock ? "present" : "none");
    if (c.linkBlock) {
      cell("link settings byte", col,
           c.link.changes.empty() ? "-" : fmt::format("{:#x}", c.link.changes.front().after));
      cell("OptionalHook", col, c.link.hasOptionalHook ? "present" : "null");
      cell("link-wide table bytes", col, std::to_string(c.link.linkWide.size()));
      cell("per-lane table bytes", col, std::to_string(c.link.perLane.size()));
      cell("link-wide table", col, hex(c.link.linkWide, ""));
      cell("short table", col, hex(c.link.shortTable, ""));
    }
    for (const HobFile &h : r.hobs) {
      DecodedHob d = decodeHob(h.bytes);
      cell(h.label + " TotalSize", col, d.ok ? std::to_string(d.header.TotalSize) : "malformed");
      cell(h.label + " entries", col, d.ok ? std::to_string(d.entries.size()) : "malformed");
    }
  }
  for (auto &[name, cells] : rows) {
    Matrix::Row row{name, {}};
    for (size_t col = 0; col < boots.size(); ++col) {
      auto it = cells.find(col);
      row.cells.push_back(it == cells.end() ? "-" : it->second);
    }
    m.rows.push_back(std::move(row));
  }
  return m;
}

std::string matrixText(const Matrix &m, bool onlyDiffering) {
  // Long cells (whole tables) are shortened in the text form; the JSON form keeps them whole.
  auto shown = [](const std::string &s) { return s.size() > 18 ? s.substr(0, 15) + "..." : s; };
  size_t nameWidth = 4;
  std::vector<size_t> widths;
  for (const std::string &c : m.columns) {
    widths.push_back(c.size());
  }
  for (const Matrix::Row &r : m.rows) {
    if (onlyDiffering && !r.differs()) {
      continue;
    }
    nameWidth = std::max(nameWidth, r.name.size());
    for (size_t i = 0; i < r.cells.size(); ++i) {
      widths[i] = std::max(widths[i], shown(r.cells[i]).size());
    }
  }
  std::string out = fmt::format("{:<{}}", "", nameWidth);
  for (size_t i = 0; i < m.columns.size(); ++i) {
    out += fmt::format("  {:<{}}", m.columns[i], widths[i]);
  }
  out += "\n";
  size_t printed = 0;
  for (const Matrix::Row &r : m.rows) {
    if (onlyDiffering && !r.differs()) {
      continue;
    }
    ++printed;
    out += fmt::format("{:<{}}", r.name, nameWidth);
    for (size_t i = 0; i < r.cells.size(); ++i) {
      out += fmt::format("  {:<{}}", shown(r.cells[i]), widths[i]);
    }
    out += "\n";
  }
  if (onlyDiffering && printed == 0) {
    out += "no differences\n";
  }
  return out;
}

Json matrixJson(const Matrix &m, bool onlyDiffering) {
  Json rows = Json::array();
  for (const Matrix::Row &r : m.rows) {
    if (onlyDiffering && !r.differs()) {
      continue;
    }
    Json cells = Json::object();
    for (size_t i = 0; i < r.cells.size(); ++i) {
      cells[m.columns[i]] = r.cells[i];
    }
    rows.push_back({{"row", r.name}, {"values", cells}});
  }
  return {{"schema", kSchema}, {"boards", m.columns}, {"rows", rows}};
}

}  // namespace peisim

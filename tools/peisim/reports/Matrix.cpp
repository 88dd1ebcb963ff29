// Every board side by side: PCD tokens, block fields, table records and HOB contents as rows, each
// cell the whole value.
#include <fmt/compile.h>
#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <cctype>
#include <list>
#include <map>
#include <stdexcept>
#include <unordered_map>

#include "HostCpu.h"
#include "boards/chipset/Sideband.h"
#include "host/Hardware.h"
#include "host/SidebandSteps.h"
#include "host/Text.h"
#include "tools/peisim/reports/Blocks.h"
#include "tools/peisim/reports/JsonWriter.h"
#include "tools/peisim/targets/QemuTrace.h"
#include "tools/peisim/reports/Report.h"

namespace peisim {

// A cell a target could not know does not count as a difference.
bool Matrix::Row::differs() const {
  const std::string *seen = nullptr;
  for (const std::string &c : compared.empty() ? cells : compared) {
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

bool Matrix::Row::comparable() const {
  return std::find(cells.begin(), cells.end(), kUnknownCell) == cells.end();
}

namespace {

// Rows in the order the boards give them: a row a later board adds comes right after the row that
// board gave before it.
class RowBuilder {
 public:
  // A cell that diff compares in another form (Matrix::Row::compared).
  void cell(const std::string &row, size_t column, std::string value, std::string compared) {
    cell(row, column, std::move(value));
    compared_[row][column] = std::move(compared);
  }
  void cell(const std::string &row, size_t column, std::string value) {
    if (column != column_) {
      column_ = column;
      next_ = rows_.begin();
    }
    auto [named, added] = byName_.try_emplace(row);
    if (added) {
      named->second = rows_.insert(next_, {row, {}});
    }
    named->second->second[column] = std::move(value);
    next_ = std::next(named->second);
  }
  // Rows the column has no cell in that begin with the prefix get the unknown cell.
  void unknownUnder(const std::string &prefix, size_t column) {
    for (auto &[name, cells] : rows_) {
      if (name.starts_with(prefix) && !cells.count(column)) {
        cells[column] = kUnknownCell;
      }
    }
  }
  Matrix finish(std::vector<std::string> columns) {
    Matrix m;
    m.columns = std::move(columns);
    for (auto &[name, cells] : rows_) {
      Matrix::Row row{name, {}, {}};
      for (size_t col = 0; col < m.columns.size(); ++col) {
        auto it = cells.find(col);
        row.cells.push_back(it == cells.end() ? "-" : it->second);
      }
      if (auto c = compared_.find(name); c != compared_.end()) {
        for (size_t col = 0; col < m.columns.size(); ++col) {
          auto it = c->second.find(col);
          row.compared.push_back(it == c->second.end() ? row.cells[col] : it->second);
        }
      }
      m.rows.push_back(std::move(row));
    }
    return m;
  }

 private:
  // In order, and by name: a matrix has hundreds of rows, each given a cell by every board.
  using Rows = std::list<std::pair<std::string, std::map<size_t, std::string>>>;
  Rows rows_;
  std::unordered_map<std::string, Rows::iterator> byName_;
  std::map<std::string, std::map<size_t, std::string>> compared_;
  size_t column_ = 0;
  Rows::iterator next_ = rows_.begin();  // where the current column's next new row goes
};

// A value with the board's own modules ("HarrowfieldBoardSettings+0x12c2") written as "own module+0x12c2".
std::string withOwnModule(const std::string &value, const std::string &board) {
  std::string out = value;
  for (const char *family : {"BoardSettings+", "ChipsetHooks+", "LinkTables+"}) {
    const std::string own = board + family;
    for (size_t at = out.find(own); at != std::string::npos; at = out.find(own, at)) {
      // Only the whole name: the board's name must not end another word.
      const bool whole = at == 0 || !(std::isalnum(static_cast<unsigned char>(out[at - 1])) || out[at - 1] == '_');
      if (!whole) {
        at += own.size();
        continue;
      }
      out.replace(at, own.size(), "own module+");
      at += sizeof("own module+") - 1;
    }
  }
  return out;
}

std::string skuCell(uint32_t id) {
  std::string owner = skuOwner(id);
  return owner.empty() ? fmt::format(FMT_COMPILE("{:#x}"), id) : fmt::format(FMT_COMPILE("{:#x} {}"), id, owner);
}

// One row per sideband address, as the hook's accesses show the interface's work: the value read
// and the value written back, or how the operation ended; the waits that gave up before an
// operation could start are counted. The same reading on every target, so a host column and a
// QEMU column compare.
void sidebandRows(RowBuilder &rows, size_t col, const char *hook, const host::HookRun &h,
                  const std::vector<host::Access> &accesses) {
  using Result = host::SidebandStep::Result;
  const std::vector<host::SidebandStep> steps = host::sidebandSteps(accesses, h.rootComplexBase, SidebandPollLimit);
  auto ending = [](const host::SidebandStep &s) {
    return s.result == Result::Completed ? fmt::format(FMT_COMPILE("{:#x}"), s.value)
                                         : host::sidebandResultName(s.result);
  };
  std::map<uint32_t, int> seen;
  size_t waits = 0;
  for (size_t i = 0; i < steps.size(); ++i) {
    const host::SidebandStep &op = steps[i];
    if (!op.started) {
      ++waits;
      continue;
    }
    std::string value;
    if (op.opcode == 6 && op.result == Result::Completed && i + 1 < steps.size() && steps[i + 1].started &&
        steps[i + 1].opcode == 7 && steps[i + 1].address == op.address) {
      const host::SidebandStep &w = steps[++i];
      value = fmt::format("{:#x} -> {:#x}{}", op.value, w.value,
                          w.result == Result::Completed
                              ? ""
                              : fmt::format(FMT_COMPILE(" (write {})"), host::sidebandResultName(w.result)));
    } else {
      value = fmt::format(FMT_COMPILE("{} {}"), op.opcode == 6 ? "read" : "write", ending(op));
    }
    int n = ++seen[op.address];
    rows.cell(fmt::format(FMT_COMPILE("{} sideband {:#010x}{}"), hook, op.address,
                          n > 1 ? fmt::format(FMT_COMPILE(" #{}"), n) : ""),
              col, value);
  }
  if (waits != 0) {
    rows.cell(fmt::format(FMT_COMPILE("{} sideband waits given up"), hook), col, std::to_string(waits));
  }
}

size_t sidebandReads(const host::HookRun &h, const std::vector<host::Access> &accesses) {
  size_t reads = 0;
  for (const host::SidebandStep &s : host::sidebandSteps(accesses, h.rootComplexBase, SidebandPollLimit)) {
    reads += s.started && s.opcode == 6;
  }
  return reads;
}

// One row per access of the hook, in order. Of a PUSHF only the interrupt flag counts: the other
// flags are the processor's own state at that instruction.
void accessRows(RowBuilder &rows, size_t col, const char *hook, const std::vector<host::Access> &accesses) {
  for (size_t i = 0; i < accesses.size(); ++i) {
    host::Access a = accesses[i];
    if (a.kind == host::AccessKind::Cpu && a.address == static_cast<uint32_t>(host::CpuEvent::ReadEflags)) {
      a.value &= EFLAGS_IF;
    }
    rows.cell(fmt::format(FMT_COMPILE("{} access #{}"), hook, i + 1), col, host::describe(a));
  }
}

// A published HOB by the fields the store wrote (writtenHobFields, as the agreement of two targets
// compares it): its size, entries and SKU, the SKU's GUID (its counter-derived bytes by form) and
// name, and each block decoded; the headers and descriptors the validating reader has checked.
void hobRows(RowBuilder &rows, size_t col, const HobFile &h, const CodeMap &map, const std::string &board) {
  const DecodedHob d = decodeHob(h.bytes);
  rows.cell(h.label + " TotalSize", col, d.ok ? std::to_string(d.header.TotalSize) : "malformed");
  rows.cell(h.label + " entries", col, d.ok ? std::to_string(d.entries.size()) : "malformed");
  if (!d.ok) {
    return;
  }
  rows.cell(h.label + " SKU", col, skuCell(d.header.SkuId));
  std::map<std::string, int> blocksSeen;
  for (const HobField &f : writtenHobFields(h.bytes)) {
    if (f.kind == HobField::Kind::SkuGuid) {
      rows.cell(h.label + " SKU GUID", col, host::formatGuid(d.header.SkuGuid), hex(f.compared, ""));
    } else if (f.kind == HobField::Kind::SkuName) {
      rows.cell(h.label + " SKU name", col,
                fmt::format(FMT_COMPILE("\"{}\""), std::string(f.bytes.begin(), f.bytes.end() - 1)));
    } else if (f.kind == HobField::Kind::Block) {
      const std::string name = h.label + " " + blockName(f.dataGuid);
      const int n = ++blocksSeen[name];
      std::string value = map.decoded(f.dataGuid, f.bytes, false).oneLine();
      std::string compared = withOwnModule(value, board);
      rows.cell(n > 1 ? fmt::format(FMT_COMPILE("{} #{}"), name, n) : name, col, std::move(value), std::move(compared));
    }
  }
}

// The tables GetLinkTables (and, with the short table, GetShortLinkTable) handed out, each row's
// name followed by the selector case it was asked for, if any.
void linkTableRows(RowBuilder &rows, size_t col, const host::LinkUse &link, const std::string &selectorCase,
                   bool withShortTable) {
  rows.cell("link-wide table bytes" + selectorCase, col, std::to_string(link.linkWide.size()));
  rows.cell("per-lane table bytes" + selectorCase, col, std::to_string(link.perLane.size()));
  rows.cell("link-wide table" + selectorCase, col, hex(link.linkWide, ""));
  if (withShortTable) {
    rows.cell("short table", col, hex(link.shortTable, ""));
  }
  for (auto [table, name, bytes] : {std::tuple{LinkTable::LinkWide, "link-wide", &link.linkWide},
                                    std::tuple{LinkTable::PerLane, "per-lane", &link.perLane},
                                    std::tuple{LinkTable::Short, "short", &link.shortTable}}) {
    if (table == LinkTable::Short && !withShortTable) {
      continue;  // asked for without selectors: one table whatever the case
    }
    for (const auto &[field, value] : linkRecordFields(table, *bytes)) {
      rows.cell(fmt::format(FMT_COMPILE("{} {}{}"), name, field, selectorCase), col, value);
    }
  }
}

// The chipset hooks: their statuses, how many accesses each made and the sideband entries; with
// hookAccessRows each access a row of its own.
void hookRows(RowBuilder &rows, size_t col, const BootResult &r, const std::vector<BootResult> &boots,
              bool hookAccessRows) {
  const host::ConsumerResult &c = r.consumer;
  rows.cell("ChipsetHookBlock", col, c.chipsetBlock ? "present" : "none");
  // A count the target cannot know (an untraced bare-metal run).
  auto known = [&](size_t count) { return r.hookAccessesKnown ? std::to_string(count) : std::string(kUnknownCell); };
  // With a recorded column every column's hook accesses are what a recording sees of them, so that
  // the columns compare: device accesses only, runs merged.
  const bool asRecorded =
      std::any_of(boots.begin(), boots.end(), [](const BootResult &b) { return b.hookAccessesRecorded; });
  const std::vector<host::Access> early = asRecorded ? deviceAccesses(c.earlyHook.accesses) : c.earlyHook.accesses;
  const std::vector<host::Access> late = asRecorded ? deviceAccesses(c.lateHook.accesses) : c.lateHook.accesses;
  if (c.chipsetBlock) {
    rows.cell("EarlyHook status", col, host::statusName(c.earlyHook.status));
    rows.cell("LateHook status", col, host::statusName(c.lateHook.status));
  }
  rows.cell("EarlyHook accesses", col, c.chipsetBlock ? known(early.size()) : "-");
  rows.cell("LateHook sideband entries", col, c.chipsetBlock ? known(sidebandReads(c.lateHook, late)) : "-");
  rows.cell("LateHook accesses", col, c.chipsetBlock ? known(late.size()) : "-");
  if (c.chipsetBlock && hookAccessRows && r.hookAccessesKnown) {
    accessRows(rows, col, "EarlyHook", early);
    accessRows(rows, col, "LateHook", late);
  }
  if (c.chipsetBlock && r.hookAccessesKnown) {
    sidebandRows(rows, col, "EarlyHook", c.earlyHook, early);
    sidebandRows(rows, col, "LateHook", c.lateHook, late);
  }
}

void bootRows(RowBuilder &rows, size_t col, const BootResult &r, const std::vector<BootResult> &boots,
              bool hookAccessRows) {
  const host::ConsumerResult &c = r.consumer;
  const CodeMap map(r.images, r.moduleDir);
  // Tokens no hook sets on any board stay out of the matrix.
  auto setOnSomeBoard = [&](uint32_t token) {
    return std::any_of(boots.begin(), boots.end(), [&](const BootResult &b) {
      return std::any_of(b.pcdSets.begin(), b.pcdSets.end(), [&](const PcdSetView &s) { return s.set.token == token; });
    });
  };
  rows.cell("board type", col, fmt::format(FMT_COMPILE("{:#04x}"), r.board.id));
  rows.cell("selected SKU", col, r.selected ? skuCell(r.selected->id) : "none");
  for (const auto &[token, t] : r.pcd) {
    if (setOnSomeBoard(token)) {
      std::string name = pcdTokenName(token);
      rows.cell(fmt::format(FMT_COMPILE("PCD {}{} {}"), token, name.empty() ? "" : " " + name, pcdTypeWord(t.type)),
                col, pcdValue(t));
    }
  }
  for (const GpioRegisterEntry &e : c.gpioProgrammed) {
    rows.cell(fmt::format(FMT_COMPILE("GPIO port {:#06x}"), e.Port), col,
              fmt::format(FMT_COMPILE("{:#010x}"), e.Value));
  }
  for (uint32_t w : c.strapWordsWithFields()) {
    rows.cell(fmt::format(FMT_COMPILE("strap word {}"), w), col, fmt::format(FMT_COMPILE("{:#010x}"), c.strapWords[w]));
  }
  for (const host::StrapField &f : c.straps.value_or(std::vector<host::StrapField>{})) {
    std::string bits = f.width == 1 ? fmt::format(FMT_COMPILE("[{}]"), f.offset)
                                    : fmt::format(FMT_COMPILE("[{}:{}]"), f.offset + f.width - 1, f.offset);
    rows.cell(fmt::format(FMT_COMPILE("strap word {} {}"), f.word, bits), col,
              fmt::format(FMT_COMPILE("{:#x}"), f.value));
  }
  rows.cell("ClockGenBlock", col, c.clock ? "present" : "none");
  if (c.clock) {
    rows.cell("clock Param0", col, fmt::format(FMT_COMPILE("{:#x}"), c.clock->Param0));
    rows.cell("clock Param1", col, fmt::format(FMT_COMPILE("{:#x}"), c.clock->Param1));
    rows.cell("clock Param2", col, fmt::format(FMT_COMPILE("{:#x}"), c.clock->Param2));
    rows.cell("clock Param3", col, fmt::format(FMT_COMPILE("{:#x}"), c.clock->Param3));
    rows.cell("clock ClockBytes", col, hex(std::vector<uint8_t>(c.clock->ClockBytes, c.clock->ClockBytes + 24), ""));
  }
  hookRows(rows, col, r, boots, hookAccessRows);
  rows.cell("LinkConfigBlock", col, c.linkBlock ? "present" : "none");
  if (c.linkBlock) {
    rows.cell("link settings byte", col,
              c.link.changes.empty() ? "-" : fmt::format(FMT_COMPILE("{:#x}"), c.link.changes.front().after));
    for (const host::LinkFieldChange &f : c.link.changes) {
      rows.cell(fmt::format(FMT_COMPILE("link settings {:#05x} u{}"), f.offset, f.width * 8), col,
                fmt::format(FMT_COMPILE("{:#x} -> {:#x}"), f.before, f.after));
    }
    rows.cell("OptionalHook", col, c.link.hasOptionalHook ? "present" : "null");
    linkTableRows(rows, col, c.link, "", true);
  }
  for (const HobFile &h : r.hobs) {
    hobRows(rows, col, h, map, r.board.name);
  }
}

std::string trimmed(const std::string &s) {
  size_t first = s.find_first_not_of(' ');
  return first == std::string::npos ? "" : s.substr(first, s.find_last_not_of(' ') - first + 1);
}

// The value's parts (a block's lines are joined by "; "), each broken into lines of at most width.
std::vector<std::string> wrapped(const std::string &text, size_t width) {
  std::vector<std::string> lines;
  size_t from = 0;
  for (size_t at = 0; from <= text.size(); from = at + 2) {
    at = text.find("; ", from);
    for (std::string &line :
         wordWrapped(text.substr(from, at == std::string::npos ? std::string::npos : at - from), width)) {
      lines.push_back(std::move(line));
    }
    if (at == std::string::npos) {
      break;
    }
  }
  return lines;
}

}  // namespace

std::vector<std::string> wordWrapped(const std::string &text, size_t width) {
  std::vector<std::string> lines;
  std::string rest = text;
  while (rest.size() > width) {
    size_t cut = rest.rfind(' ', width);
    cut = cut == std::string::npos || cut == 0 ? width : cut;
    lines.push_back(trimmed(rest.substr(0, cut)));
    rest = trimmed(rest.substr(cut));
  }
  lines.push_back(rest);
  return lines;
}

std::string boardsLine(const std::string &head, const std::vector<std::string> &boards, bool wide) {
  std::string out = head, line = head;
  for (size_t i = 0; i < boards.size(); ++i) {
    std::string word = boards[i] + (i + 1 < boards.size() ? "," : "");
    if (!wide && i > 0 && line.size() + 1 + word.size() > kTextWidth) {
      out += "\n  ";
      line = "  ";
    } else {
      out += " ";
      line += " ";
    }
    out += word;
    line += word;
  }
  return out + "\n";
}

std::vector<std::pair<uint8_t, uint8_t>> otherSelectorCases(const host::ConsumerSettings &booted) {
  std::vector<std::pair<uint8_t, uint8_t>> cases;
  for (uint8_t a : {0, 1}) {
    for (uint8_t b : {0, 1}) {
      if ((a != 0) != (booted.selectA != 0) || (b != 0) != (booted.selectB != 0)) {
        cases.push_back({a, b});
      }
    }
  }
  return cases;
}

Matrix matrixOf(const std::vector<BootResult> &boots, bool hookAccessRows, const std::vector<SelectorCase> &cases) {
  RowBuilder rows;
  std::vector<std::string> columns;
  for (size_t col = 0; col < boots.size(); ++col) {
    columns.push_back(boots[col].board.name);
    bootRows(rows, col, boots[col], boots, hookAccessRows);
    for (const SelectorCase &c : cases) {
      if (col < c.links.size() && c.links[col]) {
        linkTableRows(rows, col, *c.links[col],
                      fmt::format(FMT_COMPILE(" (select-a {}, select-b {})"), c.selectA, c.selectB), false);
      }
    }
  }
  for (size_t col = 0; col < boots.size(); ++col) {
    if (!boots[col].hookAccessesKnown && boots[col].consumer.chipsetBlock) {
      for (const char *prefix :
           {"EarlyHook sideband ", "LateHook sideband ", "EarlyHook access #", "LateHook access #"}) {
        rows.unknownUnder(prefix, col);
      }
    }
  }
  return rows.finish(std::move(columns));
}

std::optional<std::string> rowPatternError(const std::string &pattern) {
  try {
    shownRows({}, MatrixView{false, pattern});
  } catch (const std::invalid_argument &e) {
    return e.what();
  }
  return std::nullopt;
}

std::vector<const Matrix::Row *> shownRows(const Matrix &m, const MatrixView &view) {
  // RE2 matches in time linear in the name whatever the pattern: no pattern can stall a run.
  RE2::Options options;
  options.set_case_sensitive(false);
  options.set_log_errors(false);
  std::optional<RE2> pattern;
  if (!view.rowPattern.empty()) {
    pattern.emplace(view.rowPattern, options);
    if (!pattern->ok()) {
      throw std::invalid_argument(pattern->error());
    }
  }
  std::vector<const Matrix::Row *> shown;
  for (const Matrix::Row &r : m.rows) {
    if ((!view.onlyDiffering || r.differs()) && (!pattern || RE2::PartialMatch(r.name, *pattern))) {
      shown.push_back(&r);
    }
  }
  return shown;
}

namespace {

// A row whose values are too long for the table: its cells there are "[n]", or "[na]", "[nb]", ...
// when boards hold different values, so the table still shows which boards differ.
struct Detail {
  size_t number = 0;
  std::vector<std::string> values;  // each distinct value, in the order of the boards
  std::vector<size_t> valueOf;      // for each board, its index in values
  std::string label(size_t value) const {
    return values.size() > 1 ? fmt::format(FMT_COMPILE("[{}{}]"), number, static_cast<char>('a' + value))
                             : fmt::format(FMT_COMPILE("[{}]"), number);
  }
};

Detail detailOf(const Matrix::Row &r, size_t number) {
  Detail d{number, {}, {}};
  for (const std::string &c : r.cells) {
    auto it = std::find(d.values.begin(), d.values.end(), c);
    d.valueOf.push_back(static_cast<size_t>(it - d.values.begin()));
    if (it == d.values.end()) {
      d.values.push_back(c);
    }
  }
  return d;
}

// Runs of board columns that each fit kTextWidth beside the row names (one run when wide).
std::vector<std::pair<size_t, size_t>> columnRuns(size_t nameWidth, const std::vector<size_t> &widths, bool wide) {
  std::vector<std::pair<size_t, size_t>> runs;
  size_t first = 0, used = nameWidth;
  for (size_t i = 0; i < widths.size(); ++i) {
    if (!wide && i > first && used + 2 + widths[i] > kTextWidth) {
      runs.push_back({first, i});
      first = i;
      used = nameWidth;
    }
    used += 2 + widths[i];
  }
  runs.push_back({first, widths.size()});
  return runs;
}

std::string withoutTrailingSpaces(const std::string &line) {
  size_t last = line.find_last_not_of(' ');
  return last == std::string::npos ? "" : line.substr(0, last + 1);
}

}  // namespace

std::vector<const Matrix::Row *> uncomparedRows(const Matrix &m, const MatrixView &view) {
  std::vector<const Matrix::Row *> out;
  for (const Matrix::Row *r : shownRows(m, MatrixView{false, view.rowPattern})) {
    if (!r->comparable()) {
      out.push_back(r);
    }
  }
  return out;
}

size_t comparedRowCount(const Matrix &m, const MatrixView &view) {
  const std::vector<const Matrix::Row *> all = shownRows(m, MatrixView{false, view.rowPattern});
  return static_cast<size_t>(
      std::count_if(all.begin(), all.end(), [](const Matrix::Row *r) { return r->comparable(); }));
}

namespace {

// The table's shape: the row names' width, each column's, and the rows whose long values move
// below the table.
struct TextLayout {
  size_t nameWidth = 4;
  std::vector<size_t> widths;
  std::vector<const Matrix::Row *> detailed;
  std::map<const Matrix::Row *, Detail> details;
  // The cell as the table shows it: its value, or its label where the value is too long.
  std::string shown(const Matrix::Row *r, size_t i) const {
    auto d = details.find(r);
    return d != details.end() && r->cells[i].size() > kMatrixCellWidth ? d->second.label(d->second.valueOf[i])
                                                                       : r->cells[i];
  }
};

TextLayout layoutOf(const Matrix &m, const std::vector<const Matrix::Row *> &rows) {
  auto fits = [](const Matrix::Row &r) {
    return std::all_of(r.cells.begin(), r.cells.end(),
                       [](const std::string &c) { return c.size() <= kMatrixCellWidth; });
  };
  TextLayout l;
  for (const std::string &c : m.columns) {
    l.widths.push_back(c.size());
  }
  for (const Matrix::Row *r : rows) {
    l.nameWidth = std::max(l.nameWidth, r->name.size());
    if (!fits(*r)) {
      l.detailed.push_back(r);
      l.details[r] = detailOf(*r, l.detailed.size());
    }
  }
  for (const Matrix::Row *r : rows) {
    for (size_t i = 0; i < r->cells.size(); ++i) {
      l.widths[i] = std::max(l.widths[i], l.shown(r, i).size());
    }
  }
  return l;
}

// The rows under the board columns, in as many tables as the columns need to fit.
std::string tablesText(const Matrix &m, const std::vector<const Matrix::Row *> &rows, const TextLayout &l, bool wide) {
  std::string out;
  const auto runs = columnRuns(l.nameWidth, l.widths, wide);
  for (size_t n = 0; n < runs.size(); ++n) {
    const auto [first, last] = runs[n];
    if (n > 0) {
      out += "\n";
    }
    std::string titles(l.nameWidth, ' ');
    for (size_t i = first; i < last; ++i) {
      titles += "  ";
      appendPadded(titles, m.columns[i], l.widths[i]);
    }
    out += withoutTrailingSpaces(titles) + "\n";
    for (const Matrix::Row *r : rows) {
      std::string line;
      appendPadded(line, r->name, l.nameWidth);
      for (size_t i = first; i < last; ++i) {
        line += "  ";
        appendPadded(line, l.shown(r, i), l.widths[i]);
      }
      out += withoutTrailingSpaces(line) + "\n";
    }
  }
  return out;
}

// diff's last line: how many rows it compared and how many could not be, so that "no differences"
// is never more than diff knows.
std::string comparedText(const Matrix &m, const MatrixView &view, size_t differing) {
  const size_t compared = comparedRowCount(m, view);
  std::string line = differing == 0 ? fmt::format(FMT_COMPILE("no differences in {} rows compared"), compared)
                                    : fmt::format(FMT_COMPILE("{} of {} rows compared differ"), differing, compared);
  if (const auto unknown = uncomparedRows(m, view); !unknown.empty()) {
    std::vector<std::string> names;
    for (const Matrix::Row *r : unknown) {
      names.push_back(r->name);
    }
    append(line, FMT_COMPILE("; {} row{} not comparable: {}"), names.size(), names.size() == 1 ? "" : "s",
           fmt::join(names, ", "));
  }
  std::string out;
  for (const std::string &piece : view.wide ? std::vector<std::string>{line} : wordWrapped(line, kTextWidth)) {
    out += piece + "\n";
  }
  return out;
}

// The values too long for the table, whole, each with the boards that hold it.
std::string detailsText(const Matrix &m, const TextLayout &l, bool wide) {
  if (l.detailed.empty()) {
    return "";
  }
  std::string title = fmt::format(FMT_COMPILE("Values longer than {} characters, whole"), kMatrixCellWidth);
  std::string out = fmt::format(FMT_COMPILE("\n{}\n{}\n"), title, std::string(title.size(), '-'));
  for (const Matrix::Row *r : l.detailed) {
    const Detail &d = l.details.at(r);
    append(out, FMT_COMPILE("[{}] {}\n"), d.number, r->name);
    // Boards with the same value share it.
    for (size_t v = 0; v < d.values.size(); ++v) {
      std::vector<std::string> boards;
      for (size_t i = 0; i < r->cells.size(); ++i) {
        if (d.valueOf[i] == v) {
          boards.push_back(m.columns[i]);
        }
      }
      const std::string head =
          fmt::format(FMT_COMPILE("{}{}:"), d.values.size() > 1 ? d.label(v) + " " : "", fmt::join(boards, ", "));
      for (const std::string &line : wide ? std::vector<std::string>{head} : wordWrapped(head, kTextWidth - 2)) {
        append(out, FMT_COMPILE("  {}\n"), line);
      }
      for (const std::string &line : wrapped(d.values[v], 96)) {
        append(out, FMT_COMPILE("    {}\n"), line);
      }
    }
  }
  return out;
}

}  // namespace

std::string matrixText(const Matrix &m, const MatrixView &view, const RunInfo &run) {
  const std::vector<const Matrix::Row *> rows = shownRows(m, view);
  const TextLayout layout = layoutOf(m, rows);
  std::string out = boardsLine(fmt::format(FMT_COMPILE("peisim {}:"), run.command == "all" ? "--all" : run.command),
                               m.columns, view.wide);
  out += runText(run) + "\n";
  out += tablesText(m, rows, layout, view.wide);
  if (view.onlyDiffering) {
    out += comparedText(m, view, rows.size());
  }
  return out + detailsText(m, layout, view.wide);
}

std::string matrixJsonText(const Matrix &m, const MatrixView &view, const RunInfo &run) {
  // A board named twice is one key, the later cell's value at the first's place.
  std::vector<size_t> shownCell(m.columns.size());
  std::vector<bool> firstOfName(m.columns.size());
  for (size_t i = 0; i < m.columns.size(); ++i) {
    size_t first = std::find(m.columns.begin(), m.columns.end(), m.columns[i]) - m.columns.begin();
    firstOfName[i] = first == i;
    shownCell[first] = i;
  }
  JsonWriter w(1 << 16);
  w.beginObject();
  w.member("schema", kSchema);
  w.member("run", runJson(run, false));
  w.key("boards").beginArray();
  for (const std::string &board : m.columns) {
    w.value(board);
  }
  w.end();
  w.key("rows").beginArray();
  for (const Matrix::Row *r : shownRows(m, view)) {
    w.beginObject();
    w.member("row", r->name);
    w.key("values").beginObject();
    for (size_t i = 0; i < r->cells.size(); ++i) {
      if (firstOfName[i]) {
        w.textKey(m.columns[i]).value(r->cells[shownCell[i]]);
      }
    }
    w.end();
    w.end();
  }
  w.end();
  if (view.onlyDiffering) {
    w.member("compared", comparedRowCount(m, view));
    w.key("notComparable").beginArray();
    for (const Matrix::Row *r : uncomparedRows(m, view)) {
      w.value(r->name);
    }
    w.end();
  }
  w.end();
  return std::move(w).printed();
}

Json matrixJson(const Matrix &m, const MatrixView &view, const RunInfo &run) {
  return Json::parse(matrixJsonText(m, view, run));
}

}  // namespace peisim

// Every board side by side: PCD tokens, block fields, table records and HOB contents as rows, each
// cell the whole value.
#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <stdexcept>

#include "HostCpu.h"
#include "host/Hardware.h"
#include "host/Text.h"
#include "tools/peisim/Blocks.h"
#include "tools/peisim/JsonWriter.h"
#include "tools/peisim/Report.h"

namespace peisim {

// A cell a target could not know does not count as a difference.
bool Matrix::Row::differs() const {
  // Points at the last known cell. Comparing each known cell with the one before is enough, since
  // a row without a change between neighbours is equal throughout. "1", unknown, "1" is no
  // difference; "1", unknown, "2" is one.
  const std::string *seen = nullptr;
  // compared is empty for rows that have no second form, and then the cells themselves are
  // compared.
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

// One unknown cell is enough to make the row not comparable, even when its other cells already
// differ. Such a row can therefore be both shown as a difference and listed as not comparable.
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
    // The three-argument form places the row and stores the value to show; only the other form is
    // kept in compared_.
    cell(row, column, std::move(value));
    compared_[row][column] = std::move(compared);
  }
  void cell(const std::string &row, size_t column, std::string value) {
    // last_ belongs to one column, so a new column starts again from the top. All cells of a
    // column have to be given before the next column begins, or the places of new rows are lost.
    if (column != column_) {
      column_ = column;
      last_ = 0;
    }
    // The name alone identifies a row. Giving the same name twice in one column overwrites the
    // first value, which is why callers number repeated names.
    auto it = std::find_if(rows_.begin(), rows_.end(), [&](const auto &r) { return r.first == row; });
    if (it == rows_.end()) {
      // Say the first board gave A and C, and the second gives A, B, C. After A last_ is 1, so B
      // goes in at index 1 and the order is A, B, C. insert returns a fresh iterator, needed
      // because the old ones may no longer be valid.
      it = rows_.insert(rows_.begin() + static_cast<long>(std::min(last_, rows_.size())), {row, {}});
    }
    it->second[column] = std::move(value);
    last_ = static_cast<size_t>(it - rows_.begin()) + 1;
  }
  // Rows the column has no cell in that begin with the prefix get the unknown cell.
  void unknownUnder(const std::string &prefix, size_t column) {
    // Only rows that exist by now are seen, so this has to run after every column has been filled.
    for (auto &[name, cells] : rows_) {
      if (name.starts_with(prefix) && !cells.count(column)) {
        cells[column] = kUnknownCell;
      }
    }
  }
  // Gives each row exactly one cell per column. A missing cell becomes "-", which counts as a
  // value: a row that one board lacks is a difference, unlike one with an unknown cell.
  Matrix finish(std::vector<std::string> columns) {
    Matrix m;
    m.columns = std::move(columns);
    for (auto &[name, cells] : rows_) {
      Matrix::Row row{name, {}, {}};
      for (size_t col = 0; col < m.columns.size(); ++col) {
        auto it = cells.find(col);
        row.cells.push_back(it == cells.end() ? "-" : it->second);
      }
      // Where a column gave no second form its shown cell stands in, so compared is either empty
      // or as long as cells.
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
  // A vector, because the order of rows carries meaning and a map would sort them by name. The
  // inner map goes from column to cell, so a column may be missing.
  std::vector<std::pair<std::string, std::map<size_t, std::string>>> rows_;
  std::map<std::string, std::map<size_t, std::string>> compared_;
  size_t column_ = 0;
  size_t last_ = 0;  // where the current column's next new row goes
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
        // Steps over the rejected match, so that the next search does not find it again.
        at += own.size();
        continue;
      }
      out.replace(at, own.size(), "own module+");
      // Goes on after the inserted text. sizeof counts the closing null character, hence the minus
      // 1.
      at += sizeof("own module+") - 1;
    }
  }
  return out;
}

std::string skuCell(uint32_t id) {
  std::string owner = skuOwner(id);
  return owner.empty() ? fmt::format("{:#x}", id) : fmt::format("{:#x} {}", id, owner);
}

// One row per sideband address: the value read and the value written back.
void sidebandRows(RowBuilder &rows, size_t col, const char *hook, const host::HookRun &h) {
  // Counts the rows made for each address. A second one gets " #2" in its name, since it would
  // otherwise overwrite the first.
  std::map<uint32_t, int> seen;
  for (size_t i = 0; i < h.sideband.size(); ++i) {
    const auto &op = h.sideband[i];
    std::string value;
    // A read that succeeded and is directly followed by a write to the same address becomes one
    // cell. A read of 0x10 and a write of 0x11 give "0x10 -> 0x11", and the extra ++i skips the
    // write already used. A failed read stays alone.
    if (op.opcode == 6 && i + 1 < h.sideband.size() && h.sideband[i + 1].opcode == 7 &&
        h.sideband[i + 1].address == op.address && !op.failed) {
      const auto &w = h.sideband[i + 1];
      value = fmt::format("{:#x} -> {:#x}{}", op.value, w.value, w.failed ? " (write failed)" : "");
      ++i;
    } else {
      value = fmt::format("{} {:#x}{}", op.opcode == 6 ? "read" : "write", op.value, op.failed ? " (failed)" : "");
    }
    int n = ++seen[op.address];
    rows.cell(fmt::format("{} sideband {:#010x}{}", hook, op.address, n > 1 ? fmt::format(" #{}", n) : ""), col, value);
  }
}

// One row per access of the hook, in order. Of a PUSHF only the interrupt flag counts: the other
// flags are the processor's own state at that instruction.
void accessRows(RowBuilder &rows, size_t col, const char *hook, const host::HookRun &h) {
  for (size_t i = 0; i < h.accesses.size(); ++i) {
    // A copy, so that masking the flags below does not change the boot's own record.
    host::Access a = h.accesses[i];
    if (a.kind == host::AccessKind::Cpu && a.address == static_cast<uint32_t>(host::CpuEvent::ReadEflags)) {
      a.value &= EFLAGS_IF;
    }
    // Rows are matched by position, so one extra access on a board shifts all its later accesses
    // against those of the other boards.
    rows.cell(fmt::format("{} access #{}", hook, i + 1), col, host::describe(a));
  }
}

// The order of the calls here is the order of the rows in the matrix. boots holds every board,
// this one too, and is used only to decide which tokens get a row.
void bootRows(RowBuilder &rows, size_t col, const BootResult &r, const std::vector<BootResult> &boots,
              bool hookAccessRows) {
  const host::ConsumerResult &c = r.consumer;
  const CodeMap map(r.images, r.moduleDir);
  // Tokens no hook sets on any board stay out of the matrix.
  auto setOnSomeBoard = [&](uint32_t token) {
    // One board setting the token is enough to give it a row for every board that has it, so a
    // default on one board can be seen beside a set value on another.
    return std::any_of(boots.begin(), boots.end(), [&](const BootResult &b) {
      return std::any_of(b.pcdSets.begin(), b.pcdSets.end(), [&](const PcdSetView &s) { return s.set.token == token; });
    });
  };
  rows.cell("board type", col, fmt::format("{:#04x}", r.board.id));
  rows.cell("selected SKU", col, r.selected ? skuCell(r.selected->id) : "none");
  for (const auto &[token, t] : r.pcd) {
    if (setOnSomeBoard(token)) {
      std::string name = pcdTokenName(token);
      rows.cell(fmt::format("PCD {}{} {}", token, name.empty() ? "" : " " + name, pcdTypeWord(t.type)), col,
                pcdValue(t));
    }
  }
  for (const GpioRegisterEntry &e : c.gpioProgrammed) {
    rows.cell(fmt::format("GPIO port {:#06x}", e.Port), col, fmt::format("{:#010x}", e.Value));
  }
  for (uint32_t w : c.strapWordsWithFields()) {
    rows.cell(fmt::format("strap word {}", w), col, fmt::format("{:#010x}", c.strapWords[w]));
  }
  // Without straps this loops over an empty list, so no test is needed.
  for (const host::StrapField &f : c.straps.value_or(std::vector<host::StrapField>{})) {
    // Bits are named high to low: offset 4 and width 3 give "[6:4]", while a single bit at offset
    // 4 gives "[4]".
    std::string bits =
        f.width == 1 ? fmt::format("[{}]", f.offset) : fmt::format("[{}:{}]", f.offset + f.width - 1, f.offset);
    rows.cell(fmt::format("strap word {} {}", f.word, bits), col, fmt::format("{:#x}", f.value));
  }
  rows.cell("ClockGenBlock", col, c.clock ? "present" : "none");
  if (c.clock) {
    rows.cell("clock Param0", col, fmt::format("{:#x}", c.clock->Param0));
    rows.cell("clock Param1", col, fmt::format("{:#x}", c.clock->Param1));
    rows.cell("clock Param2", col, fmt::format("{:#x}", c.clock->Param2));
    rows.cell("clock Param3", col, fmt::format("{:#x}", c.clock->Param3));
    rows.cell("clock ClockBytes", col, hex(std::vector<uint8_t>(c.clock->ClockBytes, c.clock->ClockBytes + 24), ""));
  }
  rows.cell("ChipsetHookBlock", col, c.chipsetBlock ? "present" : "none");
  // A count the target cannot know (an untraced bare-metal run, which has no sideband model).
  auto known = [&](bool isKnown, size_t count) { return isKnown ? std::to_string(count) : std::string(kUnknownCell); };
  const bool sidebandKnown = r.sidebandKnown;
  if (c.chipsetBlock) {
    rows.cell("EarlyHook status", col, host::statusName(c.earlyHook.status));
    rows.cell("LateHook status", col, host::statusName(c.lateHook.status));
  }
  // Two kinds of no answer are kept apart: "-" for a board without the block, which counts as a
  // difference, and the unknown cell for a board that has the block but could not be observed.
  rows.cell("EarlyHook accesses", col, c.chipsetBlock ? known(r.hookAccessesKnown, c.earlyHook.accesses.size()) : "-");
  size_t sidebandEntries = 0;
  // Only operations with opcode 6, the reads, are counted, so an entry that reads and then writes
  // back counts once.
  for (const auto &op : c.lateHook.sideband) {
    sidebandEntries += op.opcode == 6;
  }
  rows.cell("LateHook sideband entries", col, c.chipsetBlock ? known(sidebandKnown, sidebandEntries) : "-");
  rows.cell("LateHook accesses", col, c.chipsetBlock ? known(r.hookAccessesKnown, c.lateHook.accesses.size()) : "-");
  if (c.chipsetBlock && hookAccessRows && r.hookAccessesKnown) {
    accessRows(rows, col, "EarlyHook", c.earlyHook);
    accessRows(rows, col, "LateHook", c.lateHook);
  }
  // When the operations are not known no rows are made here; matrixOf marks the cells afterwards,
  // once all boards have given their rows.
  if (c.chipsetBlock && sidebandKnown) {
    sidebandRows(rows, col, "EarlyHook", c.earlyHook);
    sidebandRows(rows, col, "LateHook", c.lateHook);
  }
  rows.cell("LinkConfigBlock", col, c.linkBlock ? "present" : "none");
  if (c.linkBlock) {
    // The emptiness test must come first, as front() on an empty list is undefined.
    rows.cell("link settings byte", col,
              c.link.changes.empty() ? "-" : fmt::format("{:#x}", c.link.changes.front().after));
    for (const host::LinkFieldChange &f : c.link.changes) {
      // f.width is in bytes and the name shows bits, so a width of 1 is written as u8.
      rows.cell(fmt::format("link settings {:#05x} u{}", f.offset, f.width * 8), col,
                fmt::format("{:#x} -> {:#x}", f.before, f.after));
    }
    rows.cell("OptionalHook", col, c.link.hasOptionalHook ? "present" : "null");
    rows.cell("link-wide table bytes", col, std::to_string(c.link.linkWide.size()));
    rows.cell("per-lane table bytes", col, std::to_string(c.link.perLane.size()));
    rows.cell("link-wide table", col, hex(c.link.linkWide, ""));
    rows.cell("short table", col, hex(c.link.shortTable, ""));
    // The tuples hold pointers to the tables, so the byte vectors are not copied.
    for (auto [table, name, bytes] : {std::tuple{LinkTable::LinkWide, "link-wide", &c.link.linkWide},
                                      std::tuple{LinkTable::PerLane, "per-lane", &c.link.perLane},
                                      std::tuple{LinkTable::Short, "short", &c.link.shortTable}}) {
      for (const auto &[field, value] : linkRecordFields(table, *bytes)) {
        rows.cell(fmt::format("{} {}", name, field), col, value);
      }
    }
  }
  // Kept across all HOBs of the boot, so a block seen again under the same label gets a number and
  // its own row.
  std::map<std::string, int> blocksSeen;
  for (const HobFile &h : r.hobs) {
    DecodedHob d = decodeHob(h.bytes);
    rows.cell(h.label + " TotalSize", col, d.ok ? std::to_string(d.header.TotalSize) : "malformed");
    rows.cell(h.label + " entries", col, d.ok ? std::to_string(d.entries.size()) : "malformed");
    // A malformed HOB has just the two rows above; its header and entries must not be read.
    if (!d.ok) {
      continue;
    }
    rows.cell(h.label + " SKU", col, skuCell(d.header.SkuId));
    for (const SkuHobEntryView &e : d.entries) {
      std::string name = h.label + " " + blockName(e.DataGuid);
      int n = ++blocksSeen[name];
      // The full value is what gets shown, while differences are judged on the form with the
      // board's own module names replaced. Two boards that point to the same offset in their own
      // modules therefore do not differ. The second form has to be made before value is moved
      // away.
      std::string value = map.decoded(e.DataGuid, std::vector<uint8_t>(e.Data, e.Data + e.Size), false).oneLine();
      std::string compared = withOwnModule(value, r.board.name);
      rows.cell(n > 1 ? fmt::format("{} #{}", name, n) : name, col, std::move(value), std::move(compared));
    }
  }
}

// Removes spaces only, at both ends. Text made of nothing but spaces gives an empty string.
std::string trimmed(const std::string &s) {
  size_t first = s.find_first_not_of(' ');
  return first == std::string::npos ? "" : s.substr(first, s.find_last_not_of(' ') - first + 1);
}

// The value's parts (a block's lines are joined by "; "), each broken into lines of at most width.
std::vector<std::string> wrapped(const std::string &text, size_t width) {
  std::vector<std::string> lines;
  size_t from = 0;
  // The step skips the two characters of the separator: "a; b" gives the parts "a" and "b". The
  // comparison is <= so that text ending in the separator, or empty text, still gives a last empty
  // part.
  for (size_t at = 0; from <= text.size(); from = at + 2) {
    at = text.find("; ", from);
    for (std::string &line :
         wordWrapped(text.substr(from, at == std::string::npos ? std::string::npos : at - from), width)) {
      lines.push_back(std::move(line));
    }
    // This has to leave the loop before its step runs, since npos + 2 would wrap round to 1 and
    // start over.
    if (at == std::string::npos) {
      break;
    }
  }
  return lines;
}

}  // namespace

// width must be greater than 0, because a cut at 0 would never shorten the rest.
std::vector<std::string> wordWrapped(const std::string &text, size_t width) {
  std::vector<std::string> lines;
  std::string rest = text;
  while (rest.size() > width) {
    // The search includes position width itself, so a line can be filled completely: with width 5,
    // "abcde fgh" is cut at the space at index 5 into "abcde" and "fgh".
    size_t cut = rest.rfind(' ', width);
    // A word longer than the line has no usable space and is cut hard at width, which keeps the
    // loop moving.
    cut = cut == std::string::npos || cut == 0 ? width : cut;
    lines.push_back(trimmed(rest.substr(0, cut)));
    rest = trimmed(rest.substr(cut));
  }
  // Added even when empty, so the result has at least one line.
  lines.push_back(rest);
  return lines;
}

// out collects the whole text, while line mirrors only its current last line to measure the
// length. The comma is part of the word, so it is counted too.
std::string boardsLine(const std::string &head, const std::vector<std::string> &boards, bool wide) {
  std::string out = head, line = head;
  for (size_t i = 0; i < boards.size(); ++i) {
    std::string word = boards[i] + (i + 1 < boards.size() ? "," : "");
    // i > 0 keeps the first board on the line of the head, however long that is.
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

Matrix matrixOf(const std::vector<BootResult> &boots, bool hookAccessRows) {
  RowBuilder rows;
  std::vector<std::string> columns;
  // The position of a boot is its column, so boards with the same name still have separate
  // columns.
  for (size_t col = 0; col < boots.size(); ++col) {
    columns.push_back(boots[col].board.name);
    bootRows(rows, col, boots[col], boots, hookAccessRows);
  }
  // A second pass, since the rows to mark may come from a later board. The "0x" in the prefix
  // limits it to the rows of single addresses and leaves "LateHook sideband entries" alone. Boards
  // without the block are passed over and keep "-".
  for (size_t col = 0; col < boots.size(); ++col) {
    if (!boots[col].sidebandKnown && boots[col].consumer.chipsetBlock) {
      rows.unknownUnder("EarlyHook sideband 0x", col);
      rows.unknownUnder("LateHook sideband 0x", col);
    }
  }
  return rows.finish(std::move(columns));
}

std::optional<std::string> rowPatternError(const std::string &pattern) {
  try {
    // An empty matrix is enough: shownRows compiles the pattern before it looks at rows, so a bad
    // one throws here without a boot being run.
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
  // Stays empty when there is no pattern, and then every name passes. emplace builds the RE2 in
  // place because it cannot be copied.
  std::optional<RE2> pattern;
  if (!view.rowPattern.empty()) {
    pattern.emplace(view.rowPattern, options);
    if (!pattern->ok()) {
      throw std::invalid_argument(pattern->error());
    }
  }
  // The pointers lead into m.rows and are good only while the matrix lives and its rows are not
  // changed.
  std::vector<const Matrix::Row *> shown;
  for (const Matrix::Row &r : m.rows) {
    // The pattern may match anywhere in the name and ignores case, so "gpio" finds "GPIO port
    // ...". Anchors are needed to match the whole name.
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
  // With number 3 and two distinct values, value 1 gives "[3b]"; when all boards agree the label
  // is just "[3]".
  std::string label(size_t value) const {
    return values.size() > 1 ? fmt::format("[{}{}]", number, static_cast<char>('a' + value))
                             : fmt::format("[{}]", number);
  }
};

Detail detailOf(const Matrix::Row &r, size_t number) {
  Detail d{number, {}, {}};
  for (const std::string &c : r.cells) {
    // For a new value the position found is the size of the list, which is the index it gets when
    // added below. Cells X, Y, X give the values X, Y and the indexes 0, 1, 0. The index must be
    // taken before push_back, which can make the iterator invalid.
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
    // i > first puts at least one column in each run, even one too wide for the line. If the limit
    // were 40, names of 20 and two columns of 10 would need 20 + 12 + 12 = 44, so the second
    // column would start a new run.
    if (!wide && i > first && used + 2 + widths[i] > kTextWidth) {
      runs.push_back({first, i});
      first = i;
      used = nameWidth;
    }
    used += 2 + widths[i];
  }
  // Closes the last run. Without any columns this gives the single run 0 to 0, so the row names
  // are still printed.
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
  // onlyDiffering is turned off on purpose: a row whose known cells agree is not a difference, yet
  // it is just what has to be reported as not compared. The name pattern still applies.
  for (const Matrix::Row *r : shownRows(m, MatrixView{false, view.rowPattern})) {
    if (!r->comparable()) {
      out.push_back(r);
    }
  }
  return out;
}

std::string matrixText(const Matrix &m, const MatrixView &view, const RunInfo &run) {
  const std::vector<const Matrix::Row *> rows = shownRows(m, view);
  // One long cell gives the whole row a detail section, though its short cells are still shown in
  // the table as they are.
  auto fits = [](const Matrix::Row &r) {
    return std::all_of(r.cells.begin(), r.cells.end(),
                       [](const std::string &c) { return c.size() <= kMatrixCellWidth; });
  };
  size_t nameWidth = 4;
  std::vector<size_t> widths;
  for (const std::string &c : m.columns) {
    widths.push_back(c.size());
  }
  std::vector<const Matrix::Row *> detailed;
  std::map<const Matrix::Row *, Detail> details;
  for (const Matrix::Row *r : rows) {
    nameWidth = std::max(nameWidth, r->name.size());
    if (!fits(*r)) {
      detailed.push_back(r);
      // The row has already been added to the list, so the numbers start at 1.
      details[r] = detailOf(*r, detailed.size());
    }
  }
  auto shown = [&](const Matrix::Row *r, size_t i) {
    auto d = details.find(r);
    return d != details.end() && r->cells[i].size() > kMatrixCellWidth ? d->second.label(d->second.valueOf[i])
                                                                       : r->cells[i];
  };
  for (const Matrix::Row *r : rows) {
    for (size_t i = 0; i < r->cells.size(); ++i) {
      // Measured on what the table prints, so a long value widens its column only by its label.
      // All widths must be final before the columns are split into runs.
      widths[i] = std::max(widths[i], shown(r, i).size());
    }
  }
  std::string out =
      boardsLine(fmt::format("peisim {}:", run.command == "all" ? "--all" : run.command), m.columns, view.wide);
  out += runText(run) + "\n";
  const auto runs = columnRuns(nameWidth, widths, view.wide);
  for (size_t n = 0; n < runs.size(); ++n) {
    const auto [first, last] = runs[n];
    if (n > 0) {
      out += "\n";
    }
    // An empty name padded to nameWidth, so that the titles stand above their cells.
    std::string titles = fmt::format("{:<{}}", "", nameWidth);
    for (size_t i = first; i < last; ++i) {
      titles += fmt::format("  {:<{}}", m.columns[i], widths[i]);
    }
    out += withoutTrailingSpaces(titles) + "\n";
    // Every run repeats all rows with their names, so each part of a split table can be read
    // alone.
    for (const Matrix::Row *r : rows) {
      std::string line = fmt::format("{:<{}}", r->name, nameWidth);
      for (size_t i = first; i < last; ++i) {
        line += fmt::format("  {:<{}}", shown(r, i), widths[i]);
      }
      out += withoutTrailingSpaces(line) + "\n";
    }
  }
  if (view.onlyDiffering && rows.empty()) {
    out += "no differences\n";
  }
  // What diff could not compare is said, so that "no differences" is never more than it knows.
  if (const auto unknown = uncomparedRows(m, view); view.onlyDiffering && !unknown.empty()) {
    // Given by name, because rows whose known cells agree do not appear in the table above.
    std::vector<std::string> names;
    for (const Matrix::Row *r : unknown) {
      names.push_back(r->name);
    }
    const std::string line =
        fmt::format("{} row{} not comparable: {}", names.size(), names.size() == 1 ? "" : "s", fmt::join(names, ", "));
    for (const std::string &piece : view.wide ? std::vector<std::string>{line} : wordWrapped(line, kTextWidth)) {
      out += piece + "\n";
    }
  }
  if (!detailed.empty()) {
    std::string title = fmt::format("Values longer than {} characters, whole", kMatrixCellWidth);
    out += fmt::format("\n{}\n{}\n", title, std::string(title.size(), '-'));
  }
  // The same order and numbers as the labels in the table; rows left out by the view have no
  // section.
  for (const Matrix::Row *r : detailed) {
    const Detail &d = details[r];
    out += fmt::format("[{}] {}\n", d.number, r->name);
    // Boards with the same value share it.
    for (size_t v = 0; v < d.values.size(); ++v) {
      std::vector<std::string> boards;
      for (size_t i = 0; i < r->cells.size(); ++i) {
        if (d.valueOf[i] == v) {
          boards.push_back(m.columns[i]);
        }
      }
      // With a single value all boards share it, so the letter is not needed and the number in the
      // title line is enough.
      const std::string head =
          fmt::format("{}{}:", d.values.size() > 1 ? d.label(v) + " " : "", fmt::join(boards, ", "));
      // Two less than the text width, to make room for the indent of two spaces.
      for (const std::string &line : view.wide ? std::vector<std::string>{head} : wordWrapped(head, kTextWidth - 2)) {
        out += fmt::format("  {}\n", line);
      }
      // Values are broken at 96 characters even in a wide view, which affects only the table and
      // the lines of names.
      for (const std::string &line : wrapped(d.values[v], 96)) {
        out += fmt::format("    {}\n", line);
      }
    }
  }
  return out;
}

std::string matrixJsonText(const Matrix &m, const MatrixView &view, const RunInfo &run) {
  // A board named twice is one key, the later cell's value at the first's place.
  std::vector<size_t> shownCell(m.columns.size());
  std::vector<bool> firstOfName(m.columns.size());
  for (size_t i = 0; i < m.columns.size(); ++i) {
    size_t first = std::find(m.columns.begin(), m.columns.end(), m.columns[i]) - m.columns.begin();
    firstOfName[i] = first == i;
    // Later columns of the same name overwrite the entry of the first. Columns A, B, A set
    // shownCell[0] to 2, so the key A comes first but holds the cell of the third column. Entries
    // of repeated columns are not read.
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
    // Closes the values object, then the row's own object.
    w.end();
    w.end();
  }
  w.end();
  // The key is there only when differing rows were asked for, and then even if the list is empty.
  if (view.onlyDiffering) {
    w.key("notComparable").beginArray();
    for (const Matrix::Row *r : uncomparedRows(m, view)) {
      w.value(r->name);
    }
    w.end();
  }
  w.end();
  // Consumes the writer, which must not be used after this.
  return std::move(w).printed();
}

// Parses the printed text instead of building the tree a second time, so the two forms cannot
// drift apart.
Json matrixJson(const Matrix &m, const MatrixView &view, const RunInfo &run) {
  return Json::parse(matrixJsonText(m, view, run));
}

}  // namespace peisim

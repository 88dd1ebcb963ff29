// The reports peisim prints: one board (text or JSON), every board as a matrix, the difference of
// two boards, the findings of check, and decoded HOB files.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tools/peisim/reports/Describe.h"
#include "tools/peisim/targets/Simulation.h"

namespace peisim {

using Json = nlohmann::ordered_json;
inline constexpr const char *kSchema = "peisim/4";

class CodeMap;
class JsonWriter;

// How a report was made: the command, its boards, where they booted and every option that shaped
// the run, so that the report can be made again.
struct RunInfo {
  std::string command = "boot";  // boot, all, diff, check, decode
  std::vector<std::string> boards;
  std::string target = "host";
  std::string hardware = "default";
  // diff: each board's target and hardware, when the two boards are booted on different targets.
  std::vector<std::pair<std::string, std::string>> targets;
  std::string moduleDir;
  std::string volume;              // the --fv file; empty for the built-in volume
  std::vector<std::string> words;  // the command, its boards, target and hardware, as on the command line
  struct Option {
    std::string flag;  // as on the command line, "--sata-byte"
    std::string key;   // in the JSON, "sataByte"; empty: not in the JSON
    Json value;
    std::vector<std::string> words;  // on a command line that makes the run again; none for the default
  };
  std::vector<Option> options;
};
// {command, board or boards, target, hardware, moduleDir, volume, options}; one board's report has
// "board", the others "boards".
Json runJson(const RunInfo &run, bool oneBoard);
// "Run: ..." and "Options: ..." lines: the Options line holds the words that make the run again.
std::string runText(const RunInfo &run);

// Which accesses of --trace to show: each kind of condition given narrows the trace; several values
// of one kind widen it.
struct TraceFilter {
  std::vector<host::AccessKind> kinds;
  struct Range {
    uint32_t first, last;  // inclusive
  };
  std::vector<Range> ranges;         // processor events have no address and never match one
  std::vector<std::string> modules;  // a module or a hook, any case
  std::vector<std::string> given;    // the expressions as written
  bool matches(const host::Access &access, const AccessOrigin &origin) const;
  bool empty() const { return kinds.empty() && ranges.empty() && modules.empty(); }
};
// "kind=io,mmio", "address=0xFED1E330-0xFED1E33B" (or one address), "module=LateHook"; nothing and
// the reason for an expression of another form.
std::optional<TraceFilter> parseTraceFilter(const std::vector<std::string> &expressions, std::string *error);

struct ReportOptions {
  bool trace = false;
  TraceFilter filter;
  RunInfo run;
};

// The JSON report of one boot, printed (as jsonText prints) straight from the boot; bootJson is the
// same report read back as a document.
std::string bootJsonText(const BootResult &r, const ReportOptions &o);
Json bootJson(const BootResult &r, const ReportOptions &o);
std::string bootText(const BootResult &r, const ReportOptions &o);

// A HOB read through the validating reader, each block decoded through the code map.
Json hobJson(const DecodedHob &d, const CodeMap &map);
std::string hobText(const DecodedHob &d, const std::string &indent, const CodeMap &map);

// The blocks GetData gives the consumer (--block NAME: only that one; every one when empty).
void writeBlocks(JsonWriter &w, const BootResult &r, const CodeMap &map);
Json blockJson(const BootResult &r, const std::string &name);
std::string blocksText(const BootResult &r, const std::string &only);
std::string blocksText(const BootResult &r, const std::string &only, const CodeMap &map);

// Boards as columns; PCD tokens, block fields, table records and HOB contents as rows, each cell
// holding the whole value. A value the target cannot know (the hook accesses of an untraced
// bare-metal boot) shows as kUnknownCell.
inline constexpr const char *kUnknownCell = "?";
struct Matrix {
  std::vector<std::string> columns;
  struct Row {
    std::string name;
    std::vector<std::string> cells;
    // What diff compares, where it differs from the cell: a HOB value with each board's own module
    // written as "own module", so an address at the same offset in each board's own module is the same.
    std::vector<std::string> compared;
    bool differs() const;
    bool comparable() const;  // no cell is kUnknownCell
  };
  std::vector<Row> rows;
};
// The link tables of a selector case other than the booted one, from a boot of each column with
// those selectors (nothing for a board without a LinkConfigBlock): the tables are data, so a diff
// compares every case GetLinkTables answers, each row named with its case.
struct SelectorCase {
  uint8_t selectA = 0, selectB = 0;
  std::vector<std::optional<host::LinkUse>> links;  // one per column
};
// The four cases by (SelectA != 0, SelectB != 0), each selector 0 or 1 (the operations test each
// for zero only), but the one the consumer settings boot.
std::vector<std::pair<uint8_t, uint8_t>> otherSelectorCases(const host::ConsumerSettings &booted);
// With hookAccessRows (--trace), each access a hook made is a row of its own, so a diff compares
// the accesses themselves and not only how many there were.
Matrix matrixOf(const std::vector<BootResult> &boots, bool hookAccessRows = false,
                const std::vector<SelectorCase> &cases = {});
// Only the rows whose name matches the pattern (a regular expression, any case; empty: every row)
// and, for a diff, that differ.
struct MatrixView {
  bool onlyDiffering = false;
  std::string rowPattern;
  bool wide = false;  // the text's board columns in one table, however wide
};
// Why the pattern is no regular expression RE2 reads, or nothing when it is one.
std::optional<std::string> rowPatternError(const std::string &pattern);
// The rows shown; a pattern RE2 cannot read throws std::invalid_argument with its reason.
std::vector<const Matrix::Row *> shownRows(const Matrix &m, const MatrixView &view);
// The rows of the pattern that a diff could not compare, as a cell of one board is unknown.
std::vector<const Matrix::Row *> uncomparedRows(const Matrix &m, const MatrixView &view);
// How many rows of the pattern a diff compared: those whose every cell is known.
size_t comparedRowCount(const Matrix &m, const MatrixView &view);
// Cells longer than kMatrixCellWidth move, with their row, to a section after the table, whole.
inline constexpr size_t kMatrixCellWidth = 20;
// The columns the text reports fit in without --wide.
inline constexpr size_t kTextWidth = 120;
// The text in lines of at most width characters, broken at spaces where there are some.
std::vector<std::string> wordWrapped(const std::string &text, size_t width);
// "HEAD A, B, C" and a newline; unless wide, broken after a comma (the rest indented) where a line
// would pass kTextWidth.
std::string boardsLine(const std::string &head, const std::vector<std::string> &boards, bool wide);
std::string matrixText(const Matrix &m, const MatrixView &view, const RunInfo &run);
// The matrix as JSON, printed straight; matrixJson is the same read back as a document.
std::string matrixJsonText(const Matrix &m, const MatrixView &view, const RunInfo &run);
Json matrixJson(const Matrix &m, const MatrixView &view, const RunInfo &run);

// The printed form, indented, with a newline; a byte of a string that is not UTF-8 appears as \xHH.
std::string jsonText(const Json &j);

// The boards peisim knows: name, board type, model and module families.
std::string boardListText();
Json boardListJson();

}  // namespace peisim

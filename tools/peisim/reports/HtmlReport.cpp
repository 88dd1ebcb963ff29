/*
 * Builds HTML pages for a boot, a matrix of boards or a list of findings, with style, script and
 * drawings inline so that a page needs no other file. Each page function joins strings made by the
 * section builders and hands them to page, which wraps them in a document; only writePage touches
 * the disk. section and page escape the headings and titles they get but insert content and body
 * as they stand, so the builders must escape names and messages first.
 */
#include "tools/peisim/reports/HtmlReport.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

#include "boards/chipset/Sideband.h"
#include "host/SidebandSteps.h"
#include "host/Text.h"
#include "pei/ImageLoader.h"
#include "tools/peisim/volume/VolumeReport.h"

namespace peisim {
namespace {

// Must be applied just once to a text: a second pass would turn "&lt;" into "&amp;lt;". Double
// quotes are replaced because results also go into attributes, and single quotes are not, so those
// attributes must be written with double quotes. Bytes of UTF-8 characters pass through unchanged.
std::string escaped(const std::string &text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The k- classes fill SVG shapes and the b- classes colour the legend's HTML, so a kind's colour
// must be changed in both. The text goes to fmt as an argument, never as a format, which is why
// its braces need no doubling.
constexpr const char *kStyle = R"(
body{font:14px/1.4 system-ui,sans-serif;margin:24px;color:#1d232a}
h1{font-size:20px}h2{font-size:16px;margin-top:28px}
pre{font:12px/1.3 monospace;background:#f5f6f8;padding:8px;overflow-x:auto}
table{border-collapse:collapse;font:12px monospace}td,th{border:1px solid #ccd;padding:2px 6px;text-align:left}
th{background:#eef0f4}td.differs{background:#ffd9a8;font-weight:bold}td.unknown{background:#e4e4e4;color:#666}
tr.not-comparable th{color:#a00}summary{cursor:pointer;font-weight:600;margin:6px 0}
.legend span{display:inline-block;padding:1px 8px;margin-right:6px;font:12px monospace}
.k-header{fill:#8da0cb}.k-code{fill:#e78ac3}.k-data{fill:#a6d854}.k-relocations{fill:#ffd92f}
.k-names{fill:#66c2a5}.k-padding{fill:#d9d9d9}.k-free{fill:#ffffff;stroke:#999}
.b-header{background:#8da0cb}.b-code{background:#e78ac3}.b-data{background:#a6d854}
.b-relocations{background:#ffd92f}.b-names{background:#66c2a5}.b-padding{background:#d9d9d9}
svg text{font:11px monospace}
)";

// A few lines of script: the page says it was read whole, which the browser test looks for.
constexpr const char *kScript = "document.body.dataset.ready = String(document.querySelectorAll('section').length);";

// The script comes after the body so that the sections it counts already exist when it runs. Style
// and script go in unescaped, because HTML does not decode entities inside those elements.
std::string page(const std::string &title, const std::string &body) {
  return fmt::format(
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>{}</title><style>{}</style></head>\n"
      "<body>\n<h1>{}</h1>\n{}<script>{}</script>\n</body></html>\n",
      escaped(title), kStyle, escaped(title), body, kScript);
}

std::string section(const std::string &id, const std::string &heading, const std::string &content) {
  return fmt::format("<section id=\"{}\"><h2>{}</h2>\n{}</section>\n", id, escaped(heading), content);
}

std::string preformatted(const std::string &text) {
  return "<pre>" + escaped(text) + "</pre>\n";
}

std::string hex(uint64_t value) {
  return fmt::format("{:#x}", value);
}

std::string statusName(EFI_STATUS status) {
  return host::statusName(status);
}

// These words complete the class names in kStyle and must match the segment kinds flashLayout
// produces; a kind missing from the style would be drawn in the default colour.
const char *const kFlashKinds[] = {"header", "code", "data", "relocations", "names", "padding"};

std::string legend() {
  std::string out = "<p class=\"legend\">";
  for (const char *kind : kFlashKinds) {
    out += fmt::format("<span class=\"b-{}\">{}</span>", kind, kind);
  }
  return out + "</p>\n";
}

// One bar per file, its length by its bytes, split by where they go; then the volume used and free.
std::string flashSection(const FlashLayout &v) {
  // An unreadable volume costs only this section; the rest of the page is still built.
  if (!v.ok) {
    return section("flash", "Flash layout", preformatted("the volume cannot be read: " + v.error));
  }
  // Starting at 1 keeps the scale's division valid for a volume without files.
  uint32_t largest = 1;
  for (const FlashFile &f : v.files) {
    largest = std::max(largest, f.size);
  }
  constexpr int kLabel = 250, kBar = 700, kRow = 18;
  // The largest file fills the whole bar and the others are drawn in proportion: with a largest
  // file of 70000 bytes a pixel is 100 bytes, so a file of 20000 bytes is 200 pixels long.
  const double scale = static_cast<double>(kBar) / largest;
  // The two extra rows are an empty one and the volume's own. Three files give a height of 100,
  // with the volume's bar from 72 to 86.
  const int height = static_cast<int>(v.files.size() + 2) * kRow + 10;
  std::string svg = fmt::format("<svg width=\"{}\" height=\"{}\" role=\"img\">\n", kLabel + kBar + 120, height);
  int y = 0;
  for (const FlashFile &f : v.files) {
    svg += fmt::format("<g class=\"fv-file\" data-file=\"{}\"><text x=\"0\" y=\"{}\">{}</text>", escaped(f.name),
                       y + 12, escaped(f.name));
    double x = kLabel;
    // Each segment starts where the one before it ended, so x finishes at the end of the bar,
    // where the size label goes.
    for (const FlashSegment &s : f.segments) {
      const double w = s.bytes * scale;
      svg += fmt::format(
          "<rect class=\"k-{}\" x=\"{:.1f}\" y=\"{}\" width=\"{:.1f}\" height=\"14\"><title>{}: {} {} "
          "bytes</title></rect>",
          s.kind, x, y, w, escaped(f.name), s.kind, s.bytes);
      x += w;
    }
    svg += fmt::format("<text x=\"{:.1f}\" y=\"{}\">{} B at {}</text></g>\n", x + 6, y + 12, f.size, hex(f.offset));
    y += kRow;
  }
  // freeSpace is a number of bytes here, not the offset at which the free space starts.
  const uint32_t used = v.length - v.freeSpace;
  // The volume's bar has a scale of its own, so its length cannot be compared with the files'
  // bars. For 1000000 bytes with 250000 free, the used part is 525 pixels wide and the free part
  // starts at x 775.
  const double whole = static_cast<double>(kBar) / std::max<uint32_t>(v.length, 1);
  svg += fmt::format(
      "<g class=\"fv-volume\"><text x=\"0\" y=\"{}\">volume ({} bytes)</text><rect class=\"k-data\" x=\"{}\" y=\"{}\" "
      "width=\"{:.1f}\" height=\"14\"><title>used: {} bytes</title></rect><rect class=\"k-free\" data-free=\"{}\" "
      "x=\"{:.1f}\" y=\"{}\" width=\"{:.1f}\" height=\"14\"><title>free: {} bytes</title></rect><text x=\"{}\" "
      "y=\"{}\">{} B free</text></g>\n",
      y + kRow + 12, v.length, kLabel, y + kRow, used * whole, used, v.freeSpace, kLabel + used * whole, y + kRow,
      v.freeSpace * whole, v.freeSpace, kLabel + kBar + 6, y + kRow + 12, v.freeSpace);
  return section("flash",
                 fmt::format("Flash layout: {} files, {} of {} bytes free", v.files.size(), v.freeSpace, v.length),
                 legend() + svg + "</svg>\n");
}

// The modules in the order they ran (those never dispatched after them), the heap's move where it
// came, and End-of-PEI.
std::string dispatchSection(const BootResult &r) {
  std::vector<const host::DispatchRecord *> order;
  for (const host::DispatchRecord &d : r.modules) {
    order.push_back(&d);
  }
  // An order of 0 means the module never ran, so it is sorted as the largest number: orders 2, 0,
  // 1 come out as 1, 2, 0. The stable sort keeps modules that never ran in the order they were
  // recorded.
  std::stable_sort(order.begin(), order.end(), [](const auto *a, const auto *b) {
    return (a->order == 0 ? UINT32_MAX : a->order) < (b->order == 0 ? UINT32_MAX : b->order);
  });
  std::string rows;
  int step = 0;
  for (const host::DispatchRecord *d : order) {
    const std::string state = !d->dispatched ? "not dispatched" : statusName(d->status);
    // Only dispatched modules advance the step number; the others show 0.
    rows +=
        fmt::format("<tr class=\"dispatch{}\" data-module=\"{}\"><td>{}</td><td>{}</td><td>{}</td><td>{}</td></tr>\n",
                    d->dispatched ? "" : " not-dispatched", escaped(d->name), d->dispatched ? ++step : 0,
                    escaped(d->name), escaped(state), escaped(d->error));
    // The move is tied to a module by name, so its row appears only if that module is in the list.
    if (r.heapMove && r.heapMove->afterModule == d->name) {
      rows += fmt::format("<tr class=\"migration\"><td></td><td colspan=\"3\">heap moved {} &rarr; {}</td></tr>\n",
                          hex(r.heapMove->from), hex(r.heapMove->to));
    }
  }
  rows += fmt::format("<tr class=\"end-of-pei\"><td></td><td>End-of-PEI</td><td>{}</td><td></td></tr>\n",
                      r.endOfPei ? statusName(*r.endOfPei) : "not run");
  return section("dispatch", "Dispatch order",
                 "<table><tr><th>#</th><th>module</th><th>status</th><th>error</th></tr>\n" + rows + "</table>\n");
}

// Each image's range, and the heap before and after a move, on one address line.
std::string memorySection(const BootResult &r) {
  struct Range {
    std::string name, kind;
    uint64_t start, end;
  };
  std::vector<Range> ranges;
  for (const BootResult::Image &i : r.images) {
    ranges.push_back({i.module, "image", i.base, i.end});
  }
  // Only the two start addresses come from the recorded move; both rows are given the length
  // kMigrationMinimum. End addresses are exclusive, so end minus start is the byte count.
  if (r.heapMove) {
    ranges.push_back({"heap before the move", "heap", r.heapMove->from, r.heapMove->from + kMigrationMinimum});
    ranges.push_back({"heap after the move", "heap", r.heapMove->to, r.heapMove->to + kMigrationMinimum});
  }
  std::string rows;
  for (const Range &g : ranges) {
    rows += fmt::format("<tr class=\"range {}\"><td>{}</td><td>{}</td><td>{}</td><td>{}</td></tr>\n", g.kind,
                        escaped(g.name), hex(g.start), hex(g.end), g.end - g.start);
  }
  return section("memory", fmt::format("Memory map ({})", r.target),
                 "<table><tr><th>what</th><th>start</th><th>end</th><th>bytes</th></tr>\n" + rows + "</table>\n");
}

// LateHook's sideband entries: how many polls each took, and how it ended.
std::string sidebandSection(const BootResult &r) {
  const host::HookRun &h = r.consumer.lateHook;
  // Untraced accesses are reported as such, because an empty chart would read as a hook that made
  // no sideband access.
  if (!r.hookAccessesKnown) {
    return section("sideband", "LateHook sideband entries", "<p>not known: the hook's accesses were not traced</p>\n");
  }
  const std::vector<host::SidebandStep> steps = host::sidebandSteps(h.accesses, h.rootComplexBase, SidebandPollLimit);
  // Starting at 1 avoids a division by zero when no step polled.
  uint64_t most = 1;
  for (const host::SidebandStep &s : steps) {
    most = std::max<uint64_t>(most, s.polls);
  }
  constexpr int kRow = 16, kBar = 500;
  std::string svg = fmt::format("<svg width=\"{}\" height=\"{}\" role=\"img\">\n", kBar + 420,
                                std::max<size_t>(steps.size(), 1) * kRow);
  int y = 0;
  for (const host::SidebandStep &s : steps) {
    // The longest wait fills the bar: 20 polls against a most of 100 give 100 pixels. An entry
    // that never polled still gets one pixel, so that it can be seen.
    const double w = std::max(1.0, static_cast<double>(s.polls) * kBar / most);
    // A step that never started has no address or direction to show, so it prints "-" and "wait".
    // The colours are borrowed from the flash classes: k-data for a completed step, k-code for any
    // other result.
    svg += fmt::format(
        "<g class=\"sideband-entry\" data-result=\"{}\"><text x=\"0\" y=\"{}\">{} {}</text><rect "
        "class=\"k-{}\" x=\"170\" y=\"{}\" width=\"{:.1f}\" height=\"12\"></rect><text x=\"{:.1f}\" "
        "y=\"{}\">{} polls, {}</text></g>\n",
        host::sidebandResultName(s.result), y + 11, s.started ? fmt::format("{:#010x}", s.address) : "-",
        s.started ? (s.opcode == 0 ? "read" : "write") : "wait",
        s.result == host::SidebandStep::Result::Completed ? "data" : "code", y, w, 176 + w, y + 11, s.polls,
        host::sidebandResultName(s.result));
    y += kRow;
  }
  return section("sideband", fmt::format("LateHook sideband entries ({}, {})", steps.size(), statusName(h.status)),
                 svg + "</svg>\n");
}

std::string textSection(const std::string &text) {
  return section("text", "The text report",
                 "<details open><summary>as peisim prints it</summary>" + preformatted(text) + "</details>\n");
}

}  // namespace

std::string bootPage(const BootResult &r, const ReportOptions &o, const FlashLayout &volume) {
  const std::string body =
      flashSection(volume) + dispatchSection(r) + memorySection(r) + sidebandSection(r) + textSection(bootText(r, o));
  return page(fmt::format("peisim: {} (board type {:#04x}) on {}", r.board.name, r.board.id, r.target), body);
}

namespace {

// Which cells of a differing row to mark: those that differ from a value most cells share, or
// every cell when no value is shared by more cells than any other. Cells compare as diff compares
// them (Matrix::Row::compared); a cell the target could not know is never marked.
std::vector<bool> markedCells(const Matrix::Row &row) {
  // An empty compared means the cells' own text is what counts. Otherwise it runs parallel to
  // cells, and the same index is used in both below.
  const std::vector<std::string> &values = row.compared.empty() ? row.cells : row.compared;
  std::vector<bool> marked(values.size(), false);
  if (!row.differs()) {
    return marked;
  }
  // Unknown cells are left out of the count, so they can neither become the common value nor break
  // a tie.
  std::map<std::string, size_t> seen;
  for (size_t i = 0; i < values.size(); ++i) {
    if (row.cells[i] != kUnknownCell) {
      ++seen[values[i]];
    }
  }
  size_t most = 0, holders = 0;
  std::string common;
  for (const auto &[value, n] : seen) {
    // holders is worked out before most changes, as it needs the old maximum. Counts A 2, B 1, C 2
    // end with two holders, so there is no common value and every known cell is marked; A 3, B 1
    // marks only B.
    holders = n > most ? 1 : n == most ? holders + 1 : holders;
    if (n > most) {
      most = n;
      common = value;
    }
  }
  const bool shared = holders == 1 && most > 1;
  for (size_t i = 0; i < values.size(); ++i) {
    marked[i] = row.cells[i] != kUnknownCell && (!shared || values[i] != common);
  }
  return marked;
}

// The first word of a row's name: the rows of one block or table come together.
std::string groupOf(const std::string &row) {
  // A name without a space is its own group, since find then gives npos.
  return row.substr(0, row.find(' '));
}

std::string matrixRow(const Matrix::Row &row) {
  const bool comparable = row.comparable();
  const std::vector<bool> marked = markedCells(row);
  std::string out = fmt::format("<tr class=\"{}{}\"><th>{}{}</th>", row.differs() ? "row-differs" : "row-same",
                                comparable ? "" : " not-comparable", escaped(row.name),
                                comparable ? "" : " <small>(not comparable)</small>");
  for (size_t i = 0; i < row.cells.size(); ++i) {
    const std::string &c = row.cells[i];
    // The unknown style takes precedence over the mark for a difference.
    const char *mark = c == kUnknownCell ? " class=\"unknown\"" : marked[i] ? " class=\"differs\"" : "";
    out += fmt::format("<td{}>{}</td>", mark, escaped(c));
  }
  return out + "</tr>\n";
}

std::string matrixTable(const Matrix &m, const std::vector<const Matrix::Row *> &rows) {
  // Each group below is a table of its own, so this heading row is built once and repeated in all
  // of them.
  std::string head = "<tr><th>row</th>";
  for (const std::string &c : m.columns) {
    head += fmt::format("<th class=\"board\" data-board=\"{}\">{}</th>", escaped(c), escaped(c));
  }
  head += "</tr>\n";
  std::string out;
  // Groups are runs of neighbouring rows, so a first word that returns later opens a second group.
  // The row at i always matches its own group, so end moves past i and the loop advances.
  for (size_t i = 0; i < rows.size();) {
    const std::string group = groupOf(rows[i]->name);
    size_t end = i, differing = 0, unknown = 0;
    std::string body;
    for (; end < rows.size() && groupOf(rows[end]->name) == group; ++end) {
      differing += rows[end]->differs() ? 1 : 0;
      unknown += rows[end]->comparable() ? 0 : 1;
      body += matrixRow(*rows[end]);
    }
    // A group opens where there is something to see: a difference, or a row that was not compared.
    out += fmt::format(
        "<details class=\"group\"{}><summary>{}: {} rows, {} differ{}</summary><table>{}{}</table>"
        "</details>\n",
        differing + unknown > 0 ? " open" : "", escaped(group), end - i, differing,
        unknown > 0 ? fmt::format(", {} not comparable", unknown) : "", head, body);
    i = end;
  }
  return out;
}

}  // namespace

std::string matrixPage(const Matrix &m, const MatrixView &view, const RunInfo &run, const FlashLayout &volume) {
  std::vector<const Matrix::Row *> rows;
  for (const Matrix::Row &r : m.rows) {
    rows.push_back(&r);  // a diff's page shows the agreeing rows too, the differing ones marked
  }
  std::string where;
  for (const auto &[target, hardware] : run.targets) {
    where += fmt::format("<li class=\"target\">{} (hardware {})</li>", escaped(target), escaped(hardware));
  }
  // Counted with a default view instead of the caller's, so the heading does not vary with the
  // view; the caller's view shapes only the text section.
  const size_t uncompared = uncomparedRows(m, MatrixView{}).size();
  const std::string heading =
      fmt::format("{} boards, {} rows, {} not comparable", m.columns.size(), m.rows.size(), uncompared);
  const std::string body = (where.empty() ? "" : "<ul class=\"targets\">" + where + "</ul>\n") +
                           section("matrix", heading, matrixTable(m, rows)) + flashSection(volume) +
                           textSection(matrixText(m, view, run));
  return page(fmt::format("peisim {}: {}", run.command, fmt::join(m.columns, ", ")), body);
}

std::string checkPage(const std::vector<Finding> &findings, const RunInfo &run, const FlashLayout &volume) {
  std::string rows;
  // With no findings the table keeps its heading row and the section says "0 findings".
  for (const Finding &f : findings) {
    rows += fmt::format("<tr class=\"finding\" data-kind=\"{}\"><td>{}</td><td>{}</td><td>{}</td><td>{}</td></tr>\n",
                        escaped(f.kind), escaped(f.board.empty() ? "-" : f.board), escaped(f.module), escaped(f.kind),
                        escaped(f.message));
  }
  const std::string table =
      "<table><tr><th>board</th><th>module</th><th>kind</th><th>what is wrong</th></tr>\n" + rows + "</table>\n";
  const std::string body = section("findings", fmt::format("{} findings", findings.size()), table) +
                           flashSection(volume) + textSection(checkText(findings, run, false));
  return page(fmt::format("peisim check: {}", fmt::join(run.boards, ", ")), body);
}

// Returns an empty string on success and otherwise the message to show. The page is written beside
// its destination and renamed into place, so a failed write leaves an earlier page as it was.
// Keeping the part file in the same directory also keeps the rename within one file system.
std::string writePage(const std::string &path, const std::string &page) {
  const std::string part = path + ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out << page;
    // Closing flushes the last bytes, so an error such as a full disk may show only now, and the
    // destructor would not report it. A failed open or write also leaves the stream in a failed
    // state, so the one test below covers all three.
    out.close();
    if (!out) {
      std::remove(part.c_str());
      return fmt::format("cannot write {}", path);
    }
  }
  std::error_code e;
  // The overload taking an error code reports failure without throwing, so the part file can be
  // removed and the reason returned.
  std::filesystem::rename(part, path, e);
  if (e) {
    std::remove(part.c_str());
    return fmt::format("cannot write {}: {}", path, e.message());
  }
  return "";
}

}  // namespace peisim

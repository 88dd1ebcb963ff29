// The shell tool's report read back from the serial console, and compared field by field: each of
// its lines is read against the line the same report code writes for the HOBs the boot published
// at End-of-PEI, which gives every value its field; the values are then compared with those HOBs'
// and with the host boot's.
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "tools/peisim/reports/Blocks.h"
#include "tools/peisim/targets/ShellTool.h"

namespace peisim {
namespace {

using Field = ShellReading::Field;
using sku_report::ValueKind;

// Where literal text matches the line from at (a run of spaces in it matches any run of one or more:
// a value's padding depends on its width): the position after it.
std::optional<size_t> literalEnd(const std::string &line, size_t at, const std::string &literal) {
  for (size_t i = 0; i < literal.size();) {
    if (literal[i] == ' ') {
      while (i < literal.size() && literal[i] == ' ') {
        ++i;
      }
      if (at >= line.size() || line[at] != ' ') {
        return std::nullopt;
      }
      while (at < line.size() && line[at] == ' ') {
        ++at;
      }
    } else if (at < line.size() && line[at] == literal[i]) {
      ++at;
      ++i;
    } else {
      return std::nullopt;
    }
  }
  return at;
}

// The line's values, read against the form of a report line: each value runs to where the literal
// after it matches, the last to the end of the line. None when the line has another form.
std::optional<std::vector<std::string>> valuesOf(const std::string &line, const ReportLine &form) {
  std::vector<std::string> values;
  size_t at = 0;
  for (size_t k = 0; k < form.pieces.size(); ++k) {
    const ReportLine::Piece &p = form.pieces[k];
    if (!p.isValue) {
      std::optional<size_t> next = literalEnd(line, at, p.text);
      if (!next) {
        return std::nullopt;
      }
      at = *next;
      continue;
    }
    size_t end = line.size();
    if (k + 1 < form.pieces.size()) {
      end = at;
      while (end <= line.size() && !literalEnd(line, end, form.pieces[k + 1].text)) {
        ++end;
      }
      if (end > line.size()) {
        return std::nullopt;
      }
    }
    values.push_back(line.substr(at, end - at));
    at = end;
  }
  return at == line.size() ? std::optional(values) : std::nullopt;
}

std::string where(const Field &f) {
  return f.entry < 0 ? f.hob : fmt::format("{} entry {} ({})", f.hob, f.entry, f.block.empty() ? "?" : f.block);
}
std::string where(const ReportLine &l) {
  return where(Field{l.hob, l.entry, l.block, "", "", "", 0});
}

std::string keyOf(const Field &f) {
  return fmt::format("{}\x1f{}\x1f{}", f.hob, f.entry, f.name);
}

// An address value as this boot's modules name it ("QuillhavenChipsetHooks+0x53b", "null").
std::string placeOf(const std::string &value, const CodeMap &map) {
  if (value == "null") {
    return value;
  }
  char *end = nullptr;
  const unsigned long address = std::strtoul(value.c_str(), &end, 16);
  return end != nullptr && *end == '\0' && value.starts_with("0x") ? map.name(static_cast<uint32_t>(address)) : value;
}

// Every value of the report lines with its field (addresses named through the map).
std::vector<Field> fieldsOf(const std::vector<ReportLine> &lines, const CodeMap &map) {
  std::vector<Field> out;
  for (size_t i = 0; i < lines.size(); ++i) {
    for (const ReportLine::Piece &p : lines[i].pieces) {
      if (p.isValue) {
        const std::string place = p.kind == ValueKind::Address ? placeOf(p.text, map) : "";
        out.push_back({lines[i].hob, lines[i].entry, lines[i].block, p.field, p.text, place, i});
      }
    }
  }
  return out;
}

// A generated SKU GUID: its first three groups as they are, the counter-derived rest by its form.
bool sameGuidForm(const std::string &a, const std::string &b) {
  auto formed = [](const std::string &g) {
    return g.size() == 36 && std::all_of(g.begin() + 19, g.end(), [&](char c) { return std::isxdigit(c) || c == '-'; });
  };
  return formed(a) && formed(b) && a.compare(0, 19, b, 0, 19) == 0 && a[23] == '-' && b[23] == '-';
}

// The tool's fields against another report's, field by field; "published at End-of-PEI" compares
// the printed values, "host" addresses by module and offset and SKU GUIDs by their form.
// Fields on a line the tool printed in another form are not named again (the line's own message
// says it): unread holds their keys; nor are those of a report the tool did not finish (whole).
void compareFields(const std::vector<Field> &tool, const std::vector<Field> &other, const std::string &otherName,
                   bool byPlace, const std::set<std::string> &unread, bool whole, std::vector<std::string> &out) {
  std::map<std::string, const Field *> theirs;
  for (const Field &f : other) {
    theirs.emplace(keyOf(f), &f);
  }
  for (const Field &f : tool) {
    auto found = theirs.find(keyOf(f));
    if (found == theirs.end()) {
      out.push_back(
          fmt::format("{} {}: the tool printed {}, {} has no such field", where(f), f.name, f.value, otherName));
      continue;
    }
    const Field &o = *found->second;
    theirs.erase(found);
    const bool guid = f.name == "SkuGuid";
    const bool same = !byPlace ? f.value == o.value
                      : guid   ? sameGuidForm(f.value, o.value)
                               : (f.place.empty() ? f.value == o.value : f.place == o.place);
    if (!same) {
      auto shown = [&](const Field &x) { return x.place.empty() ? x.value : fmt::format("{} ({})", x.value, x.place); };
      out.push_back(fmt::format("{} {}: {} {}, after DXE {}", where(f), f.name, otherName, shown(o), shown(f)));
    }
  }
  for (const Field &o : other) {
    if (whole && theirs.count(keyOf(o)) != 0 && unread.count(keyOf(o)) == 0) {
      out.push_back(
          fmt::format("{} {}: {} has {}, the tool printed no such field", where(o), o.name, otherName, o.value));
    }
  }
}

std::vector<std::string> split(const std::string &text) {
  std::vector<std::string> lines;
  size_t from = 0;
  for (size_t at; (at = text.find('\n', from)) != std::string::npos; from = at + 1) {
    lines.push_back(text.substr(from, at - from));
  }
  if (from < text.size()) {
    lines.push_back(text.substr(from));
  }
  return lines;
}

bool isLastLine(const std::string &line) {
  return line.starts_with(std::string(sku_report::Prefix) + "EFI_");
}

// Why the tool's report is not there: the shell never started, or it did not run the tool.
std::string notRun(const std::vector<std::string> &console) {
  const bool shell = std::any_of(console.begin(), console.end(),
                                 [](const std::string &l) { return l.find("Shell> ") != std::string::npos; });
  std::string last;
  for (const std::string &l : console) {
    if (l.find_first_not_of(' ') != std::string::npos && !l.starts_with("pm:")) {
      last = l;
    }
  }
  return fmt::format("{} did not run: {}{}", kShellTool,
                     shell ? "the firmware's shell started but printed no line of the tool's report"
                           : "the firmware's shell never started",
                     last.empty() ? "" : fmt::format(" (the console's last line: '{}')", last));
}

// The tool's lines about the HOBs read against the lines End-of-PEI's HOBs give: every value with
// its field; a line of another form, or lines too many or too few, is a disagreement of its own.
// An unfinished report (not whole) is read as far as it goes.
std::vector<Field> readAgainst(const std::vector<std::string> &body, size_t firstLine,
                               const std::vector<ReportLine> &forms, const CodeMap &map, bool whole,
                               std::set<std::string> &unread, std::vector<std::string> &out) {
  std::vector<Field> fields;
  for (size_t i = 0; i < std::min(body.size(), forms.size()); ++i) {
    std::optional<std::vector<std::string>> values = valuesOf(body[i], forms[i]);
    if (!values) {
      for (const ReportLine::Piece &p : forms[i].pieces) {
        unread.insert(keyOf(Field{forms[i].hob, forms[i].entry, forms[i].block, p.field, "", "", 0}));
      }
      out.push_back(fmt::format("{}: the HOBs published at End-of-PEI give the line '{}', the tool printed '{}'",
                                where(forms[i]), forms[i].text(), body[i]));
      continue;
    }
    size_t v = 0;
    for (const ReportLine::Piece &p : forms[i].pieces) {
      if (p.isValue) {
        const std::string &value = (*values)[v++];
        const std::string place = p.kind == ValueKind::Address ? placeOf(value, map) : "";
        fields.push_back({forms[i].hob, forms[i].entry, forms[i].block, p.field, value, place, firstLine + i});
      }
    }
  }
  if (body.size() > forms.size() || (whole && body.size() != forms.size())) {
    out.push_back(fmt::format("the tool printed {} lines about the HOBs, the HOBs published at End-of-PEI give {}{}",
                              body.size(), forms.size(),
                              body.size() < forms.size() ? fmt::format(", from '{}' on", forms[body.size()].text())
                                                         : fmt::format(", from '{}' on", body[forms.size()])));
  }
  return fields;
}

// The status the tool's last line names and the one the shell saw, against End-of-PEI's HOBs.
void compareStatus(const ShellReading &s, BCP_STATUS expected, std::vector<std::string> &out) {
  const char *name = sku_report::StatusName(expected);
  const std::string want = name != nullptr ? name : fmt::format("EFI_STATUS {:#010x}", expected);
  if (s.status && *s.status != want) {
    out.push_back(
        fmt::format("status: the HOBs published at End-of-PEI give {}, the tool's last line says {}", want, *s.status));
  }
  if (s.returned.empty()) {
    out.push_back(fmt::format("the shell did not say what {} returned", kShellTool));
    return;
  }
  char *end = nullptr;
  const unsigned long got = std::strtoul(s.returned.c_str(), &end, 16);
  if (end == nullptr || *end != '\0' || got != expected) {
    out.push_back(fmt::format("status: {} returned {} to the shell, the HOBs published at End-of-PEI give {} ({:#x})",
                              kShellTool, s.returned, want, expected));
  }
}

// Where the report lies in the console's lines: its first line, one past its last (the console's
// end when it did not finish), and the shell's line with the status.
struct ReportPlace {
  size_t first = 0, end = 0;
  bool found = false, finished = false;
  std::string returned;
};
ReportPlace placeOfReport(const std::vector<std::string> &console) {
  ReportPlace p;
  for (size_t i = 0; i < console.size(); ++i) {
    if (!p.found && console[i].starts_with(sku_report::Prefix) && !isLastLine(console[i])) {
      p = {i, console.size(), true, false, ""};
    } else if (p.found && !p.finished && isLastLine(console[i])) {
      p.end = i + 1;
      p.finished = true;
    } else if (p.finished && console[i].starts_with(kShellReturned)) {
      p.returned = console[i].substr(std::string(kShellReturned).size());
      p.returned.erase(p.returned.find_last_not_of(' ') + 1);
      break;
    }
  }
  return p;
}

}  // namespace

ShellReading readShell(const std::string &console, const BootResult &published, const BootResult &host) {
  ShellReading s;
  const std::vector<std::string> lines = split(qemu::withoutTerminalControls(console));
  const ReportPlace at = placeOfReport(lines);
  if (!at.found) {
    s.disagreements.push_back(notRun(lines));
    return s;
  }
  s.ran = true;
  s.lines.assign(lines.begin() + static_cast<long>(at.first), lines.begin() + static_cast<long>(at.end));
  s.returned = at.returned;
  if (!at.finished) {
    s.disagreements.push_back(fmt::format("{} did not finish its report: no last line ('{}EFI_...') after {} lines",
                                          kShellTool, sku_report::Prefix, s.lines.size()));
  } else {
    s.status = s.lines.back().substr(std::string(sku_report::Prefix).size());
  }
  // An unfinished report ends where the shell took the console back.
  std::vector<std::string> body(s.lines.begin() + 1, s.lines.end() - (at.finished ? 1 : 0));
  if (!at.finished) {
    body.erase(std::find_if(body.begin(), body.end(),
                            [](const std::string &l) { return l.find("Shell> ") != std::string::npos; }),
               body.end());
  }
  if (body.empty()) {
    s.disagreements.push_back(fmt::format("{} printed nothing about the HOBs", kShellTool));
    return s;
  }
  BCP_STATUS expected = BCP_SUCCESS;
  const std::vector<ReportLine> forms = reportLines(published.hobs, &expected);
  const CodeMap map(published.images, published.moduleDir), hostMap(host.images, host.moduleDir);
  std::set<std::string> unread;
  s.fields = readAgainst(body, 1, forms, map, at.finished, unread, s.disagreements);
  if (at.finished) {
    compareStatus(s, expected, s.disagreements);
  }
  compareFields(s.fields, fieldsOf(forms, map), "published at End-of-PEI", false, unread, at.finished, s.disagreements);
  compareFields(s.fields, fieldsOf(reportLines(host.hobs), hostMap), "host", true, unread, at.finished,
                s.disagreements);
  return s;
}

}  // namespace peisim

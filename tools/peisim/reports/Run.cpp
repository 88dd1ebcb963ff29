// How a report was made, and which accesses of a trace it shows.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "tools/peisim/volume/Inputs.h"
#include "tools/peisim/reports/Report.h"

namespace peisim {

Json runJson(const RunInfo &run, bool oneBoard) {
  Json j;
  j["command"] = run.command;
  if (oneBoard) {
    j["board"] = run.boards.empty() ? Json(nullptr) : Json(run.boards.front());
  } else {
    j["boards"] = run.boards;
  }
  j["target"] = run.target;
  j["hardware"] = run.hardware;
  if (!run.targets.empty()) {
    Json targets = Json::array();
    for (const auto &[target, hardware] : run.targets) {
      targets.push_back({{"target", target}, {"hardware", hardware}});
    }
    j["targets"] = targets;
  }
  j["moduleDir"] = run.moduleDir;
  j["volume"] = run.volume.empty() ? Json(nullptr) : Json(run.volume);
  Json options = Json::object();
  for (const RunInfo::Option &o : run.options) {
    if (!o.key.empty()) {
      options[o.key] = o.value;
    }
  }
  j["options"] = options;
  return j;
}

namespace {

// A word as a shell reads it back: quoted when it holds anything but plain characters.
std::string shellWord(const std::string &w) {
  bool plain = !w.empty() && std::all_of(w.begin(), w.end(), [](unsigned char c) {
    return std::isalnum(c) || std::string_view("-_.,/=:+@").find(static_cast<char>(c)) != std::string_view::npos;
  });
  if (plain) {
    return w;
  }
  std::string quoted = "'";
  for (char c : w) {
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return quoted + "'";
}

}  // namespace

std::string runText(const RunInfo &run) {
  std::string where = fmt::format("target {}, hardware {}", run.target, run.hardware);
  if (!run.targets.empty()) {
    std::vector<std::string> each;
    for (const auto &[target, hardware] : run.targets) {
      each.push_back(fmt::format("{} (hardware {})", target, hardware));
    }
    where = fmt::format("targets {}", fmt::join(each, " and "));
  }
  std::string out = fmt::format("Run: {}, modules {}, {}\n", where, run.moduleDir,
                                run.volume.empty() ? "built-in volume" : "volume " + run.volume);
  std::string words;
  for (const std::string &w : run.words) {
    words += " " + shellWord(w);
  }
  for (const RunInfo::Option &o : run.options) {
    for (const std::string &w : o.words) {
      words += " " + shellWord(w);
    }
  }
  return out + (words.empty() ? "" : "Options:" + words + "\n");
}

namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

std::optional<uint32_t> address(const std::string &text) {
  auto v = readNumber(text, 0xFFFFFFFF);
  return v ? std::optional<uint32_t>(static_cast<uint32_t>(*v)) : std::nullopt;
}

std::vector<std::string> split(const std::string &text, char separator) {
  std::vector<std::string> out;
  size_t from = 0;
  for (size_t at; (at = text.find(separator, from)) != std::string::npos; from = at + 1) {
    out.push_back(text.substr(from, at - from));
  }
  out.push_back(text.substr(from));
  return out;
}

}  // namespace

bool TraceFilter::matches(const host::Access &a, const AccessOrigin &origin) const {
  if (!kinds.empty() && std::find(kinds.begin(), kinds.end(), a.kind) == kinds.end()) {
    return false;
  }
  if (!ranges.empty()) {
    bool inside = a.kind != host::AccessKind::Cpu && std::any_of(ranges.begin(), ranges.end(), [&](const Range &r) {
                    return a.address >= r.first && a.address <= r.last;
                  });
    if (!inside) {
      return false;
    }
  }
  if (!modules.empty()) {
    return std::any_of(modules.begin(), modules.end(),
                       [&](const std::string &m) { return m == lower(origin.module) || m == lower(origin.hook); });
  }
  return true;
}

std::optional<TraceFilter> parseTraceFilter(const std::vector<std::string> &expressions, std::string *error) {
  TraceFilter f;
  for (const std::string &e : expressions) {
    size_t equals = e.find('=');
    std::string key = equals == std::string::npos ? "" : e.substr(0, equals);
    std::vector<std::string> values = split(equals == std::string::npos ? "" : e.substr(equals + 1), ',');
    for (const std::string &v : values) {
      if (key == "kind" && (v == "io" || v == "mmio" || v == "cpu")) {
        f.kinds.push_back(v == "io"     ? host::AccessKind::Io
                          : v == "mmio" ? host::AccessKind::Mmio
                                        : host::AccessKind::Cpu);
      } else if (key == "address") {
        size_t dash = v.find('-');
        auto first = address(v.substr(0, dash));
        auto last = dash == std::string::npos ? first : address(v.substr(dash + 1));
        if (!first || !last || *last < *first) {
          *error = fmt::format("--trace-filter {}: '{}' is no address or range FIRST-LAST (decimal or 0x-hex)", e, v);
          return std::nullopt;
        }
        f.ranges.push_back({*first, *last});
      } else if (key == "module" && !v.empty()) {
        f.modules.push_back(lower(v));
      } else {
        *error = fmt::format("--trace-filter {}: expected kind=io|mmio|cpu, address=FIRST[-LAST] or module=NAME", e);
        return std::nullopt;
      }
    }
    f.given.push_back(e);
  }
  return f;
}

}  // namespace peisim

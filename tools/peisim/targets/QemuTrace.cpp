/*
 * Turns QEMU's memory-region log into the device accesses of each boot step, and lays a host trace
 * out in the same steps so that the two can be compared. Log chunks become whole lines; an access
 * line joins a pending list, while bytes written to the serial data port build up console lines. A
 * finished report line then decides whether the pending accesses become a named step or are
 * dropped, so accesses after the last report line reach no step. The reader has to be fed in log
 * order and finished before its results are read.
 */
#include "tools/peisim/targets/QemuTrace.h"

#include <charconv>

#include "ChipsetRegisters.h"
#include "fwhost/ReportFormat.h"

namespace peisim {
namespace {

constexpr uint32_t kSerialFirst = 0x3F8, kSerialLast = 0x3FF, kSerialData = 0x3F8;
constexpr uint32_t kDebugExitFirst = 0xF4, kDebugExitLast = 0xF7;
// The I/O space is 64 KiB; below that the physical address space holds only RAM, which QEMU does
// not log, so a logged address this low is a port.
constexpr uint64_t kIoSpaceEnd = 0x10000;
// Before each hook the image reads 0/31/0 register 0xF0 through the configuration window for the
// root-complex base it reports; that read is the image's, not the hook's.
constexpr uint32_t kRootComplexBaseRegister = PciExpressAddress(LpcFunction, RootComplexBaseRegister);

// Reads the digits right after the first occurrence of key and stops at the first character that
// is no digit: " addr 0x3f8 value" gives 0x3F8. The key has to include the 0x, which from_chars
// would take for a plain 0. None when the key is absent, no digit follows or the number overflows
// 64 bits.
std::optional<uint64_t> fieldAfter(std::string_view line, std::string_view key, int base) {
  size_t at = line.find(key);
  if (at == std::string_view::npos) {
    return std::nullopt;
  }
  const char *first = line.data() + at + key.size();
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(first, line.data() + line.size(), value, base);
  if (ec != std::errc() || end == first) {
    return std::nullopt;
  }
  return value;
}

std::vector<std::string> words(const std::string &text) {
  std::vector<std::string> out;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find(' ', at);
    end = end == std::string::npos ? text.size() : end;
    if (end > at) {
      out.push_back(text.substr(at, end - at));
    }
    at = end + 1;
  }
  return out;
}

void appendMerged(std::vector<host::Access> &to, const host::Access &a) {
  if (!to.empty()) {
    host::Access &last = to.back();
    // Equalising the counts leaves them out of the comparison: a record of 2 after an otherwise
    // equal one of 5 makes one of 7.
    host::Access same = a;
    same.count = last.count;
    if (same == last) {
      last.count += a.count;
      return;
    }
  }
  to.push_back(a);
}

}  // namespace

void QemuTraceReader::feed(std::string_view chunk) {
  while (!chunk.empty()) {
    size_t end = chunk.find('\n');
    if (end == std::string_view::npos) {
      partial_.append(chunk);
      return;
    }
    // Only a line cut by a chunk boundary is copied. partial_ is cleared after line() returns,
    // because line() reads it through a view.
    if (partial_.empty()) {
      line(chunk.substr(0, end));
    } else {
      partial_.append(chunk.substr(0, end));
      line(partial_);
      partial_.clear();
    }
    chunk.remove_prefix(end + 1);
  }
}

void QemuTraceReader::finish() {
  if (!partial_.empty()) {
    line(partial_);
    partial_.clear();
  }
}

void QemuTraceReader::line(std::string_view text) {
  ++lines_;
  // Almost all of a long boot is one register polled again and again: the same line, counted.
  if (previousKept_ && text == previous_) {
    // back() exists here: the flag is set only after a record was added, and reportLine() resets
    // it before it empties pending_.
    ++pending_.back().count;
    return;
  }
  // Set again only once an access is recorded. Serial writes return earlier, so both l's of
  // "hello" are parsed as characters instead of being counted as a repeated access.
  previousKept_ = false;
  const std::string_view whole = text;
  size_t at = text.find("memory_region_ops_");
  if (at == std::string_view::npos) {
    return;
  }
  text.remove_prefix(at + 18);
  const bool write = text.starts_with("write ");
  if (!write && !text.starts_with("read ")) {
    return;
  }
  auto cpu = fieldAfter(text, " cpu ", 10);
  auto address = fieldAfter(text, " addr 0x", 16);
  auto value = fieldAfter(text, " value 0x", 16);
  auto size = fieldAfter(text, " size ", 10);
  if (!cpu || !address || !value || !size || *size == 0 || *size > 4) {
    return;  // not made by a processor (a device's own access), or not one a module can make
  }
  host::Access a{};
  a.kind = *address < kIoSpaceEnd ? host::AccessKind::Io : host::AccessKind::Mmio;
  a.direction = write ? host::Direction::Write : host::Direction::Read;
  a.address = static_cast<uint32_t>(*address);
  a.width = static_cast<uint32_t>(*size);
  // Unassigned ports read back as all ones in 64 bits: keep what the access could carry.
  a.value = static_cast<uint32_t>(*value & (a.width == 4 ? 0xFFFFFFFFull : (1ull << (8 * a.width)) - 1));
  if (a.kind == host::AccessKind::Io && a.address >= kSerialFirst && a.address <= kSerialLast) {
    if (write && a.address == kSerialData) {
      const char c = static_cast<char>(a.value);
      serial_.push_back(c);
      // serial_ keeps the carriage return, console_ does not, so the last word of a report line
      // compares without it.
      if (c == '\n') {
        reportLine(console_);
        console_.clear();
      } else if (c != '\r') {
        console_.push_back(c);
      }
    }
    return;
  }
  if (a.kind == host::AccessKind::Io && a.address >= kDebugExitFirst && a.address <= kDebugExitLast) {
    return;
  }
  access(a);
  previous_.assign(whole);
  previousKept_ = true;
}

void QemuTraceReader::access(const host::Access &a) {
  appendMerged(pending_, a);
}

void QemuTraceReader::endStep(std::string name) {
  // An empty pending_ still makes a step; withoutEmptySteps() drops it later. The clear() puts the
  // moved-from vector into a known state.
  steps_.push_back({std::move(name), std::move(pending_)});
  pending_.clear();
}

void QemuTraceReader::reportLine(const std::string &text) {
  const std::string prefix = metal_report::Prefix;
  size_t at = text.find(prefix);
  if (at == std::string::npos) {
    return;  // not the report's: the machine firmware's own output
  }
  std::vector<std::string> w = words(text.substr(at + prefix.size()));
  if (w.empty()) {
    return;
  }
  const std::string &tag = w[0];
  previousKept_ = false;  // a run never spans a report line
  if (tag == "registered" && w.size() > 1) {
    endStep(w[1]);
  } else if (tag == "hook" && w.size() > 2) {
    if (w[2] != "1") {
      pending_.clear();  // the board has no hooks: nothing ran
      return;
    }
    if (!pending_.empty() && pending_.front().kind == host::AccessKind::Mmio &&
        pending_.front().direction == host::Direction::Read && pending_.front().address == kRootComplexBaseRegister) {
      // The image's read comes first but may have merged with identical reads of the hook: a count
      // of 3 becomes 2, and only a count of 1 removes the record.
      if (--pending_.front().count == 0) {
        pending_.erase(pending_.begin());
      }
    }
    endStep(w[1] == "early" ? "EarlyHook" : "LateHook");
  } else if (tag == "linkchange") {
    // Written between the override and the other link operations; their step goes on.
  } else if (tag == "link") {
    if (w.size() > 1 && w[1] == "1") {
      endStep(kLinkOperations);
    }
    pending_.clear();
  } else {
    pending_.clear();  // what came before was the image's own
  }
}

std::vector<AccessStep> withoutEmptySteps(std::vector<AccessStep> steps) {
  std::erase_if(steps, [](const AccessStep &s) { return s.accesses.empty(); });
  return steps;
}

std::vector<AccessStep> hostSteps(const BootResult &r) {
  std::vector<AccessStep> steps;
  for (size_t p = 0; p < r.phases.size(); ++p) {
    std::string name = r.phases[p].name;
    if (name == kConsumer) {
      continue;  // the image plays the consumer itself
    }
    if (name == "OverrideLinkSettings" || name == "OptionalHook" || name == "GetLinkTables" ||
        name == "GetShortLinkTable") {
      name = kLinkOperations;
    }
    // Adjacent link phases share one step, as the recording has one "link" line for them all; any
    // other phase opens its own step even if its name repeats. A consumer phase skipped between
    // two link phases does not part them.
    if (steps.empty() || steps.back().name != name || name != kLinkOperations) {
      steps.push_back({name, {}});
    }
    // A phase ends where the next one starts: starts 0 and 4 in a trace of 9 cover 0 to 3 and 4 to
    // 8. The accesses of a skipped consumer phase thus go to no step.
    const size_t end = p + 1 < r.phases.size() ? r.phases[p + 1].start : r.trace.size();
    for (size_t i = r.phases[p].start; i < end; ++i) {
      if (r.trace[i].kind != host::AccessKind::Cpu) {
        appendMerged(steps.back().accesses, r.trace[i]);
      }
    }
  }
  return withoutEmptySteps(std::move(steps));
}

std::vector<std::string> withMemoryLog(std::vector<std::string> command) {
  for (size_t i = 0; i + 1 < command.size(); ++i) {
    if (command[i] == "-serial") {
      command[i + 1] = "null";  // the console's characters are read from the log itself
    }
  }
  for (const char *w : {"-trace", "memory_region_ops_read", "-trace", "memory_region_ops_write", "-D", "/dev/stdout"}) {
    command.push_back(w);
  }
  return command;
}

QemuRecording recordQemuRun(std::vector<std::string> command, double timeoutSeconds) {
  QemuRecording rec;
  QemuTraceReader reader;
  rec.run = qemu::runQemu(std::move(command), timeoutSeconds, [&](std::string_view chunk) { reader.feed(chunk); });
  // A last line without a newline is still held in the reader and would be missing from everything
  // read below.
  reader.finish();
  rec.run.output = reader.serial();
  rec.exitStatus = rec.run.exitStatus;
  rec.steps = withoutEmptySteps(reader.steps());
  rec.logLines = reader.lines();
  std::string why;
  rec.report = qemu::parseMetalReport(reader.serial(), &why);
  // A run that never started leaves no log and no report either, so its own error is tested first;
  // the later messages would name only a consequence.
  if (!rec.run.started || rec.run.timedOut) {
    rec.error = rec.run.error;
  } else if (reader.lines() == 0) {
    rec.error = "QEMU wrote no log (is its trace backend 'log'?): " + rec.run.ending();
  } else if (!rec.report) {
    rec.error = "the serial report in QEMU's log is unreadable: " + why;
  }
  return rec;
}

QemuRecording recordOnQemu(const BootOptions &o, const MetalBootOptions &m) {
  if (auto problem = qemu::metalBootProblem(m.image)) {
    QemuRecording rec;
    rec.run.program = qemu::findQemu();
    rec.run.error = rec.error = problem->message;
    return rec;
  }
  MetalBootOptions untraced = m;
  untraced.traced = false;
  return recordQemuRun(
      withMemoryLog(qemu::qemuCommand(qemu::findQemu(), m.image, metalCommandLine(o, untraced), metalVolume(o, m))),
      m.timeoutSeconds);
}

void withRecordedHooks(BootResult &r, const std::vector<AccessStep> &steps) {
  r.trace.clear();
  r.phases.clear();
  for (const AccessStep &s : steps) {
    if (s.name == "EarlyHook") {
      r.consumer.earlyHook.accesses = s.accesses;
    } else if (s.name == "LateHook") {
      r.consumer.lateHook.accesses = s.accesses;
    }
    // Pushed before its accesses are added, so that the size is where they begin: steps of 3 and 2
    // accesses start at 0 and 3.
    r.phases.push_back({r.trace.size(), s.name});
    r.trace.insert(r.trace.end(), s.accesses.begin(), s.accesses.end());
  }
  r.hookAccessesKnown = true;
  r.hookAccessesRecorded = true;
}

std::vector<host::Access> deviceAccesses(const std::vector<host::Access> &accesses) {
  std::vector<host::Access> out;
  for (const host::Access &a : accesses) {
    // Filtering before merging lets two identical polls with a processor event between them become
    // one record, as in the log, which has no such event.
    if (a.kind != host::AccessKind::Cpu) {
      appendMerged(out, a);
    }
  }
  return out;
}

}  // namespace peisim

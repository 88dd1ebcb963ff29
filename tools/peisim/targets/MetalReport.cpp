/*
 * Runs QEMU as a child process, captures its console and messages through pipes, and parses the
 * report records out of the console text. runMetal refuses a missing or unbootable image first,
 * then runQemu forks, collect drains both pipes until they close or the deadline passes, and the
 * child is reaped. parseMetalReport takes a report whole or not at all: an unknown record, a wrong
 * field count, a missing summary or a count that does not add up refuses it. Fields are kept by
 * position, and the metal_report::Records table supplies both the accepted field count and the
 * names under which callers ask for them.
 */
#include "tools/peisim/targets/MetalReport.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "fwhost/CommandWords.h"
#include "fwhost/ReportFormat.h"
#include "tools/elf/ElfFile.h"
#include "tools/files/Files.h"
#include "tools/peisim/targets/Home.h"

namespace peisim::qemu {
namespace {

// Returns null for an unknown tag; parseMetalReport uses that to refuse the line, so lines it
// keeps have a table entry.
const metal_report::Record *recordOf(const std::string &tag) {
  for (const auto &r : metal_report::Records) {
    if (tag == r.Tag) {
      return &r;
    }
  }
  return nullptr;
}

// Splits at whitespace and drops empty pieces, so several spaces in a row separate two words just
// as one does.
std::vector<std::string> words(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string w; in >> w;) {
    out.push_back(w);
  }
  return out;
}

// A field as the image wrote it, its \xHH escapes (ReportFormat.h) turned back into their bytes.
std::string unescaped(const std::string &field) {
  // Decodes in one pass, so text produced by an escape is not decoded again: \x41 becomes A. A
  // backslash without x and two hex digits after it is kept as it stands.
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] == 'x' &&
        std::isxdigit(static_cast<unsigned char>(field[i + 2])) != 0 &&
        std::isxdigit(static_cast<unsigned char>(field[i + 3])) != 0) {
      out += static_cast<char>(std::stoi(field.substr(i + 2, 2), nullptr, 16));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

}  // namespace

// Finds the name's position in the table's field list and returns the field at that position: with
// the list "a b", asking for b gives fields[1]. The tag must be a known one, and the reference
// lives as long as the line. A name outside the list throws, which readBootReport reports as an
// unreadable report.
const std::string &MetalLine::operator[](const std::string &name) const {
  const metal_report::Record *r = recordOf(tag);
  std::vector<std::string> names = words(r->Fields);
  for (size_t i = 0; i < names.size() && i < fields.size(); ++i) {
    if (names[i] == name) {
      return fields[i];
    }
  }
  throw std::out_of_range("report record '" + tag + "' has no field '" + name + "'");
}

// Reads hex with or without the 0x prefix, so "10" is 16. A dash throws, so a field that may hold
// one needs isDash first.
uint64_t MetalLine::number(const std::string &name) const {
  return std::stoull((*this)[name], nullptr, 16);
}

// The decimal counterpart of number: "10" is 10 here. The summary's counts are read this way.
uint64_t MetalLine::count(const std::string &name) const {
  return std::stoull((*this)[name], nullptr, 10);
}

// Takes the minus sign off, converts the magnitude as hex and negates it: "-0x1000" gives -4096.
// This is the form metalCommandLine writes a migration distance in.
int64_t MetalLine::signedNumber(const std::string &name) const {
  const std::string &text = (*this)[name];
  return text.starts_with("-") ? -static_cast<int64_t>(std::stoull(text.substr(1), nullptr, 16))
                               : static_cast<int64_t>(std::stoull(text, nullptr, 16));
}

// Takes two hex digits per byte, so "0a1b" gives 0x0a and 0x1b. A dash stands for no bytes and
// gives an empty vector.
std::vector<uint8_t> MetalLine::bytes(const std::string &name) const {
  const std::string &text = (*this)[name];
  std::vector<uint8_t> out;
  if (text == "-") {
    return out;
  }
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// Keeps report order, which callers use to pair records by index. The pointers refer into lines
// and go bad if that vector is changed or destroyed.
std::vector<const MetalLine *> MetalReport::all(const std::string &tag) const {
  std::vector<const MetalLine *> out;
  for (const MetalLine &l : lines) {
    if (l.tag == tag) {
      out.push_back(&l);
    }
  }
  return out;
}

const MetalLine *MetalReport::first(const std::string &tag) const {
  for (const MetalLine &l : lines) {
    if (l.tag == tag) {
      return &l;
    }
  }
  return nullptr;
}

// A report without a summary counts as not succeeded.
bool MetalReport::succeeded() const {
  const MetalLine *s = first("summary");
  return s != nullptr && (*s)["result"] == "ok";
}

namespace {

// The summary counts what the image wrote; a count the records read do not reach means lines were
// lost or dropped, and the report is not taken as it stands.
std::optional<std::string> countMismatch(const MetalReport &report) {
  // The caller has made sure that there is a summary line; it is dereferenced here without a test.
  const MetalLine &summary = *report.first("summary");
  // The hob records are counted twice, once in full and once through this filter, as the summary
  // gives a total and a number of valid ones.
  auto validHob = [](const MetalLine &l) { return l["valid"] == "1"; };
  struct Count {
    const char *field, *record;
    bool (*only)(const MetalLine &);
  };
  for (Count c : {Count{"modules", "module", nullptr}, Count{"skus", "sku", nullptr}, Count{"hobs", "hob", nullptr},
                  Count{"validHobs", "hob", validHob}, Count{"errors", "error", nullptr},
                  Count{"pcdsets", "pcdset", nullptr}, Count{"registered", "registered", nullptr}}) {
    const std::string &text = summary[c.field];
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
        (c.record == std::string("error") && report.first("fault") != nullptr)) {
      continue;  // "-" or "fault": the image did not get as far as counting; a fault's summary is fixed
    }
    std::vector<const MetalLine *> lines = report.all(c.record);
    size_t read = c.only == nullptr ? lines.size()
                                    : static_cast<size_t>(std::count_if(
                                          lines.begin(), lines.end(), [&](const MetalLine *l) { return c.only(*l); }));
    // A summary of 12 modules over 11 module lines gives "the summary counts 12 modules but the
    // report has 11 (records lost)". The first mismatch ends the check.
    if (read != summary.count(c.field)) {
      return fmt::format("the summary counts {} {} but the report has {} (records lost)", summary.count(c.field),
                         c.field, read);
    }
  }
  return std::nullopt;
}

}  // namespace

// Goes through the console line by line and keeps those holding the report prefix; other output,
// such as firmware messages, is passed over. On failure it returns nothing and writes the reason
// to *error, which must point to a string.
std::optional<MetalReport> parseMetalReport(const std::string &output, std::string *error) {
  MetalReport report;
  std::istringstream in(output);
  std::string line;
  const std::string prefix = metal_report::Prefix;
  for (int number = 1; std::getline(in, line); ++number) {
    // A serial console ends lines with a carriage return and a newline. Splitting into words would
    // drop the return, but an error record's text is taken raw and would keep it.
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    // The prefix is searched for anywhere in the line, so console text printed ahead of it does
    // not hide the record.
    size_t at = line.find(prefix);
    if (at == std::string::npos) {
      continue;
    }
    std::vector<std::string> parts = words(line.substr(at + prefix.size()));
    if (parts.empty()) {
      *error = "line " + std::to_string(number) + ": a report line without a record name";
      return std::nullopt;
    }
    MetalLine l{parts[0], {parts.begin() + 1, parts.end()}};
    const metal_report::Record *r = recordOf(l.tag);
    if (r == nullptr) {
      *error = "line " + std::to_string(number) + ": unknown record '" + l.tag + "'";
      return std::nullopt;
    }
    size_t expected = words(r->Fields).size();
    // An error text is free text whose spaces matter, so it is cut from the raw line instead of
    // being joined from words, and its field count is not checked. For "error no memory" the
    // remainder is " no memory", from which the one separating space is removed.
    if (l.tag == "error") {
      std::string text = line.substr(at + prefix.size() + l.tag.size());
      l.fields = {text.empty() ? text : text.substr(1)};
    } else if (l.tag == "hobfault") {
      std::vector<std::string> all = l.fields;
      if (all.size() < 2) {
        *error = "line " + std::to_string(number) + ": hobfault needs a label, an offset and a text";
        return std::nullopt;
      }
      std::string text;
      // The first two words stay fields of their own and the rest becomes the text, joined by
      // single spaces.
      for (size_t i = 2; i < all.size(); ++i) {
        text += (i > 2 ? " " : "") + all[i];
      }
      l.fields = {all[0], all[1], text};
    } else if (l.fields.size() != expected) {
      *error = "line " + std::to_string(number) + ": record '" + l.tag + "' has " + std::to_string(l.fields.size()) +
               " fields, not " + std::to_string(expected);
      return std::nullopt;
    }
    // Escapes are decoded after splitting, since a decoded space would otherwise divide a field:
    // a\x20b stays one field and becomes "a b".
    for (std::string &field : l.fields) {
      field = unescaped(field);
    }
    report.lines.push_back(std::move(l));
  }
  // Checked before the counts, as countMismatch reads the summary. A boot that was cut off is
  // recognised by this missing line.
  if (report.first("summary") == nullptr) {
    *error = "the report has no summary line (the boot did not finish)";
    return std::nullopt;
  }
  if (auto mismatch = countMismatch(report)) {
    *error = *mismatch;
    return std::nullopt;
  }
  return report;
}

// Scans the raw output, because it is needed just when the report did not parse. A running line
// sets the name and the matching registered line clears it, so what is left is the module last
// entered and not yet finished, or an empty string.
std::string moduleStillRunning(const std::string &output) {
  const std::string running = std::string(metal_report::Prefix) + "running";
  const std::string registered = std::string(metal_report::Prefix) + "registered";
  std::string name;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    // When the prefix is not found, find returns npos and min turns it into the line's length,
    // which gives an empty text rather than an out-of-range exception.
    const std::vector<std::string> fields = words(line.substr(std::min(line.size(), line.find(metal_report::Prefix))));
    if (fields.size() >= 2 && fields[0] == running) {
      name = unescaped(fields[1]);
    } else if (fields.size() >= 2 && fields[0] == registered && unescaped(fields[1]) == name) {
      name.clear();
    }
  }
  return name;
}

// PEI_QEMU goes first and is returned unchecked; qemuProblem tests it. Otherwise the first
// executable qemu-system-i386 along PATH is taken, and an empty string means that none was found.
std::string findQemu() {
  if (const char *explicitPath = std::getenv("PEI_QEMU")) {
    return explicitPath;
  }
  const char *path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    std::filesystem::path candidate = std::filesystem::path(dir) / "qemu-system-i386";
    if (access(candidate.c_str(), X_OK) == 0) {
      return candidate.string();
    }
  }
  return "";
}

// PEI_METAL_IMAGE overrides the image under peisim's home. The path is returned whether or not the
// file exists; metalBootProblem checks that.
std::string defaultMetalImage() {
  if (const char *explicitPath = std::getenv("PEI_METAL_IMAGE")) {
    return explicitPath;
  }
  return (std::filesystem::path(peisim::peisimHome()) / "metal" / "pei-metal.elf").string();
}

// Tests what QEMU's -kernel loader needs from this image: a readable ELF executable with a
// Multiboot header near its start. The verdict is kept per path, so a file changed while peisim
// runs keeps its first answer.
std::optional<std::string> metalImageProblem(const std::string &image) {
  constexpr uint32_t MultibootMagic = 0x1BADB002;
  constexpr size_t MultibootSearch = 8192;  // the header lies 4-aligned in the file's first 8 KiB
  constexpr size_t LargestImage = 64 << 20;
  static std::map<std::string, std::optional<std::string>> checked;  // an image is read once a run
  if (auto known = checked.find(image); known != checked.end()) {
    return known->second;
  }
  // Creates the cache entry, empty for "no problem", and fills it in through the reference if a
  // check fails.
  std::optional<std::string> &problem = checked[image];
  files::InputFile in = files::readInputFile(image, LargestImage, "bare-metal image");
  std::string why = in.error;
  std::optional<elf::ElfFile> elf = in.bytes ? elf::ElfFile::read(*in.bytes, &why) : std::nullopt;
  if (elf && elf->header().e_type != ET_EXEC) {
    elf.reset();
    why = "not an ELF executable";
  }
  bool multiboot = false;
  // The whole 12-byte header must fit in the searched range, so the last start tried in a large
  // file is 8180. The loop does not run without a valid ELF file, which is why testing multiboot
  // alone covers the earlier failures below.
  for (size_t at = 0; elf && !multiboot && at + 12 <= std::min(in.bytes->size(), MultibootSearch); at += 4) {
    uint32_t words[3];
    std::memcpy(words, in.bytes->data() + at, sizeof words);
    // Magic, flags and checksum must add up to zero in 32 bits, which tells a header from a chance
    // occurrence of the magic. With flags 0 the checksum is 0xE4524FFE, as 0x1BADB002 + 0xE4524FFE
    // wraps to 0.
    multiboot = words[0] == MultibootMagic && words[0] + words[1] + words[2] == 0;
  }
  if (elf && !multiboot) {
    why = "no Multiboot header in its first 8 KiB";
  }
  if (!multiboot) {
    problem = fmt::format("bare-metal image {} cannot be booted: {}", image, why);
  }
  return problem;
}

// Returns an argument vector, not a shell line, so the spaces in append need no quoting. The
// serial port goes to standard output, where the report is captured, and -no-reboot makes a reset
// end QEMU instead of starting the boot over. A value v written to the debug exit port ends QEMU
// with status (v << 1) | 1, so 0 gives 1.
std::vector<std::string> qemuCommand(const std::string &qemu, const std::string &image, const std::string &append,
                                     const std::string &volume) {
  // 256 MiB, of which the image maps and uses the lowest 128: the machine firmware's tables and q35's
  // TSEG lie at the top of RAM, far above a volume of 16 MiB at its load address.
  std::vector<std::string> command = {
      qemu,    "-M",       "q35",  "-m",         "256",     "-kernel",
      image,   "-append",  append, "-display",   "none",    "-serial",
      "stdio", "-monitor", "none", "-no-reboot", "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04"};
  if (!volume.empty()) {
    command.push_back("-device");
    // force-raw makes the loader copy the file byte for byte to the address, without trying to
    // recognise an executable format in it. The address is the one metalCommandLine tells the
    // image.
    command.push_back(fmt::format("loader,file={},addr={:#x},force-raw=on", volume, metal_command::VolumeLoadAddress));
  }
  return command;
}

std::optional<std::string> qemuProblem() {
  std::string qemu = findQemu();
  if (qemu.empty()) {
    return "qemu-system-i386 not found; install it with: apt-get install qemu-system-x86 (or set PEI_QEMU)";
  }
  // Both tests are needed: a directory can pass the execute check too.
  if (!std::filesystem::is_regular_file(qemu) || access(qemu.c_str(), X_OK) != 0) {
    return "PEI_QEMU names " + qemu + ", which is not an executable file";
  }
  return std::nullopt;
}

// The flag in the result is true when QEMU or the image is missing and false when the image is
// there but cannot be booted.
std::optional<MetalBootProblem> metalBootProblem(const std::string &image) {
  if (auto problem = qemuProblem()) {
    return MetalBootProblem{*problem, true};
  }
  // Tested before metalImageProblem, so a missing file gets the hint on how to obtain it and no
  // verdict is cached for it.
  if (!std::filesystem::is_regular_file(image)) {
    return MetalBootProblem{
        fmt::format("bare-metal image {} not found; {}", image, peisim::missingImageHint("pei-metal.elf")), true};
  }
  if (auto problem = metalImageProblem(image)) {
    return MetalBootProblem{*problem, false};
  }
  return std::nullopt;
}

// Describes the end of a started run in one sentence, with QEMU's messages after a colon when
// there are some. For a timeout it uses the text runQemu left in error, as the kill signal was
// sent by peisim itself.
std::string MetalRun::ending() const {
  const std::string qemu = "QEMU (" + program + ")";
  std::string how = timedOut ? error
                    : signal != 0
                        ? qemu + " was killed by signal " + std::to_string(signal) + " (" + strsignal(signal) + ")"
                        : qemu + " exited with status " + std::to_string(exitStatus);
  std::string said = messages;
  while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) {
    said.pop_back();
  }
  return said.empty() ? how : how + ": " + said;
}

namespace {

// The child's side: serial console to one pipe (and from another, given one), QEMU's own messages
// to a third; an exec that fails says why on the message pipe.
[[noreturn]] void execQemu(std::vector<std::string> command, int out, int err, int in) {
  // The copies made by dup2 do not carry the close-on-exec flag, so they survive into QEMU while
  // the original pipe ends are closed by the exec.
  dup2(out, STDOUT_FILENO);
  dup2(err, STDERR_FILENO);
  if (in >= 0) {
    dup2(in, STDIN_FILENO);
  }
  // argv points into the strings of command, which must stay alive until the exec, and execv needs
  // the null at the end. Control comes back from execv only on failure.
  std::vector<char *> argv;
  for (std::string &w : command) {
    argv.push_back(w.data());
  }
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  std::string why = "cannot run " + command[0] + ": " + std::strerror(errno) + "\n";
  ssize_t ignored = write(STDERR_FILENO, why.data(), why.size());
  (void)ignored;
  // _exit skips exit handlers and stream buffers copied from the parent, which would otherwise run
  // or be written twice.
  _exit(127);
}

// Types each reply's keys once the console shows its prompt.
void answer(const MetalRun &run, int in, std::vector<ConsoleReply> &pending) {
  // Does nothing without an input pipe, which includes the calls made for QEMU's message pipe.
  if (in < 0 || pending.empty()) {
    return;
  }
  // The whole console text so far is searched again, so a prompt that arrived split over two reads
  // is still found. Control sequences are removed first, as they could stand in the middle of a
  // prompt.
  const std::string shown = withoutTerminalControls(run.output);
  for (auto r = pending.begin(); r != pending.end();) {
    if (shown.find(r->prompt) == std::string::npos) {
      ++r;
      continue;
    }
    // A QEMU that has gone leaves a broken pipe: its SIGPIPE is taken back, never delivered.
    sigset_t pipeSignal, before;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &before);
    if (write(in, r->keys.data(), r->keys.size()) < 0 && errno == EPIPE) {
      // A zero timeout takes the pending signal without waiting. It must be gone before the mask
      // is restored, since unblocking it would deliver it and by default end peisim.
      const timespec now{0, 0};
      sigtimedwait(&pipeSignal, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    // A reply is typed once and then forgotten, so a prompt that stays on the console does not
    // trigger it again.
    r = pending.erase(r);
  }
}

// Reads both pipes until QEMU closes them or the deadline passes (then kills it: a stopped QEMU
// too, as SIGKILL ends it all the same).
void collect(MetalRun &run, pid_t child, int out, int err, double timeoutSeconds, const ConsoleSink &sink, int in,
             std::vector<ConsoleReply> replies) {
  using Clock = std::chrono::steady_clock;
  // A limit of zero or less means no deadline, and poll then waits without end.
  const bool limited = timeoutSeconds > 0;
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(limited ? timeoutSeconds : 0));
  pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
  std::string *into[2] = {&run.output, &run.messages};
  std::vector<char> buffer(1 << 20);
  // Runs until both pipes are closed, as messages may still come after the console has ended and
  // the other way round.
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    int wait = -1;
    if (limited) {
      // Rounded up, so that the last fraction of a millisecond waits 1 ms instead of looping with
      // a zero wait. A result of 0 or less means that the deadline has passed.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        run.timedOut = true;
        kill(child, SIGKILL);
        break;
      }
      // The cap keeps a very long limit within poll's int; after such a wait the remaining time is
      // simply worked out again.
      wait = static_cast<int>(std::min<long long>(left, 1 << 30));
    }
    int ready = poll(fds, 2, wait);
    if (ready < 0 && errno != EINTR) {
      break;
    }
    for (int i = 0; i < 2 && ready > 0; ++i) {
      // A closed pipe may report a hang-up without readable data, so any event leads to a read,
      // and that read's 0 is what marks the end.
      if (fds[i].fd >= 0 && fds[i].revents != 0) {
        ssize_t n = read(fds[i].fd, buffer.data(), buffer.size());
        if (n > 0 && i == 0 && sink) {
          // Console bytes given to a sink are not stored in run.output, so a caller with a sink
          // has to keep what it wants itself.
          sink(std::string_view(buffer.data(), static_cast<size_t>(n)));
          if (static_cast<size_t>(n) < buffer.size() / 4) {
            // A log comes a line per write: a short nap lets the pipe fill, so that one read takes
            // thousands of lines instead of waking for each.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        } else if (n > 0) {
          into[i]->append(buffer.data(), static_cast<size_t>(n));
          answer(run, i == 0 ? in : -1, replies);
        } else if (n == 0 || errno != EINTR) {
          fds[i].fd = -1;  // closed: poll skips it from now on
        }
      }
    }
  }
}

}  // namespace

// A problem found beforehand comes back as a run with started false and the reason in error, the
// same form runQemu uses when it cannot start.
MetalRun runMetal(const std::string &image, const std::string &append, double timeoutSeconds,
                  const std::string &volume) {
  if (auto problem = metalBootProblem(image)) {
    MetalRun run;
    run.program = findQemu();
    run.error = problem->message;
    return run;
  }
  return runQemu(qemuCommand(findQemu(), image, append, volume), timeoutSeconds);
}

// Drops carriage returns and escape sequences, leaving the text a prompt can be searched in. For
// ESC[2Jhi the scan skips the parameter 2, stops at J, and the loop steps on to "hi". A sequence
// cut off at the end is dropped.
std::string withoutTerminalControls(const std::string &console) {
  std::string text;
  text.reserve(console.size());
  for (size_t i = 0; i < console.size(); ++i) {
    const char c = console[i];
    if (c == '\r') {
      continue;
    }
    if (c != '\x1b') {
      text += c;
      continue;
    }
    // ESC [ parameters final-letter; ESC and one character otherwise.
    if (i + 1 < console.size() && console[i + 1] == '[') {
      i += 2;
      while (i < console.size() && !std::isalpha(static_cast<unsigned char>(console[i]))) {
        ++i;
      }
    } else {
      ++i;
    }
  }
  return text;
}

// The command's first element must be the program's path, as execv does not search PATH. A failure
// before or at the fork returns with started false and the pipe ends opened so far closed.
MetalRun runQemu(std::vector<std::string> command, double timeoutSeconds, const ConsoleSink &sink,
                 const std::vector<ConsoleReply> &replies) {
  MetalRun run;
  run.program = command.front();
  if (auto problem = qemuProblem()) {
    run.error = *problem;
    return run;
  }
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    run.error = "cannot create a pipe for QEMU's console";
    return run;
  }
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    run.error = "cannot create a pipe for QEMU's messages";
    return run;
  }
  int in[2] = {-1, -1};
  // The input pipe exists only when there are replies to type; otherwise both ends stay -1 and the
  // later steps skip it.
  if (!replies.empty() && pipe2(in, O_CLOEXEC) != 0) {
    for (int fd : {out[0], out[1], err[0], err[1]}) {
      close(fd);
    }
    run.error = "cannot create a pipe for QEMU's console input";
    return run;
  }
  pid_t child = fork();
  if (child == 0) {
    execQemu(command, out[1], err[1], in[0]);
  }
  // The parent must give up the child's ends. While it held a write end of its own, the pipes
  // would not report their end after QEMU exits, and with the read end of the input open a write
  // to a dead QEMU would not fail.
  close(out[1]);
  close(err[1]);
  if (in[0] >= 0) {
    close(in[0]);
  }
  if (child < 0) {
    close(out[0]);
    close(err[0]);
    if (in[1] >= 0) {
      close(in[1]);
    }
    run.error = std::string("cannot start QEMU: ") + std::strerror(errno);
    return run;
  }
  // Set once the fork succeeded. An exec that fails afterwards still counts as started and shows
  // as status 127 with its reason in messages.
  run.started = true;
  fcntl(out[0], F_SETPIPE_SZ, 1 << 20);  // a log line is one write: fewer wake-ups with a larger pipe
  if (timeoutSeconds > 0) {
    // Written ahead of the wait, because collect only sets timedOut; the text is cleared below
    // when the deadline was not reached.
    run.error = fmt::format("QEMU ({}) did not finish within {} s", run.program, timeoutSeconds);
  }
  collect(run, child, out[0], err[0], timeoutSeconds, sink, in[1], replies);
  close(out[0]);
  close(err[0]);
  if (in[1] >= 0) {
    close(in[1]);
  }
  int status = 0;
  // Waits again after an interrupting signal, so the child is reaped and status is filled in
  // before it is read.
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // The status is -1 when QEMU did not exit by itself. The signal is left at 0 after a timeout, so
  // peisim's own kill is not reported as a crash.
  run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.signal = WIFSIGNALED(status) && !run.timedOut ? WTERMSIG(status) : 0;
  if (!run.timedOut) {
    run.error.clear();
  }
  return run;
}

}  // namespace peisim::qemu

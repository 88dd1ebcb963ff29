#include "host/MetalReport.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "metal/ReportFormat.h"

#ifndef PEI_METAL_IMAGE
#define PEI_METAL_IMAGE "metal/pei-metal.elf"
#endif

namespace host {
namespace {

const metal_report::Record *recordOf(const std::string &tag) {
  for (const auto &r : metal_report::Records) {
    if (tag == r.Tag) {
      return &r;
    }
  }
  return nullptr;
}

std::vector<std::string> words(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string w; in >> w;) {
    out.push_back(w);
  }
  return out;
}

}  // namespace

// The position of the name among the words of the record's Fields text is the index into fields.
// The tag must be one the table holds, as it is for lines that parseMetalReport stores.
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

uint64_t MetalLine::number(const std::string &name) const {
  return std::stoull((*this)[name], nullptr, 16);
}

int64_t MetalLine::signedNumber(const std::string &name) const {
  const std::string &text = (*this)[name];
  // The sign is taken off first and put back after the conversion, so "-10" gives -16.
  return text.starts_with("-") ? -static_cast<int64_t>(std::stoull(text.substr(1), nullptr, 16))
                               : static_cast<int64_t>(std::stoull(text, nullptr, 16));
}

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

std::vector<const MetalLine *> MetalReport::all(const std::string &tag) const {
  // The pointers refer into lines, so they hold only while that vector is neither changed nor
  // destroyed.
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

bool MetalReport::succeeded() const {
  const MetalLine *s = first("summary");
  return s != nullptr && (*s)["result"] == "ok";
}

std::optional<MetalReport> parseMetalReport(const std::string &output, std::string *error) {
  MetalReport report;
  std::istringstream in(output);
  std::string line;
  const std::string prefix = metal_report::Prefix;
  for (int number = 1; std::getline(in, line); ++number) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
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
      for (size_t i = 2; i < all.size(); ++i) {
        text += (i > 2 ? " " : "") + all[i];
      }
      l.fields = {all[0], all[1], text};
    } else if (l.fields.size() != expected) {
      *error = "line " + std::to_string(number) + ": record '" + l.tag + "' has " + std::to_string(l.fields.size()) +
               " fields, not " + std::to_string(expected);
      return std::nullopt;
    }
    report.lines.push_back(std::move(l));
  }
  if (report.first("summary") == nullptr) {
    *error = "the report has no summary line (the boot did not finish)";
    return std::nullopt;
  }
  return report;
}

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

std::string defaultMetalImage() {
  if (const char *explicitPath = std::getenv("PEI_METAL_IMAGE")) {
    return explicitPath;
  }
  return PEI_METAL_IMAGE;
}

std::vector<std::string> qemuCommand(const std::string &qemu, const std::string &image, const std::string &append) {
  // Turning off the display and the monitor leaves standard output to the serial console.
  // -no-reboot makes QEMU exit when the guest resets. A guest write of v to the isa-debug-exit
  // port ends QEMU with status (v << 1) | 1, so 0 gives 1 and 16 gives 33.
  return {qemu,    "-M",       "q35",  "-m",         "128",     "-kernel",
          image,   "-append",  append, "-display",   "none",    "-serial",
          "stdio", "-monitor", "none", "-no-reboot", "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04"};
}

MetalRun runMetal(const std::string &image, const std::string &append, unsigned timeoutSeconds) {
  MetalRun run;
  std::string qemu = findQemu();
  if (qemu.empty()) {
    run.error = "qemu-system-i386 not found: install it with: apt-get install qemu-system-x86";
    return run;
  }
  if (!std::filesystem::is_regular_file(image)) {
    run.error = "bare-metal image not found: " + image + " (build it with: cmake --build build --target pei-metal.elf)";
    return run;
  }
  std::vector<std::string> command = qemuCommand(qemu, image, append);
  int out[2];
  if (pipe(out) != 0) {
    run.error = "cannot create a pipe for QEMU's console";
    return run;
  }
  pid_t child = fork();
  if (child < 0) {
    run.error = "cannot start QEMU";
    return run;
  }
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(out[1], STDERR_FILENO);
    close(out[0]);
    close(out[1]);
    std::vector<char *> argv;
    for (std::string &w : command) {
      argv.push_back(w.data());
    }
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  run.started = true;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  char buffer[65536];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      run.timedOut = true;
      kill(child, SIGKILL);
      break;
    }
    pollfd p{out[0], POLLIN, 0};
    int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    if (ready <= 0) {
      continue;
    }
    ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) {
      break;
    }
    run.output.append(buffer, static_cast<size_t>(n));
  }
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (run.timedOut) {
    run.error = "QEMU did not finish within " + std::to_string(timeoutSeconds) + " s";
  }
  return run;
}

}  // namespace host

// peisim: boots a board's firmware volume on the host platform and reports what the firmware did.
#include <fmt/format.h>
#include <sys/personality.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "fwhost/ReportFormat.h"
#include "host/Text.h"
#include "tools/peisim/targets/Agreement.h"
#include "tools/peisim/reports/Blocks.h"
#include "tools/peisim/reports/Check.h"
#include "tools/peisim/command/CommandLine.h"
#include "tools/peisim/reports/HtmlReport.h"
#include "tools/peisim/volume/Inputs.h"
#include "tools/peisim/targets/MetalBoot.h"
#include "tools/peisim/reports/Output.h"
#include "tools/peisim/targets/OvmfBoot.h"
#include "tools/peisim/reports/Report.h"
#include "tools/peisim/volume/Size.h"
#include "tools/peisim/volume/VolumeReport.h"

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#endif

namespace {

using peisim::Command;
using peisim::fail;
using peisim::Json;
using peisim::Request;

bool underValgrind() {
#ifdef RUNNING_ON_VALGRIND
  return RUNNING_ON_VALGRIND != 0;
#else
  const char *preload = getenv("LD_PRELOAD");
  return preload != nullptr && strstr(preload, "vgpreload") != nullptr;
#endif
}

// Reports identical addresses run after run: the hook and table addresses inside the blocks and
// HOBs then compare byte for byte between runs. Under valgrind the re-exec cannot start (its loader
// needs the address it chose for itself), and there the addresses repeat from run to run anyway.
void withoutAddressRandomisation(char **argv) {
  int persona = personality(0xFFFFFFFF);
  if (persona == -1 || (persona & ADDR_NO_RANDOMIZE) != 0 || getenv("PEISIM_KEEP_ASLR") != nullptr || underValgrind()) {
    return;
  }
  if (personality(static_cast<unsigned long>(persona | ADDR_NO_RANDOMIZE)) != -1) {
    execv("/proc/self/exe", argv);
  }
}

int writeHobs(const peisim::BootResult &r, const std::string &dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    return fail(fmt::format("cannot create HOB directory {}: {}", dir, ec.message()));
  }
  for (const char *label : {"DefaultSkuHob", "CurrentSkuHob"}) {
    auto path = std::filesystem::path(dir) / (std::string(label) + ".bin");
    auto hob = std::find_if(r.hobs.begin(), r.hobs.end(), [&](const peisim::HobFile &h) { return h.label == label; });
    if (hob == r.hobs.end()) {
      // No stale file from an earlier run stands in for a missing HOB.
      std::filesystem::remove(path, ec);
      if (ec) {
        return fail(fmt::format("cannot remove {} ({} was not published): {}", path.string(), label, ec.message()));
      }
      continue;
    }
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char *>(hob->bytes.data()), static_cast<std::streamsize>(hob->bytes.size()));
    file.close();  // the buffered bytes reach the file here: a full device fails this, not the write
    if (!file) {
      return fail(fmt::format("cannot write {}: {}", path.string(), std::strerror(errno)));
    }
  }
  return 0;
}

// Code addresses in the files are named by the module layout of a boot with the same options: the
// layout a --hob-dir run had, since peisim loads the modules at the same addresses every run.
int decodeFiles(const std::vector<std::string> &files, bool json, const peisim::BootResult &layout,
                const peisim::RunInfo &run) {
  const peisim::CodeMap map(layout.images, layout.moduleDir);
  int status = 0;
  Json all = Json::array();
  std::string text = fmt::format("peisim decode: {}\n{}", fmt::join(files, ", "), peisim::runText(run));
  for (const std::string &name : files) {
    peisim::InputFile file = peisim::readDecodeInput(name);
    if (!file.bytes) {
      status = fail(fmt::format("{}: {}", name, file.error));
      all.push_back({{"file", name}, {"valid", false}, {"error", file.error}});
      continue;
    }
    if (peisim::looksLikeVolume(*file.bytes)) {
      status = peisim::decodeVolumeFile(name, *file.bytes, json, all, text) != 0 ? 1 : status;
      continue;
    }
    peisim::DecodedHob d = peisim::decodeHob(*file.bytes);
    if (!d.ok) {
      status = fail(fmt::format("{}: malformed SKU HOB: {}", name, d.error));
    }
    if (json) {
      Json j = peisim::hobJson(d, map);
      j["file"] = name;
      all.push_back(j);
    } else if (d.ok) {
      text += fmt::format("\n{}:\n{}", name, peisim::hobText(d, "  ", map));
    }
  }
  peisim::printReport(
      json ? peisim::jsonText(Json{{"schema", peisim::kSchema}, {"run", peisim::runJson(run, false)}, {"files", all}})
           : text);
  return status;
}

// --html: the page, from the same report structures the text and JSON come from.
template <typename MakePage>
int writeHtml(const Request &q, MakePage makePage) {
  if (q.htmlFile.empty()) {
    return 0;
  }
  std::string error;
  auto volume = host::readVolumeFile(q.options.volume, &error);
  const peisim::FlashLayout layout =
      volume ? peisim::flashLayout(*volume, q.options.moduleDir) : peisim::FlashLayout{false, error, 0, 0, 0, {}};
  if (std::string failed = peisim::writePage(q.htmlFile, makePage(layout)); !failed.empty()) {
    return fail(failed);
  }
  return 0;
}

// A boot under QEMU: on the bare-metal image (target qemu) or under the UEFI firmware (ovmf).
peisim::MetalBoot bootEmulated(const Request &q, const peisim::BootOptions &o, const std::string &where) {
  if (where == "ovmf") {
    peisim::OvmfBootOptions v;
    v.afterMemory = q.ovmfAfterMemory;
    v.shell = q.ovmfShell;
    v.alterHob = peisim::alterHobForTests();
    v.timeoutSeconds = q.metalTimeout.value_or(peisim::kMetalTimeoutSeconds);
    return peisim::bootOnOvmf(o, v);
  }
  peisim::MetalBootOptions m;
  // check reads the hooks' sideband outcomes from their accesses, which only the traced pass records.
  m.traced = q.trace || q.command == Command::Check;
  m.timeoutSeconds = q.metalTimeout.value_or(peisim::kMetalTimeoutSeconds);
  return peisim::bootOnMetal(o, m);
}

// One board on its target; what went wrong is reported and sets the status to 1.
peisim::BootResult bootBoard(const Request &q, const peisim::BoardInfo &board, const std::string &where, int &status) {
  peisim::BootOptions o = q.options;
  o.board = board;
  if (where == "host") {
    peisim::BootResult r = peisim::boot(o);
    if (!q.json) {
      peisim::printableNames(r);
    }
    for (const peisim::BootError &e : r.errors) {
      status = fail(fmt::format("{}: {}", board.name, q.json ? host::printable(e.text) : e.text));
    }
    return r;
  }
  peisim::MetalBoot metal = bootEmulated(q, o, where);
  if (q.metalReport) {
    peisim::printReport(metal.run.output);
  }
  if (!metal.result) {
    status = fail(fmt::format("{} on {}: {}", board.name, where, host::printable(metal.error)));
    peisim::BootResult empty;
    empty.board = board;
    empty.target = where;
    empty.run = peisim::newRun(where);
    empty.sidebandKnown = where == "host";
    empty.moduleDir = o.moduleDir;
    empty.errors.emplace_back(metal.error);
    return empty;
  }
  peisim::BootResult r = std::move(*metal.result);
  if (!q.json) {
    peisim::printableNames(r);
  }
  for (const peisim::BootError &e : r.errors) {
    status = fail(fmt::format("{} on {}: {}", board.name, where, q.json ? host::printable(e.text) : e.text));
  }
  // With the shell the run ends by the shell's reset -s (status 0) once the tool has run.
  const bool shell = r.shell.has_value();
  const int success = shell ? peisim::kShellExitStatus : static_cast<int>(metal_report::ExitStatusSuccess);
  if (shell && metal.run.timedOut) {
    status = fail(fmt::format("{} on {}: {}", board.name, where, metal.run.ending()));
  } else if (metal.run.exitStatus != success && (status == 0 || shell)) {
    status = fail(fmt::format("{} on {}: the image exited with status {}", board.name, where, metal.run.exitStatus));
  }
  for (const std::string &d : shell ? r.shell->disagreements : std::vector<std::string>{}) {
    status = fail(fmt::format("{} on {}, after DXE: {}", board.name, where, d));
  }
  return r;
}

// One board on two targets: the diff is the agreement of the two reports, field by field, the
// comparison the agreement tests make.
bool oneBoardOnTwoTargets(const Request &q) {
  return q.command == Command::Diff && q.boards[0].name == q.boards[1].name && q.targets[0] != q.targets[1];
}

// Every board of the request, in order; one board on two targets gets the target in its name.
std::vector<peisim::BootResult> bootAll(Request &q, int &status) {
  std::vector<peisim::BootResult> results;
  for (size_t i = 0; i < q.boards.size(); ++i) {
    results.push_back(bootBoard(q, q.boards[i], q.targets[i], status));
    if (oneBoardOnTwoTargets(q)) {
      results.back().board.name += "@" + q.targets[i];  // the columns say which
    }
    q.run.boards.push_back(results.back().board.name);
  }
  return results;
}

int runBoot(Request &q) {
  int status = 0;
  peisim::BootResult r = std::move(bootAll(q, status).front());  // a boot is large: moved, not copied
  if (q.metalReport) {
    return status;
  }
  if (!q.hobDir.empty()) {
    if (int s = writeHobs(r, q.hobDir); s != 0) {
      status = s;
    }
  }
  if (q.block != nullptr) {
    peisim::printReport(q.json
                            ? peisim::jsonText(Json{{"schema", peisim::kSchema},
                                                    {"run", peisim::runJson(q.run, true)},
                                                    {"block", peisim::blockJson(r, q.block->name)}})
                            : fmt::format("peisim: {} (board type {:#04x}, model {})\n{}\n{}", r.board.name, r.board.id,
                                          r.board.model, peisim::runText(q.run), peisim::blocksText(r, q.block->name)));
    return status;
  }
  peisim::ReportOptions report{q.trace, q.filter, q.run};
  peisim::printReport(q.json ? peisim::bootJsonText(r, report) : peisim::bootText(r, report));
  const int html = writeHtml(q, [&](const peisim::FlashLayout &v) { return peisim::bootPage(r, report, v); });
  return status != 0 ? status : html;
}

// The link tables of each selector case but the booted one, for diff: every board booted again with
// those selectors. The tables are data, the same files' on every target (the agreement tests hold
// each case on q35 to the host's), so they are read on the host, which is quick; one board on two
// targets has the same tables twice, and only its booted case is compared. A boot that fails is
// reported.
std::vector<peisim::SelectorCase> otherSelectorCases(const Request &q, int &status) {
  std::vector<peisim::SelectorCase> cases;
  if (q.boards.size() == 2 && q.boards[0].name == q.boards[1].name) {
    return cases;
  }
  for (auto [a, b] : peisim::otherSelectorCases(q.options.consumer)) {
    Request again = q;
    again.options.consumer.selectA = a;
    again.options.consumer.selectB = b;
    again.trace = false;
    again.metalReport = false;
    peisim::SelectorCase c{a, b, {}};
    for (size_t i = 0; i < q.boards.size(); ++i) {
      int bootStatus = 0;
      const peisim::BootResult r = bootBoard(again, q.boards[i], "host", bootStatus);
      status = bootStatus != 0 ? bootStatus : status;
      c.links.push_back(r.consumer.linkBlock ? std::optional(r.consumer.link) : std::nullopt);
    }
    cases.push_back(std::move(c));
  }
  return cases;
}

int runMatrix(Request &q) {
  int status = 0;
  std::vector<peisim::BootResult> results = bootAll(q, status);
  peisim::Matrix m;
  if (oneBoardOnTwoTargets(q)) {
    peisim::Agreement a = peisim::agreementOf(results[0], results[1], q.targets[0], q.targets[1], q.run.boards);
    if (!a.refused.empty()) {
      return fail(a.refused, 2);
    }
    m = std::move(a.matrix);
  } else {
    const bool anyLinks = std::any_of(results.begin(), results.end(),
                                      [](const peisim::BootResult &r) { return r.consumer.linkBlock.has_value(); });
    const std::vector<peisim::SelectorCase> cases = q.command == Command::Diff && anyLinks && status == 0
                                                        ? otherSelectorCases(q, status)
                                                        : std::vector<peisim::SelectorCase>{};
    m = peisim::matrixOf(results, q.trace, cases);
  }
  peisim::printReport(q.json ? peisim::matrixJsonText(m, q.view, q.run) : peisim::matrixText(m, q.view, q.run));
  if (writeHtml(q, [&](const peisim::FlashLayout &v) { return peisim::matrixPage(m, q.view, q.run, v); }) != 0) {
    return q.command == Command::Diff ? 2 : 1;
  }
  if (q.command == Command::Diff) {
    // As diff(1): 0 when the boards agree, 1 when they differ, 2 when a boot went wrong.
    return status != 0 ? 2 : peisim::shownRows(m, q.view).empty() ? 0 : 1;
  }
  return status;
}

int runCheck(Request &q) {
  int status = 0;
  std::vector<peisim::Finding> findings = peisim::checkBoots(bootAll(q, status));
  peisim::printReport(q.json ? peisim::jsonText(peisim::checkJson(findings, q.run))
                             : peisim::checkText(findings, q.run, q.view.wide));
  const int html = writeHtml(q, [&](const peisim::FlashLayout &v) { return peisim::checkPage(findings, q.run, v); });
  return findings.empty() && status == 0 && html == 0 ? 0 : 1;
}

// The layout boot comes before any file is read, as the boot that wrote them came first; without
// it no code address can be named, so its failure fails the command.
int runDecode(Request &q) {
  peisim::BootOptions o = q.options;
  o.board = q.boards.front();
  q.run.boards = {o.board.name};
  peisim::BootResult layout;
  std::string error;
  if (q.targets.front() == "host") {
    layout = peisim::boot(o);  // only where it put the modules matters here
    if (!q.json) {
      peisim::printableNames(layout);
    }
    error = layout.errors.empty() ? "" : layout.errors.front().text;
  } else {
    const peisim::MetalBoot metal = bootEmulated(q, o, q.targets.front());  // untraced: decode takes no --trace
    layout = metal.result ? *metal.result : peisim::BootResult{};
    error = metal.result ? "" : metal.error;
    if (!q.json) {
      peisim::printableNames(layout);
    }
  }
  int status = decodeFiles(q.files, q.json, layout, q.run);
  if (!error.empty()) {
    return fail(fmt::format("the layout boot of {} failed, so code addresses may be unnamed: {}", o.board.name,
                            host::printable(error)));
  }
  return status;
}

int runListBoards(const Request &q) {
  peisim::printReport(q.json ? peisim::boardListJson().dump(2) + "\n" : peisim::boardListText());
  return 0;
}

int run(Request &q) {
  switch (q.command) {
    case Command::Boot:
    case Command::Block:
      return runBoot(q);
    case Command::All:
    case Command::Diff:
      return runMatrix(q);
    case Command::Check:
      return runCheck(q);
    case Command::Decode:
      return runDecode(q);
    case Command::Size:
      return peisim::runSizeCommand(q.options.volume, q.options.moduleDir, q.json, q.budgetFile);
    case Command::ListBoards:
      return runListBoards(q);
  }
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  files::holdStandardStreams();
  withoutAddressRandomisation(argv);
  peisim::ParsedCommandLine parsed = peisim::parseCommandLine(argc, argv);
  if (!parsed.request) {
    return peisim::finishOutput(parsed.exitStatus, parsed.exitStatus == 2 ? 2 : 1);  // --help, --version
  }
  // A report that did not reach standard output fails the run; diff keeps 1 for "they differ".
  return peisim::finishOutput(run(*parsed.request), parsed.request->command == Command::Diff ? 2 : 1);
}

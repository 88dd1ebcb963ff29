// peisim: boots a board's firmware volume on the host platform and reports what the firmware did.
#include <fmt/format.h>
#include <sys/personality.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>

#include "host/Text.h"
#include "metal/ReportFormat.h"
#include "tools/peisim/Blocks.h"
#include "tools/peisim/Check.h"
#include "tools/peisim/Inputs.h"
#include "tools/peisim/MetalBoot.h"
#include "tools/peisim/Report.h"
#include "tools/peisim/Size.h"
#include "tools/peisim/VolumeReport.h"

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#endif

namespace {

using peisim::Json;

// Goes to stderr, so a report or JSON on stdout stays parseable. The code comes back as the return
// value, which lets callers write `return fail(...)` or store it in a running status; the default
// 1 marks a run that went wrong and 2 a request that could not be carried out.
int fail(const std::string &message, int code = 1) {
  fmt::print(stderr, "peisim: {}\n", message);
  return code;
}

// An option the user got wrong: the message, where to read how it goes, and status 2.
int usage(const std::string &message) {
  return fail(message + "\nRun with --help for more information.", 2);
}

// With the valgrind header present, its macro asks the running process directly. Without it, the
// test falls back to the preload library that valgrind puts into LD_PRELOAD.
// withoutAddressRandomisation relies on the answer to skip its re-exec.
bool underValgrind() {
#ifdef RUNNING_ON_VALGRIND
  return RUNNING_ON_VALGRIND != 0;
#else
  const char *preload = getenv("LD_PRELOAD");
  return preload != nullptr && strstr(preload, "vgpreload") != nullptr;
#endif
}

std::optional<double> parseSeconds(const std::string &text) {
  char *end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  // Rejects empty text, trailing characters (in "10s" end stops at the s) and values outside 0 to
  // 1000000. The range is written as a negated "inside" test because every comparison with NaN is
  // false: "nan" fails it here, while a test of v < 0 || v > 1e6 would let it through.
  if (text.empty() || end != text.c_str() + text.size() || !(v >= 0 && v <= 1e6)) {
    return std::nullopt;
  }
  return v;
}

std::optional<uint64_t> parseNumber(const std::string &text, uint64_t max) {
  // std::stoull accepts a minus sign and wraps the result, so "-1" would become the largest 64-bit
  // value. Signs are turned away before it sees the text.
  if (text.empty() || text[0] == '-' || text[0] == '+') {
    return std::nullopt;
  }
  try {
    size_t used = 0;
    // Base 0 lets the prefix choose the base, so 0x30 and 48 both give 48. stoull throws when
    // there are no digits or the value overflows, and the catch turns either into nullopt; `used`
    // exposes trailing text, as in "12ab", where it is 2 and not 4.
    uint64_t v = std::stoull(text, &used, 0);
    if (used != text.size() || v > max) {
      return std::nullopt;
    }
    return v;
  } catch (const std::exception &) {
    return std::nullopt;
  }
}

// Reports identical addresses run after run: the hook and table addresses inside the blocks and
// HOBs then compare byte for byte between runs. Under valgrind the re-exec cannot start (its loader
// needs the address it chose for itself), and there the addresses repeat from run to run anyway.
void withoutAddressRandomisation(char **argv) {
  // The argument 0xFFFFFFFF reads the current persona without changing it.
  int persona = personality(0xFFFFFFFF);
  // The flag survives execv, so the second pass through main finds ADDR_NO_RANDOMIZE set and
  // returns here. Without that test the process would re-execute itself forever. Setting
  // PEISIM_KEEP_ASLR to any value, even an empty one, also keeps the process as it is.
  if (persona == -1 || (persona & ADDR_NO_RANDOMIZE) != 0 || getenv("PEISIM_KEEP_ASLR") != nullptr || underValgrind()) {
    return;
  }
  if (personality(static_cast<unsigned long>(persona | ADDR_NO_RANDOMIZE)) != -1) {
    // execv returns only on failure. The run then carries on in this process, where addresses may
    // differ from one run to the next, so a failed re-exec is not an error.
    execv("/proc/self/exe", argv);
  }
}

std::string boardList() {
  std::string list;
  for (const peisim::BoardInfo &b : peisim::knownBoards()) {
    list += fmt::format("{}{} ({:#04x})", list.empty() ? "" : ", ", b.name, b.id);
  }
  return list;
}

// Returns 0 or the status of the first failure, whose message has been printed by then. A HOB
// absent from the result is not a failure: its file is removed and the loop moves on to the other
// label.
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
      std::filesystem::remove(path, ec);  // no stale file from an earlier run stands in for a missing HOB
      continue;
    }
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char *>(hob->bytes.data()), static_cast<std::streamsize>(hob->bytes.size()));
    if (!file) {
      return fail(fmt::format("cannot write {}", path.string()));
    }
  }
  return 0;
}

// Code addresses in the files are named by the module layout of a boot with the same options: the
// layout a --hob-dir run had, since peisim loads the modules at the same addresses every run.
int decodeFiles(const std::vector<std::string> &files, bool json, const peisim::BootResult &layout,
                const peisim::RunInfo &run) {
  // One map serves all the files, so symbol files and blocks that were decoded for one file are
  // reused for the next.
  const peisim::CodeMap map(layout.images, layout.moduleDir);
  // Failures set this without leaving the loop: the remaining files are still decoded and the exit
  // status is 1 at the end. A later good file does not reset it, which is why the volume branch
  // below passes the old status through.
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
    // The content decides between volume and HOB, not the file name. This test has to come first,
    // as everything that is not recognised as a volume is decoded as a HOB.
    if (peisim::looksLikeVolume(*file.bytes)) {
      status = peisim::decodeVolumeFile(name, *file.bytes, json, all, text) != 0 ? 1 : status;
      continue;
    }
    peisim::DecodedHob d = peisim::decodeHob(*file.bytes);
    if (!d.ok) {
      status = fail(fmt::format("{}: malformed SKU HOB: {}", name, d.error));
    }
    // A malformed HOB still gets an entry in the JSON list, so that list covers every file named.
    // In text mode its message on stderr is all there is, and only a good HOB adds a section.
    if (json) {
      Json j = peisim::hobJson(d, map);
      j["file"] = name;
      all.push_back(j);
    } else if (d.ok) {
      text += fmt::format("\n{}:\n{}", name, peisim::hobText(d, "  ", map));
    }
  }
  fmt::print("{}", json ? peisim::jsonText(
                              Json{{"schema", peisim::kSchema}, {"run", peisim::runJson(run, false)}, {"files", all}})
                        : text);
  return status;
}

// Where the boards boot and from which files; the options that shaped the run are added to it.
peisim::RunInfo runInfo(const peisim::BootOptions &o, const std::string &target, const std::string &hardware,
                        const std::string &fvFile) {
  peisim::RunInfo run;
  run.target = target;
  run.hardware = target == "qemu" ? "q35" : hardware;  // the emulated machine is q35 whatever the host profile
  run.moduleDir = o.moduleDir;
  run.volume = fvFile;
  return run;
}

// Empty pieces are kept: "A,,B" gives A, an empty name and B, and "A," ends with an empty name.
// Since the piece after the last comma is added behind the loop, text without a comma comes back
// as a list of one.
std::vector<std::string> splitList(const std::string &text) {
  std::vector<std::string> out;
  size_t from = 0;
  for (size_t at; (at = text.find(',', from)) != std::string::npos; from = at + 1) {
    out.push_back(text.substr(from, at - from));
  }
  out.push_back(text.substr(from));
  return out;
}

}  // namespace

int main(int argc, char **argv) {
  // Comes before anything else because it may start the program again from the top: whatever was
  // parsed or printed before it would be done twice.
  withoutAddressRandomisation(argv);

  CLI::App app{"Boots a board's PEI firmware volume on the host platform and reports what the firmware did."};
  // Lets options of the main command be given after a subcommand, as in "diff A B --json".
  // Subcommands take this setting over from the parent when they are created, so it has to precede
  // the add_subcommand calls.
  app.fallthrough();
  std::string boardText = "Harrowfield", platformInfo = "before", migrateText, direction = "up",
              migrateAfter = "SkuSelector", hobDir, moduleDir, fvFile, blockName, boardsText, rowPattern;
  // The numeric options are held as text, and parseNumber and parseSeconds check them after
  // parsing. That way the accepted forms and the messages are the program's own.
  std::string earlyByte = "0", sataByte = "1", sata2Byte = "1", selectA = "0", selectB = "0", timeoutText = "10";
  bool trace = false, json = false, all = false, metalReport = false, listBoards = false;
  std::string target = "host", hardware = "default";
  std::vector<std::string> traceFilters;
  app.add_option("--board", boardText, "Board to boot, by name or board type (default Harrowfield, 0x30)");
  app.add_option("--platform-info", platformInfo,
                 "When the platform information appears: before or after the "
                 "selector is dispatched")
      ->check(CLI::IsMember({"before", "after"}));
  app.add_option("--migrate", migrateText, "Move the PEI heap by this many bytes (e.g. 0x100000)");
  CLI::Option *directionOption = app.add_option("--migrate-direction", direction, "Direction of the move: up or down")
                                     ->check(CLI::IsMember({"up", "down"}));
  CLI::Option *afterOption =
      app.add_option("--migrate-after", migrateAfter, "Module after which the heap moves (default SkuSelector)");
  app.add_option("--early-byte", earlyByte, "Consumer settings byte 0x175 read by EarlyHook (default 0)");
  app.add_option("--sata-byte", sataByte, "Consumer settings byte 0x9B1 read by LateHook (default 1)");
  app.add_option("--sata2-byte", sata2Byte, "Consumer settings byte 0x9B2 read by LateHook (default 1)");
  app.add_option("--select-a", selectA, "SelectA passed to GetLinkTables (default 0)");
  app.add_option("--select-b", selectB, "SelectB passed to GetLinkTables (default 0)");
  app.add_flag("--trace", trace, "List every hardware access in order, each with the module (and hook) that made it");
  app.add_option("--trace-filter", traceFilters,
                 "Show only the accesses of --trace (implied) that match: kind=io|mmio|cpu, address=FIRST[-LAST], "
                 "module=NAME (a module or hook); repeatable, comma-separated values");
  app.add_option("--hob-dir", hobDir, "Write the published HOBs to DIR/DefaultSkuHob.bin and DIR/CurrentSkuHob.bin");
  app.add_option("--block", blockName,
                 "Print only this block, field by field, as the consumer receives it (GpioInitBlock, ClockGenBlock, "
                 "PcdHookBlock, StrapTableBlock, ChipsetHookBlock, LinkConfigBlock)");
  app.add_flag("--json", json, "Print JSON instead of text");
  app.add_flag("--all", all, "Boot every board and print one matrix, boards as columns");
  app.add_option("--boards", boardsText, "With --all or check: only these boards, comma-separated");
  app.add_option("--rows", rowPattern, "With --all or diff: only the rows whose name matches this regular expression");
  app.add_flag("--list-boards", listBoards, "List the boards: name, board type, model, module families");
  app.add_option("--module-dir", moduleDir, "Directory holding the module binaries (default: modules/ beside peisim)");
  app.add_option("--fv", fvFile, "Firmware-volume list to dispatch instead of the built-in one");
  app.add_option("--target", target, "Where to boot: host (this process) or qemu (the bare-metal image on q35)")
      ->check(CLI::IsMember({"host", "qemu"}));
  app.add_option("--hardware", hardware, "Host hardware model: default, or q35 (what the bare-metal image meets)")
      ->check(CLI::IsMember({"default", "q35"}));
  app.add_flag("--metal-report", metalReport, "With --target qemu: print the image's serial report as it came");
  app.add_option("--timeout", timeoutText,
                 "Seconds each call into the firmware may take before the boot is ended (default 10; 0: no limit)");

  CLI::App *diff = app.add_subcommand("diff", "Boot two boards and show only what differs (exit 1 when they differ)");
  std::vector<std::string> diffBoards;
  diff->add_option("boards", diffBoards, "Two boards, by name or board type; BOARD@host or BOARD@qemu picks a target")
      ->required()
      ->expected(2);
  CLI::App *check = app.add_subcommand(
      "check", "Boot every board (or those named) and report every fault found, with board and module (exit 1 on any)");
  std::vector<std::string> checkBoards;
  check->add_option("boards", checkBoards, "Boards to check, by name or board type (default: every board)");
  CLI::App *decode =
      app.add_subcommand("decode", "Decode HOB files written by --hob-dir (or by other tools) and firmware volumes");
  std::vector<std::string> files;
  decode->add_option("files", files, "HOB files or firmware volumes (told apart by content)")->required();
  CLI::App *size = app.add_subcommand("size", "Section sizes of every module of the firmware volume");
  std::string budgetFile;
  size->add_option("--budget", budgetFile, "Fail when the volume's loaded bytes exceed the budget in this file");
  std::string sizeVolume;
  size->add_option("--volume", sizeVolume,
                   "Firmware volume file whose bytes are reported (default fv/BoardConfig.fv beside peisim)");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &e) {
    // CLI11 reports --help by an exception too. app.exit prints the help and gives status 0, while
    // real parse errors go through usage and end with 2.
    if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
      return app.exit(e);  // --help
    }
    return usage(e.what());
  }

  // Answered before the other options are checked, as the list needs neither a boot nor a volume.
  if (listBoards) {
    fmt::print("{}", json ? peisim::boardListJson().dump(2) + "\n" : peisim::boardListText());
    return 0;
  }

  peisim::BootOptions options;
  options.moduleDir = moduleDir.empty() ? peisim::modulesBesideExecutable() : moduleDir;
  options.platformInfo =
      platformInfo == "after" ? peisim::PlatformInfoPoint::AfterSelector : peisim::PlatformInfoPoint::BeforeSelector;
  // Both members are references, so the loop's copy of a ByteOption still writes straight into
  // options.consumer. A further byte setting needs just one more row in the list below.
  struct ByteOption {
    const char *name;
    const std::string &text;
    uint8_t &target;
  };
  for (ByteOption b : {ByteOption{"--early-byte", earlyByte, options.consumer.earlyHookByte},
                       ByteOption{"--sata-byte", sataByte, options.consumer.sataByte},
                       ByteOption{"--sata2-byte", sata2Byte, options.consumer.secondSataByte},
                       ByteOption{"--select-a", selectA, options.consumer.selectA},
                       ByteOption{"--select-b", selectB, options.consumer.selectB}}) {
    // The limit of 0xFF is what makes the narrowing cast below lossless: 256 is refused here and
    // does not turn into 0.
    auto v = parseNumber(b.text, 0xFF);
    if (!v) {
      return usage(fmt::format("{} needs a byte value (0 to 255, decimal or 0x-hex), not '{}'", b.name, b.text));
    }
    b.target = static_cast<uint8_t>(*v);
  }
  auto timeout = parseSeconds(timeoutText);
  if (!timeout) {
    return usage(
        fmt::format("--timeout needs a number of seconds (for example 10 or 0.5; 0: no limit), not '{}'", timeoutText));
  }
  options.timeoutSeconds = *timeout;
  // Both strings carry defaults, so looking at their values cannot tell whether the user gave the
  // option. count() can, and without --migrate either option would have no effect on the boot.
  for (const CLI::Option *o : {afterOption, directionOption}) {
    if (o->count() > 0 && migrateText.empty()) {
      return usage(fmt::format("{} places a memory migration: it needs --migrate", o->get_name()));
    }
  }
  // Empty text means no migration. The limit of 0x7FFFFFFF lets the distance take either sign
  // below without overflow, and 0 is refused because it would move nothing.
  if (!migrateText.empty()) {
    auto v = parseNumber(migrateText, 0x7FFFFFFF);
    if (!v || *v == 0) {
      return usage(fmt::format("--migrate needs a positive byte distance, not '{}'", migrateText));
    }
    // The direction becomes the sign of the distance: --migrate 0x100000 with direction down is
    // stored as -1048576, with up as 1048576.
    options.migration =
        peisim::Migration{direction == "down" ? -static_cast<int64_t>(*v) : static_cast<int64_t>(*v), migrateAfter};
  }
  // Replaces the built-in list, so it has to happen before the size command and before the
  // --migrate-after check, both of which read options.volume. A list that cannot be read or parsed
  // ends with status 2, before any boot.
  if (!fvFile.empty()) {
    peisim::InputFile file = peisim::readInputFile(fvFile, peisim::kLargestVolumeList, "firmware-volume list");
    if (!file.bytes) {
      return fail(fmt::format("cannot read firmware-volume list {}: {}", fvFile, file.error), 2);
    }
    std::string text(file.bytes->begin(), file.bytes->end()), error;
    auto volume = host::parseFirmwareVolume(text, &error);
    if (!volume) {
      return fail(fmt::format("{}: {}", fvFile, error), 2);
    }
    options.volume = *volume;
  }
  // Leaves here because it boots nothing: the board names, the trace filter and the presence of
  // QEMU do not matter to it.
  if (size->parsed()) {
    return peisim::runSizeCommand(options.volume, options.moduleDir, json, budgetFile, sizeVolume);
  }
  // Looked up in the volume that will really be dispatched, so with --fv the module has to be in
  // the user's list. The default SkuSelector is checked in the same way when --migrate-after is
  // not given.
  if (options.migration) {
    bool listed = std::any_of(options.volume.begin(), options.volume.end(),
                              [&](const host::FvEntry &e) { return e.name == options.migration->afterModule; });
    if (!listed) {
      return usage(fmt::format("--migrate-after names {}, which is not in the firmware volume", migrateAfter));
    }
  }
  std::string filterError;
  auto filter = peisim::parseTraceFilter(traceFilters, &filterError);
  if (!filter) {
    return usage(filterError);
  }
  // A filter alone turns tracing on. This has to be settled before bootBoard runs, because the
  // bare-metal boot is told through m.traced whether to record accesses.
  trace = trace || !traceFilters.empty();
  const peisim::BlockKind *block = nullptr;
  if (!blockName.empty()) {
    // The lookup ignores case and returns the table's own entry. Later code uses block->name and
    // not the user's spelling, since the report functions compare names exactly.
    block = peisim::blockKindNamed(blockName);
    if (block == nullptr) {
      return usage(
          fmt::format("--block names no block: '{}' (GpioInitBlock, ClockGenBlock, PcdHookBlock, "
                      "StrapTableBlock, ChipsetHookBlock, LinkConfigBlock)",
                      blockName));
    }
  }
  peisim::MatrixView view;
  view.onlyDiffering = diff->parsed();
  view.rowPattern = rowPattern;
  try {
    // Called on an empty matrix just for the regex_error that a bad pattern raises. The user hears
    // of a mistyped --rows now and not after all the boards have booted.
    peisim::shownRows({}, view);
  } catch (const std::regex_error &e) {
    return usage(fmt::format("--rows needs a regular expression, not '{}': {}", rowPattern, e.what()));
  }

  options.hardware = hardware == "q35" ? peisim::HardwareProfile::Q35 : peisim::HardwareProfile::Default;

  // Each board with the target it boots on; a missing QEMU or image is a usage error.
  std::vector<peisim::BoardInfo> boards;
  std::vector<std::string> targets;
  // Appends the boards it finds to `boards` and returns the first name it cannot find; nullopt
  // means that all were found. On an unknown name the boards before it have been added already,
  // which does no harm because every caller then returns.
  auto named = [&](const std::vector<std::string> &names) -> std::optional<std::string> {
    for (const std::string &b : names) {
      auto found = peisim::findBoard(b);
      if (!found) {
        return b;
      }
      boards.push_back(*found);
    }
    return std::nullopt;
  };
  if (diff->parsed()) {
    // A copy, since the target suffix is cut off it below. For "0x30@qemu" the board becomes 0x30
    // and `where` becomes qemu; a name without '@' keeps the target from --target.
    for (std::string b : diffBoards) {
      std::string where = target;
      if (size_t at = b.rfind('@'); at != std::string::npos) {
        where = b.substr(at + 1);
        b = b.substr(0, at);
        if (where != "host" && where != "qemu") {
          return fail(fmt::format("unknown target '{}' in '{}' (host or qemu)", where, diffBoards.back()), 2);
        }
      }
      if (auto unknown = named({b})) {
        return usage(fmt::format("unknown board '{}' (known: {})", *unknown, boardList()));
      }
      // Pushed in step with `boards`, so index i means the same board in both lists.
      targets.push_back(where);
    }
  } else if (all || check->parsed()) {
    // Boards named after check win over --boards, and with neither given all known boards are
    // booted. Under --all without check, checkBoards is empty, which leaves --boards to decide.
    std::vector<std::string> names = !checkBoards.empty()  ? checkBoards
                                     : !boardsText.empty() ? splitList(boardsText)
                                                           : std::vector<std::string>{};
    if (names.empty()) {
      boards = peisim::knownBoards();
    } else if (auto unknown = named(names)) {
      return usage(fmt::format("unknown board '{}' (known: {})", *unknown, boardList()));
    }
  } else if (auto unknown = named({boardText})) {
    return usage(fmt::format("unknown board '{}' (known: {})", *unknown, boardList()));
  }

  // Gives every board a target. After diff the list has one entry per board already, so nothing
  // changes; for the other commands it is empty and gets filled with the --target value. The boot
  // loop indexes both lists with the same i.
  targets.resize(boards.size(), target);
  // Checked once, before the first boot, so that a run over many boards does not fail on the same
  // missing tool again and again. Status 2 sets this apart from a firmware fault.
  if (std::find(targets.begin(), targets.end(), "qemu") != targets.end()) {
    if (host::findQemu().empty()) {
      return fail("qemu-system-i386 not found; install it with: apt-get install qemu-system-x86 (or set PEI_QEMU)", 2);
    }
    if (!std::filesystem::is_regular_file(host::defaultMetalImage())) {
      return fail(
          fmt::format("bare-metal image {} not found; build it with: cmake --build build --target pei-metal.elf",
                      host::defaultMetalImage()),
          2);
    }
  }

  // Boots one board and returns a result even when the boot failed, so results stay in step with
  // boards. Problems are printed at once and recorded in `status`, which is not set back to 0: one
  // bad board marks the whole run.
  auto bootBoard = [&](const peisim::BoardInfo &board, const std::string &where, int &status) {
    // Each boot works on its own copy, so a board set here does not reach the shared options that
    // the next boot and the run description use.
    peisim::BootOptions o = options;
    o.board = board;
    if (where == "host") {
      peisim::BootResult r = peisim::boot(o);
      for (const std::string &e : r.errors) {
        status = fail(fmt::format("{}: {}", board.name, e));
      }
      return r;
    }
    peisim::MetalBootOptions m;
    m.traced = trace;
    peisim::MetalBoot metal = peisim::bootOnMetal(o, m);
    // Printed before the result is looked at, so the serial output is there to read even when no
    // result could be made from it.
    if (metalReport) {
      fmt::print("{}", metal.run.output);
    }
    if (!metal.result) {
      status = fail(fmt::format("{} on qemu: {}", board.name, metal.error));
      // Stands for the boot that gave no result. It carries the board, the target and the error,
      // so the matrix and the checks still have an entry for this board.
      peisim::BootResult empty;
      empty.board = board;
      empty.target = "qemu";
      empty.moduleDir = o.moduleDir;
      empty.errors.push_back(metal.error);
      return empty;
    }
    for (const std::string &e : metal.result->errors) {
      status = fail(fmt::format("{} on qemu: {}", board.name, e));
    }
    // Looked at only while no failure has been recorded, so errors just printed for this boot are
    // not followed by a second message about its exit status.
    if (metal.run.exitStatus != static_cast<int>(metal_report::ExitStatusSuccess) && status == 0) {
      status = fail(fmt::format("{} on qemu: the image exited with status {}", board.name, metal.run.exitStatus));
    }
    return *metal.result;
  };

  peisim::RunInfo run = runInfo(options, target, hardware, fvFile);
  // Records one option for the report header: its flag, its JSON key, its value and the
  // command-line words that would set it. An empty word list means that nothing needs to be typed
  // for it.
  auto option = [&](const char *flag, const char *key, Json value, std::vector<std::string> words) {
    run.options.push_back({flag, key, std::move(value), std::move(words)});
  };
  option("--platform-info", "platformInfo", platformInfo, {"--platform-info", platformInfo});
  if (options.migration) {
    option("--migrate", "migrate",
           Json{{"distance", options.migration->distance}, {"after", options.migration->afterModule}},
           {"--migrate", migrateText, "--migrate-direction", direction, "--migrate-after", migrateAfter});
  } else {
    // A null value with no words keeps the key in the JSON when there is no migration, so readers
    // find the same set of keys in every run.
    option("--migrate", "migrate", nullptr, {});
  }
  const host::ConsumerSettings &c = options.consumer;
  // The parsed byte is recorded, not the user's text: --early-byte 0x1F appears as 31, so two
  // spellings of one value describe the same run. std::to_string promotes the byte to int, which
  // makes it print as a number and not as a character.
  option("--early-byte", "earlyByte", c.earlyHookByte, {"--early-byte", std::to_string(c.earlyHookByte)});
  option("--sata-byte", "sataByte", c.sataByte, {"--sata-byte", std::to_string(c.sataByte)});
  option("--sata2-byte", "sata2Byte", c.secondSataByte, {"--sata2-byte", std::to_string(c.secondSataByte)});
  option("--select-a", "selectA", c.selectA, {"--select-a", std::to_string(c.selectA)});
  option("--select-b", "selectB", c.selectB, {"--select-b", std::to_string(c.selectB)});
  option("--timeout", "timeout", options.timeoutSeconds, {"--timeout", fmt::format("{}", options.timeoutSeconds)});
  // The value is true under a filter as well, but the word --trace is left out then, since the
  // filter words recorded next imply it.
  option("--trace", "trace", trace,
         trace && traceFilters.empty() ? std::vector<std::string>{"--trace"} : std::vector<std::string>{});
  std::vector<std::string> filterWords;
  for (const std::string &f : traceFilters) {
    filterWords.insert(filterWords.end(), {"--trace-filter", f});
  }
  option("--trace-filter", "traceFilter", traceFilters, filterWords);
  // For options whose default is empty text: one that was not given is recorded as null with no
  // words, otherwise as its text with flag and value.
  auto given = [](const std::string &value, const char *flag) {
    return std::pair{value.empty() ? Json(nullptr) : Json(value),
                     value.empty() ? std::vector<std::string>{} : std::vector<std::string>{flag, value}};
  };
  for (auto [flag, key, value] :
       {std::tuple{"--hob-dir", "hobDir", &hobDir}, std::tuple{"--block", "block", &blockName},
        std::tuple{"--boards", "boards", &boardsText}, std::tuple{"--rows", "rows", &rowPattern}}) {
    auto [j, words] = given(*value, flag);
    option(flag, key, j, words);
  }

  if (decode->parsed()) {
    // The layout boot comes before any file is read, as the boot that wrote them came first.
    run.command = "decode";
    peisim::BootOptions o = options;
    auto named = peisim::findBoard(boardText);
    // The board name was checked above only if --board chose the board. With --all, for example,
    // an unknown name gets this far, and the layout then comes from Harrowfield.
    o.board = named ? *named : *peisim::findBoard("Harrowfield");
    run.boards = {o.board.name};
    peisim::BootResult layout;
    if (target == "host") {
      layout = peisim::boot(o);  // only where it put the modules matters here
    } else {
      peisim::MetalBoot metal = peisim::bootOnMetal(o, {});
      // Without a result the layout has no images. The files are still decoded, but code addresses
      // are then shown as lying in no module.
      layout = metal.result ? *metal.result : peisim::BootResult{};
    }
    return decodeFiles(files, json, layout, run);
  }

  int status = 0;
  std::vector<peisim::BootResult> results;
  for (size_t i = 0; i < boards.size(); ++i) {
    results.push_back(bootBoard(boards[i], targets[i], status));
    // The suffix goes on the result and not on `boards`, so the comparison of names still holds on
    // the second pass. Diffing Harrowfield@host with Harrowfield@qemu gives two columns with just
    // those names; two different boards keep their plain ones.
    if (boards.size() == 2 && diff->parsed() && boards[0].name == boards[1].name && targets[0] != targets[1]) {
      results.back().board.name += "@" + targets[i];  // one board on two targets: the columns say which
    }
    run.boards.push_back(results.back().board.name);
  }
  // bootBoard has printed the raw report already, so no formatted report follows, whichever
  // command was given.
  if (metalReport) {
    return status;
  }
  if (check->parsed()) {
    run.command = "check";
    std::vector<peisim::Finding> findings = peisim::checkBoots(results);
    fmt::print("{}", json ? peisim::jsonText(peisim::checkJson(findings, run)) : peisim::checkText(findings, run));
    // Status 1 covers both kinds of trouble: a finding, or a boot that set `status` on the way. An
    // empty list of findings alone is not enough for 0.
    return findings.empty() && status == 0 ? 0 : 1;
  }
  if (diff->parsed() || all) {
    run.command = diff->parsed() ? "diff" : "all";
    peisim::Matrix m = peisim::matrixOf(results);
    fmt::print("{}", json ? peisim::jsonText(peisim::matrixJson(m, view, run)) : peisim::matrixText(m, view, run));
    if (diff->parsed()) {
      // As diff(1): 0 when the boards agree, 1 when they differ, 2 when a boot went wrong.
      return status != 0 ? 2 : peisim::shownRows(m, view).empty() ? 0 : 1;
    }
    return status;
  }
  // check, diff and --all have returned by now, so there is exactly one board and front() exists.
  const peisim::BootResult &r = results.front();
  // A failure to write the HOBs changes the exit status but does not keep the report from being
  // printed. Success leaves an earlier boot failure in `status` alone.
  if (!hobDir.empty()) {
    if (int s = writeHobs(r, hobDir); s != 0) {
      status = s;
    }
  }
  // Dereferencing the filter is sound here because a filter that did not parse ended the program
  // further up.
  peisim::ReportOptions report{trace, *filter, run};
  if (block != nullptr) {
    fmt::print("{}", json ? peisim::jsonText(Json{{"schema", peisim::kSchema},
                                                  {"run", peisim::runJson(run, true)},
                                                  {"block", peisim::blockJson(r, block->name)}})
                          : fmt::format("peisim: {} (board type {:#04x}, model {})\n{}\n{}", r.board.name, r.board.id,
                                        r.board.model, peisim::runText(run), peisim::blocksText(r, block->name)));
    return status;
  }
  fmt::print("{}", json ? peisim::jsonText(peisim::bootJson(r, report)) : peisim::bootText(r, report));
  return status;
}

// Every option of peisim once, and the run record made from it: each option's value in
// run.options, and the words that make the run again on the Options line.
#include "tools/peisim/command/OptionTable.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

namespace peisim {
namespace {

// Adds one option to run.options, the step through which each record function below ends. The
// value is stored whether or not it is the default, while the words are dropped for a default, so
// the Options line carries only what differs. An option without a key, such as --wide, gets an
// empty one.
void add(RunInfo &run, const OptionSpec &o, Json value, bool isDefault, std::vector<std::string> words) {
  run.options.push_back({o.flag, o.key != nullptr ? o.key : "", std::move(value),
                         isDefault ? std::vector<std::string>{} : std::move(words)});
}

// Reads an option's string straight from the command-line words through the member pointer in its
// table row. std::get throws std::bad_variant_access when the row points at a bool or a list, so
// only string options may use it. The reference points into w and lives no longer than w does.
const std::string &text(const OptionSpec &o, const CommandWords &w) {
  return w.*std::get<std::string CommandWords::*>(o.words);
}

// One word out of a few ("--platform-info after").
void recordWord(const OptionSpec &o, const Request &, const CommandWords &w, RunInfo &run) {
  // The test compares the text, so "--platform-info before" typed out in full counts as the
  // default and adds no words, while "after" adds "--platform-info after".
  add(run, o, text(o, w), text(o, w) == o.byDefault, {o.flag, text(o, w)});
}

// A value that is none when not given ("--rows gpio").
void recordText(const OptionSpec &o, const Request &, const CommandWords &w, RunInfo &run) {
  const std::string &value = text(o, w);
  // An empty string stands for an option that was not given: the value becomes JSON null, not "",
  // and no words are kept. With "--rows gpio" the value is "gpio" and the words are "--rows gpio".
  add(run, o, value.empty() ? Json(nullptr) : Json(value), value.empty(), {o.flag, value});
}

// For switches whose state is taken as given: off is the default, and on adds the flag alone, with
// no value after it. The row's words must point at a bool, or std::get throws.
void recordFlag(const OptionSpec &o, const Request &, const CommandWords &w, RunInfo &run) {
  const bool given = w.*std::get<bool CommandWords::*>(o.words);
  add(run, o, given, !given, {o.flag});
}

// The consumer's byte as read, in decimal.
void recordByte(const OptionSpec &o, const Request &r, const CommandWords &, RunInfo &run) {
  // Follows the row's member pointer into the checked settings, not the typed text. The pointer
  // must be set, as the consumerByte helper below does for its rows; a row without it must not
  // name this function.
  const uint8_t value = r.options.consumer.*o.consumerByte;
  // The default comes from a freshly built ConsumerSettings, the same source as the row's
  // byDefault, so the two can't drift apart. std::to_string widens the byte to an int and so
  // writes digits, not a character: 0x1F becomes "31".
  add(run, o, value, value == host::ConsumerSettings{}.*o.consumerByte, {o.flag, std::to_string(value)});
}

void recordSeconds(const OptionSpec &o, const Request &r, const CommandWords &, RunInfo &run) {
  const double seconds = r.options.timeoutSeconds;
  // Compares numbers, not text, so another spelling of the default's value still counts as the
  // default. std::stod throws if the row's byDefault is not a number, so that text must stay
  // numeric. The words are written from the number: 2.5 gives "--timeout 2.5".
  add(run, o, seconds, seconds == std::stod(o.byDefault), {o.flag, fmt::format("{}", seconds)});
}

// The move with its direction and module where they are not their defaults.
void recordMigration(const OptionSpec &o, const Request &r, const CommandWords &w, RunInfo &run) {
  const std::optional<Migration> &m = r.options.migration;
  // Without a move the option is still listed, with a null value and no words. A direction or
  // module given without a move is then left out of the record, as neither has a record function
  // of its own.
  if (!m) {
    add(run, o, nullptr, true, {});
    return;
  }
  // The distance goes into the words as typed, so 0x100000 stays in hexadecimal, while the JSON
  // value below takes the number from the request.
  std::vector<std::string> words = {o.flag, w.migrate};
  // These two rows have no record function, so this loop is what carries them into the record.
  // With "--migrate 0x100000 --migrate-direction down" the words are those four; --migrate-after
  // is left out because it still equals its default. Renaming either flag in the table means
  // renaming it here, or optionNamed throws.
  for (const char *flag : {"--migrate-direction", "--migrate-after"}) {
    const OptionSpec &part = optionNamed(flag);
    if (text(part, w) != part.byDefault) {
      words.insert(words.end(), {flag, text(part, w)});
    }
  }
  add(run, o, Json{{"distance", m->distance}, {"after", m->afterModule}}, false, words);
}

void recordSeal(const OptionSpec &o, const Request &r, const CommandWords &, RunInfo &run) {
  // Sealing is a property of the move, so it is read from the migration in the request and not
  // from the flag. With no migration the value is false, and the test before -> keeps the empty
  // optional from being read.
  const bool sealed = r.options.migration && r.options.migration->sealOldCopy;
  add(run, o, sealed, !sealed, {o.flag});
}

// --trace-filter implies --trace, which then needs no word of its own.
void recordTrace(const OptionSpec &o, const Request &r, const CommandWords &w, RunInfo &run) {
  // The value stays true when a filter turned tracing on; only the words are held back, by passing
  // the option off as a default. Plain --trace has no filters and so keeps its word.
  add(run, o, r.trace, !r.trace || !w.traceFilters.empty(), {o.flag});
}

void recordTraceFilter(const OptionSpec &o, const Request &, const CommandWords &w, RunInfo &run) {
  std::vector<std::string> words;
  // The flag is repeated before each filter, in the order given: two filters kind=io and kind=cpu
  // give "--trace-filter kind=io --trace-filter kind=cpu".
  for (const std::string &f : w.traceFilters) {
    words.insert(words.end(), {o.flag, f});
  }
  // The default flag can be a plain false, because with no filters the word list is empty anyway.
  // The value is then an empty array, where the text options record null.
  add(run, o, w.traceFilters, false, words);
}

// Builds the table row for one consumer settings byte. The row holds two member pointers: words
// finds the typed text in CommandWords, and byte finds the checked value in ConsumerSettings that
// recordByte reports. Both must name the same setting, or the record shows another option's value.
OptionSpec consumerByte(const char *flag, std::string CommandWords::*words, const char *key,
                        uint8_t host::ConsumerSettings::*byte, const char *help) {
  // The default is taken from ConsumerSettings itself, so changing it there changes the help text
  // and the record's test together. Designated initializers must follow the order in which
  // OptionSpec declares its members.
  return {.flag = flag,
          .words = words,
          .valueName = "N",
          .byDefault = std::to_string(host::ConsumerSettings{}.*byte),
          .help = help,
          .commands = kBooting,
          .where = "the commands that boot",
          .key = key,
          .record = recordByte,
          .scenario = true,
          .consumerByte = byte};
}

// Shared by the rows below. The consumerByte helper stands above this constant and spells the same
// words itself, so a new wording has to go in both places.
constexpr const char *booting = "the commands that boot";

// In the order --help lists them.
const std::vector<OptionSpec> kOptions = {
    {.flag = "--board",
     .words = &CommandWords::board,
     .valueName = "ID|NAME",
     .byDefault = "Harrowfield",
     .help = "Board to boot, by name, model or board type (default {}, 0x30)",
     .commands = bit(Command::Boot) | bit(Command::Block) | bit(Command::Decode),
     .where = "a boot, --block and decode"},
    {.flag = "--platform-info",
     .words = &CommandWords::platformInfo,
     .valueName = "before|after",
     .byDefault = "before",
     .choices = {"before", "after"},
     .help = "When the platform information appears: before or after the selector is dispatched",
     .commands = kBooting,
     .where = booting,
     .targets = kHost | kQemu,
     .key = "platformInfo",
     .record = recordWord,
     .scenario = true},
    {.flag = "--migrate",
     .words = &CommandWords::migrate,
     .valueName = "BYTES",
     .help = "Move the PEI heap by this many bytes (e.g. 0x100000)",
     .commands = kBooting,
     .where = booting,
     .targets = kHost | kQemu,
     .key = "migrate",
     .record = recordMigration,
     .scenario = true},
    {.flag = "--migrate-direction",
     .words = &CommandWords::direction,
     .valueName = "up|down",
     .byDefault = "up",
     .choices = {"up", "down"},
     .help = "Direction of the move: up or down",
     .commands = kBooting,
     .where = booting,
     .targets = kHost | kQemu},
    {.flag = "--migrate-after",
     .words = &CommandWords::migrateAfter,
     .valueName = "MODULE",
     .byDefault = "SkuSelector",
     .help = "Module after which the heap moves (default {})",
     .commands = kBooting,
     .where = booting,
     .targets = kHost | kQemu},
    {.flag = "--seal-old-heap",
     .words = &CommandWords::sealOldHeap,
     .help = "With --migrate: make the old heap inaccessible after the move, so a pointer left behind faults",
     .commands = kBooting,
     .where = booting,
     .targets = kHost | kQemu,
     .key = "sealOldHeap",
     .record = recordSeal,
     .scenario = true},
    consumerByte("--early-byte", &CommandWords::earlyByte, "earlyByte", &host::ConsumerSettings::earlyHookByte,
                 "Consumer settings byte 0x175 read by EarlyHook (default {})"),
    consumerByte("--sata-byte", &CommandWords::sataByte, "sataByte", &host::ConsumerSettings::sataByte,
                 "Consumer settings byte 0x9B1 read by LateHook (default {})"),
    consumerByte("--sata2-byte", &CommandWords::sata2Byte, "sata2Byte", &host::ConsumerSettings::secondSataByte,
                 "Consumer settings byte 0x9B2 read by LateHook (default {})"),
    consumerByte("--select-a", &CommandWords::selectA, "selectA", &host::ConsumerSettings::selectA,
                 "SelectA passed to GetLinkTables (default {})"),
    consumerByte("--select-b", &CommandWords::selectB, "selectB", &host::ConsumerSettings::selectB,
                 "SelectB passed to GetLinkTables (default {})"),
    {.flag = "--trace",
     .words = &CommandWords::trace,
     .help = "List every hardware access in order, each with the module (and hook) that made it",
     .commands = bit(Command::Boot) | kMatrix | bit(Command::Check),
     .where = "a boot, and on qemu and ovmf to --all, diff and check",
     .key = "trace",
     .record = recordTrace},
    {.flag = "--trace-filter",
     .words = &CommandWords::traceFilters,
     .valueName = "EXPR",
     .help = "Show only the accesses of --trace (implied) that match: kind=io|mmio|cpu, address=FIRST[-LAST], "
             "module=NAME (a module or hook); repeatable, comma-separated values",
     .commands = bit(Command::Boot),
     .where = "a boot",
     .key = "traceFilter",
     .record = recordTraceFilter},
    {.flag = "--hob-dir",
     .words = &CommandWords::hobDir,
     .valueName = "DIR",
     .help = "Write the published HOBs to DIR/DefaultSkuHob.bin and DIR/CurrentSkuHob.bin",
     .commands = bit(Command::Boot) | bit(Command::Block),
     .where = "a boot and --block",
     .key = "hobDir",
     .record = recordText},
    {.flag = "--block",
     .words = &CommandWords::block,
     .valueName = "NAME",
     .help = "Print only this block, field by field, as the consumer receives it (GpioInitBlock, ClockGenBlock, "
             "PcdHookBlock, StrapTableBlock, ChipsetHookBlock, LinkConfigBlock)",
     .commands = bit(Command::Block),
     .where = nullptr,
     .key = "block",
     .record = recordText},
    {.flag = "--json", .words = &CommandWords::json, .help = "Print JSON instead of text"},
    {.flag = "--html",
     .words = &CommandWords::html,
     .valueName = "FILE",
     .help = "Also write the report as one self-contained HTML page to this file, with pictures of the flash "
             "layout, the dispatch, the memory map, LateHook's sideband polls and the board matrix",
     .commands = bit(Command::Boot) | kMatrix | bit(Command::Check),
     .where = "a boot, --all, diff and check"},
    {.flag = "--all",
     .words = &CommandWords::all,
     .help = "Boot every board and print one matrix, boards as columns",
     .commands = bit(Command::All),
     .where = nullptr},
    {.flag = "--boards",
     .words = &CommandWords::boards,
     .valueName = "A,B,...",
     .help = "With --all or check: only these boards, comma-separated",
     .commands = bit(Command::All) | bit(Command::Check),
     .where = "--all and check",
     .key = "boards",
     .record = recordText},
    {.flag = "--rows",
     .words = &CommandWords::rows,
     .valueName = "PATTERN",
     .help = "With --all or diff: only the rows whose name matches this regular expression",
     .commands = kMatrix,
     .where = "--all and diff",
     .key = "rows",
     .record = recordText},
    // The text's layout only, so not in the JSON.
    {.flag = "--wide",
     .words = &CommandWords::wide,
     .help = "With --all, diff or check: one table however wide, not fitted to 120 columns",
     .commands = kMatrix | bit(Command::Check),
     .where = "--all, diff and check",
     .record = recordFlag},
    {.flag = "--list-boards",
     .words = &CommandWords::listBoards,
     .help = "List the boards: name, board type, model, module families",
     .commands = bit(Command::ListBoards),
     .where = nullptr},
    // A boot loads the modules' images from the volume; size reads their ELF files' sections.
    {.flag = "--module-dir",
     .words = &CommandWords::moduleDir,
     .valueName = "DIR",
     .help = "With size: directory holding the module ELF files (default: modules/ beside peisim)",
     .commands = bit(Command::Size),
     .where = "size; a boot loads its modules from the volume",
     .targets = kHost | kQemu},
    {.flag = "--fv",
     .words = &CommandWords::fv,
     .valueName = "FILE",
     .help = "Firmware volume file to dispatch instead of the built-in fv/BoardConfig.fv",
     .commands = kBooting | bit(Command::Size),
     .where = "every command but --list-boards",
     .targets = kHost | kQemu},
    {.flag = "--target",
     .words = &CommandWords::target,
     .valueName = "host|qemu|ovmf",
     .byDefault = "host",
     .choices = {"host", "qemu", "ovmf"},
     .help = "Where to boot: host (this process), qemu (the bare-metal image on q35) or ovmf (under the QEMU "
             "UEFI firmware's own PEI core)",
     .commands = kBooting,
     .where = booting},
    {.flag = "--ovmf-after-memory",
     .words = &CommandWords::ovmfAfterMemory,
     .help = "With --target ovmf: the board layer runs after permanent memory (shadowed), not in place before it",
     .commands = kBooting,
     .where = booting,
     .targets = kOvmf,
     .onItsTargetsOnly = true,
     .key = "ovmfAfterMemory",
     .record = recordFlag},
    // The shell tool's reading has a section of its own in one board's report and findings in check.
    {.flag = "--ovmf-shell",
     .words = &CommandWords::ovmfShell,
     .help = "With --target ovmf: the firmware goes on past End-of-PEI to its UEFI shell, which runs SkuInfo.efi; "
             "its reading of the SKU HOBs is compared with End-of-PEI's and the host's",
     .commands = bit(Command::Boot) | bit(Command::Check),
     .where = "a boot and check",
     .targets = kOvmf,
     .onItsTargetsOnly = true,
     .key = "ovmfShell",
     .record = recordFlag},
    {.flag = "--hardware",
     .words = &CommandWords::hardware,
     .valueName = "default|q35",
     .byDefault = "default",
     .choices = {"default", "q35"},
     .help = "Host hardware model: default, or q35 (what the bare-metal image meets)",
     .commands = kBooting,
     .where = booting,
     .targets = kHost,
     .onItsTargetsOnly = true},
    {.flag = "--metal-report",
     .words = &CommandWords::metalReport,
     .help = "With --target qemu or ovmf: print the image's (or the bridge's) serial report as it came",
     .commands = bit(Command::Boot),
     .where = "a boot with --target qemu or ovmf",
     .targets = kQemu | kOvmf},
    {.flag = "--timeout",
     .words = &CommandWords::timeout,
     .valueName = "SECONDS",
     .byDefault = "10",
     .help = "Seconds each call into the firmware may take before the boot is ended (default {}; 0: no limit)",
     .commands = kBooting,
     .where = booting,
     .key = "timeout",
     .record = recordSeconds,
     .scenario = true},
    {.flag = "--budget",
     .words = &CommandWords::budget,
     .valueName = "FILE",
     .help = "Fail when the volume's loaded bytes exceed the budget in this file",
     .commands = bit(Command::Size),
     .where = "size",
     .subcommand = "size"},
};

}  // namespace

// Gives code outside the unnamed namespace its access to the rows, including the record functions
// above, which stand before kOptions. The table is built during static initialization, so an
// initializer in another source file must not count on it being filled.
const std::vector<OptionSpec> &optionTable() {
  return kOptions;
}

// Looks a row up by its full flag, dashes included, and returns a reference into the table, which
// stays valid for the run of the program.
const OptionSpec &optionNamed(const std::string &flag) {
  for (const OptionSpec &o : optionTable()) {
    if (flag == o.flag) {
      return o;
    }
  }
  // A flag that is not in the table is a mistake in the calling code, so it throws instead of
  // returning an empty row that would be recorded as if it were real.
  throw std::logic_error("no option " + flag);
}

namespace {

// The command word and its operands, as given, and the words that say where the run was: the
// board, the target, the host's hardware, the volume and the module directory.
std::vector<std::string> commandWords(const Request &r, const CommandWords &w) {
  std::vector<std::string> words;
  // A plain boot must stay out of this list, since its given text, "a boot", is prose for messages
  // and not a word to type. --block is left out as well: its table row adds the flag together with
  // the block's name.
  if (r.command == Command::All || r.command == Command::Diff || r.command == Command::Check ||
      r.command == Command::Decode) {
    words = {commandInfo(r.command).given};
  }
  // Operands keep the order they were typed in, which matters for diff A B. Boards named through
  // --boards are not operands; that option's own row records them.
  const std::vector<std::string> &operands = r.command == Command::Diff     ? w.diffBoards
                                             : r.command == Command::Check  ? w.checkBoards
                                             : r.command == Command::Decode ? w.files
                                                                            : std::vector<std::string>{};
  words.insert(words.end(), operands.begin(), operands.end());
  if (r.command == Command::Boot || r.command == Command::Block || r.command == Command::Decode) {
    // The board is written even when it is the default, so the words name the board without
    // leaning on what the default happens to be.
    words.insert(words.end(), {"--board", w.board});
  }
  // A diff whose boards each name their target takes none from --target.
  const bool targetsNamed =
      r.command == Command::Diff &&
      std::all_of(w.diffBoards.begin(), w.diffBoards.end(), [](const auto &b) { return b.find('@') != b.npos; });
  // One board without '@' is enough to keep the word: for "diff A@qemu B" the target of B still
  // has to come from --target, while "diff A@qemu B@host" needs none.
  if (!targetsNamed) {
    words.insert(words.end(), {"--target", w.target});
  }
  // The host's hardware profile; the emulated machine is q35 and takes none.
  if (std::find(r.targets.begin(), r.targets.end(), "host") != r.targets.end() ||
      (r.targets.empty() && w.target == "host")) {
    // One side on the host is enough, so a diff of A@host with B@qemu gets the word. When the
    // request lists no targets, --target decides instead.
    words.insert(words.end(), {"--hardware", hardwareName(r.options.hardware)});
  }
  // Neither option has a record function, so this loop is what puts them into the words. The pairs
  // hold pointers to the strings, which avoids copying them, and an empty string means the option
  // was not given.
  for (auto [flag, value] : {std::pair{"--fv", &w.fv}, std::pair{"--module-dir", &w.moduleDir}}) {
    if (!value->empty()) {
      words.insert(words.end(), {flag, *value});
    }
  }
  return words;
}

}  // namespace

// Builds the record in two parts: first where and how the run was made, with the command's own
// words, then the options through their record functions. A new option joins the record by getting
// a record function in its row; nothing here has to change.
RunInfo recordRun(const Request &r, const CommandWords &w) {
  RunInfo run;
  run.command = commandInfo(r.command).runKey;
  run.target = w.target;
  // The emulated machine is q35 whatever the host profile.
  run.hardware = w.target != "host" ? "q35" : hardwareName(r.options.hardware);
  run.moduleDir = r.options.moduleDir;
  run.volume = w.fv;
  run.words = commandWords(r, w);
  // Filled only when the two sides boot in different places. A@host against B@qemu gives host with
  // its hardware profile, then qemu with q35, in the order of the request's targets. When both
  // sides share a target the list stays empty.
  if (r.command == Command::Diff && r.targets.size() == 2 && r.targets[0] != r.targets[1]) {
    for (const std::string &t : r.targets) {
      run.targets.push_back({t, t != "host" ? "q35" : hardwareName(r.options.hardware)});
    }
  }
  // Goes through the table twice, so options marked as scenario come before the others, each group
  // in table order. --timeout stands near the end of the table yet is recorded ahead of --trace
  // and --rows for this reason.
  for (bool scenario : {true, false}) {
    for (const OptionSpec &o : optionTable()) {
      // Rows without a record function, such as --json and --html, leave no trace in run.options.
      // The row is passed to its own function, which lets one function like recordText serve
      // several options.
      if (o.record != nullptr && o.scenario == scenario) {
        o.record(o, r, w, run);
      }
    }
  }
  return run;
}

std::string optionHelp(const OptionSpec &o) {
  // Puts the default in place of {} in the help: --migrate-after ends in "(default SkuSelector)".
  // fmt::runtime is needed because the text is not known at compile time. A help text without {}
  // comes out unchanged, but a literal brace in one must be doubled, or fmt throws.
  return fmt::format(fmt::runtime(o.help), o.byDefault);
}

}  // namespace peisim

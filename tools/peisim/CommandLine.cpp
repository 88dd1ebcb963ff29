// peisim's command line: every option and command, what each option applies to, and the checks
// that turn the words into a request.
#include "tools/peisim/CommandLine.h"

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <filesystem>

#include "tools/peisim/CommandHelp.h"
#include "tools/peisim/Home.h"
#include "tools/peisim/Inputs.h"
#include "tools/peisim/MetalBoot.h"
#include "tools/peisim/Output.h"
#include "tools/peisim/OvmfBoot.h"
#include "tools/peisim/Version.h"
#include "tools/peisim/VolumeReport.h"

namespace peisim {

// Returns the status it was given, so a caller can print the message and leave with the exit code
// in one statement.
int fail(const std::string &message, int status) {
  printMessage(message);
  return status;
}

// Status 2 marks a command line that cannot be carried out; the extra line points to the help.
int usage(const std::string &message) {
  return fail(message + "\nRun with --help for more information.", 2);
}

// The words are made to fit after "does not apply to" in the messages below, so the commands
// chosen by an option keep their dashes and the subcommands have none.
const char *commandName(Command command) {
  switch (command) {
    case Command::Boot:
      return "a boot";
    case Command::Block:
      return "--block";
    case Command::All:
      return "--all";
    case Command::Diff:
      return "diff";
    case Command::Check:
      return "check";
    case Command::Decode:
      return "decode";
    case Command::Size:
      return "size";
    case Command::ListBoards:
      return "--list-boards";
  }
  return "?";
}

// Tells a typed option from a default value, which the text fields alone cannot show. The name
// must match in full, dashes included, and the list is filled after parsing, so earlier calls
// would find nothing.
bool CommandWords::wasGiven(const std::string &option) const {
  return std::find(given.begin(), given.end(), option) != given.end();
}

namespace {

// --help: descriptions wrapped at word boundaries, an option's value by its kind alone ("N", not
// the parser's "N:{...}" with the choices its check lists).
class WrappingFormatter : public CLI::Formatter {
 public:
  std::string make_option_desc(const CLI::Option *option) const override {
    std::string out;
    // The width left for descriptions is the help's width less the name column; parseCommandLine
    // sets that column to the same kHelpNameWidth, and the two must agree for the lines to fit.
    for (const std::string &line : wrapped(option->get_description(), kHelpWidth - kHelpNameWidth)) {
      out += (out.empty() ? "" : "\n") + line;
    }
    return out;
  }
  std::string make_option_opts(const CLI::Option *option) const override {
    const std::string type = option->get_type_name();
    // A flag has type size 0 and shows no value. Where there is no ':', find gives npos and substr
    // keeps the whole type name.
    return option->get_type_size() == 0 ? "" : " " + type.substr(0, type.find(':'));
  }
};

// Makes sets of commands out of plain integers: the enum's value is the bit's position, so a
// command with value 3 becomes 8. Values must stay below the width of unsigned.
constexpr unsigned bit(Command c) {
  return 1u << static_cast<unsigned>(c);
}
// Leaves out size and --list-boards, which boot nothing.
constexpr unsigned kBooting = bit(Command::Boot) | bit(Command::Block) | bit(Command::All) | bit(Command::Diff) |
                              bit(Command::Check) | bit(Command::Decode);
constexpr unsigned kMatrix = bit(Command::All) | bit(Command::Diff);

// The targets an option reaches: the in-process host, the bare-metal image on q35, and the QEMU
// UEFI firmware's own PEI core, which dispatches, places and migrates the board layer by itself.
constexpr unsigned kHost = 1, kQemu = 2, kOvmf = 4, kEveryTarget = kHost | kQemu | kOvmf;

// Which commands (and targets) each option shapes; given to any other, it is an option error.
struct Applies {
  // Compared as text with the names the parser reports, so it must be spelled as in addOptions. An
  // entry with any other spelling would restrict nothing.
  const char *option;
  unsigned commands;
  const char *where;  // for the message; null for an option that is a command itself
  // A set of target bits. Entries that leave it out are accepted on each of the three.
  unsigned targets = kEveryTarget;
  // Shapes only the boots on its targets (the host's hardware, the ovmf placement), so one boot on
  // them is enough; any other option must reach every target booted, or one boot would not honour it.
  bool onItsTargetsOnly = false;
};
// The order matters when several options are misplaced: the checks walk the table from the top and
// report the first one. An option with no entry here is accepted by every command and target as
// far as these checks go.
constexpr Applies kApplies[] = {
    {"--board", bit(Command::Boot) | bit(Command::Block) | bit(Command::Decode), "a boot, --block and decode"},
    {"--platform-info", kBooting, "the commands that boot", kHost | kQemu},
    {"--migrate", kBooting, "the commands that boot", kHost | kQemu},
    {"--migrate-direction", kBooting, "the commands that boot", kHost | kQemu},
    {"--migrate-after", kBooting, "the commands that boot", kHost | kQemu},
    {"--seal-old-heap", kBooting, "the commands that boot", kHost | kQemu},
    {"--early-byte", kBooting, "the commands that boot"},
    {"--sata-byte", kBooting, "the commands that boot"},
    {"--sata2-byte", kBooting, "the commands that boot"},
    {"--select-a", kBooting, "the commands that boot"},
    {"--select-b", kBooting, "the commands that boot"},
    {"--timeout", kBooting, "the commands that boot"},
    {"--target", kBooting, "the commands that boot"},
    {"--hardware", kBooting, "the commands that boot", kHost, true},
    {"--ovmf-after-memory", kBooting, "the commands that boot", kOvmf, true},
    {"--trace", bit(Command::Boot) | kMatrix | bit(Command::Check),
     "a boot, and on qemu and ovmf to --all, diff and check"},
    {"--trace-filter", bit(Command::Boot), "a boot"},
    // The shell tool's reading has a section of its own in one board's report and findings in check.
    {"--ovmf-shell", bit(Command::Boot) | bit(Command::Check), "a boot and check", kOvmf, true},
    {"--hob-dir", bit(Command::Boot) | bit(Command::Block), "a boot and --block"},
    {"--html", bit(Command::Boot) | kMatrix | bit(Command::Check), "a boot, --all, diff and check"},
    {"--block", bit(Command::Block), nullptr},  // each a command of its own
    {"--all", bit(Command::All), nullptr},
    {"--list-boards", bit(Command::ListBoards), nullptr},
    {"--boards", bit(Command::All) | bit(Command::Check), "--all and check"},
    {"--rows", kMatrix, "--all and diff"},
    {"--wide", kMatrix | bit(Command::Check), "--all, diff and check"},
    // A boot loads the modules' images from the volume; size reads their ELF files' sections.
    {"--module-dir", bit(Command::Size), "size; a boot loads its modules from the volume", kHost | kQemu},
    {"--fv", kBooting | bit(Command::Size), "every command but --list-boards", kHost | kQemu},
    {"--metal-report", bit(Command::Boot), "a boot with --target qemu or ovmf", kQemu | kOvmf},
};

// Whether the option shapes the command, by the command's name in `peisim help COMMAND`; an
// option the table does not list (--json, --help) shapes every command.
bool optionShapes(const std::string &flag, const std::string &command) {
  // The names as typed after help, without dashes, unlike those of commandName, which are worded
  // for messages.
  const std::pair<const char *, Command> names[] = {{"boot", Command::Boot},     {"all", Command::All},
                                                    {"diff", Command::Diff},     {"check", Command::Check},
                                                    {"decode", Command::Decode}, {"size", Command::Size},
                                                    {"block", Command::Block},   {"list-boards", Command::ListBoards}};
  const auto named =
      std::find_if(std::begin(names), std::end(names), [&](const auto &n) { return command == n.first; });
  const auto entry =
      std::find_if(std::begin(kApplies), std::end(kApplies), [&](const Applies &a) { return flag == a.option; });
  if (named == std::end(names) || entry == std::end(kApplies)) {
    // Reached when one of the lookups failed. A known command with an unlisted option gives true,
    // and an unknown command gives false whatever the option.
    return named != std::end(names);
  }
  return (entry->commands & bit(named->second)) != 0;
}

const char *targetName(unsigned target) {
  return target == kHost ? "host" : target == kQemu ? "qemu" : "ovmf";
}

// The targets the command boots on: --target's, and in diff each BOARD@TARGET's.
unsigned targetsOf(const CommandWords &w) {
  // Any other word counts as host. This runs before readBoards has checked the words after '@', so
  // a misspelled target gets through here and is refused there.
  auto bitOf = [](const std::string &t) { return t == "qemu" ? kQemu : t == "ovmf" ? kOvmf : kHost; };
  unsigned targets = 0;
  for (const std::string &b : w.diffBoards) {
    size_t at = b.rfind('@');
    // For "diff A@qemu B" with --target host, the first board adds kQemu (2) and the second falls
    // back to --target and adds kHost (1), giving 3.
    targets |= bitOf(at == std::string::npos ? w.target : b.substr(at + 1));
  }
  // Without diff boards the loop adds nothing and --target alone decides.
  return targets != 0 ? targets : bitOf(w.target);
}

// An option given to a target it does not reach.
std::optional<std::string> optionOffTarget(const CommandWords &w) {
  const unsigned targets = targetsOf(w);
  for (const Applies &a : kApplies) {
    // Holds the targets in use that the option fails to reach. --migrate reaches host and qemu
    // (3), so host with ovmf (5) leaves 4 and is refused. --hardware reaches just the host but is
    // marked onItsTargetsOnly, so host with qemu leaves 0 and passes; on qemu alone it leaves 2
    // and is refused.
    const unsigned off = a.onItsTargetsOnly && (targets & a.targets) != 0 ? 0 : targets & ~a.targets;
    if (!w.wasGiven(a.option) || off == 0) {
      continue;
    }
    std::vector<std::string> reached;
    for (unsigned t : {kHost, kQemu, kOvmf}) {
      if ((a.targets & t) != 0) {
        reached.push_back(targetName(t));
      }
    }
    // Several targets may be out of reach, but the message names one: host before qemu before
    // ovmf.
    const unsigned first = (off & kHost) != 0 ? kHost : (off & kQemu) != 0 ? kQemu : kOvmf;
    return fmt::format("{} does not apply on the {} target (only on {})", a.option, targetName(first),
                       fmt::join(reached, " and "));
  }
  return std::nullopt;
}

// The first option given that does not apply to the command, with the message that says so.
std::optional<std::string> misplacedOption(Command command, const CommandWords &w) {
  for (const Applies &a : kApplies) {
    // A null where marks an option that is itself a command. With "--all --block NAME", commandOf
    // picks --all and the --block entry then fails here, so the two are reported as rival
    // commands.
    if (w.wasGiven(a.option) && (a.commands & bit(command)) == 0 && a.where == nullptr) {
      return fmt::format("{} does not apply to {}: they are two commands, give one", a.option, commandName(command));
    }
    if (w.wasGiven(a.option) && (a.commands & bit(command)) == 0) {
      return fmt::format("{} does not apply to {} (it applies to {})", a.option, commandName(command), a.where);
    }
  }
  // Stands before the target check below, so this option gets its own wording and not the general
  // one about targets.
  if (w.metalReport && w.target == "host") {
    return "--metal-report does not apply to a boot on the host (it applies with --target qemu or ovmf)";
  }
  if (w.metalReport && w.json) {
    return "--metal-report does not apply with --json (it prints the image's serial report as it came)";
  }
  // QEMU's boots know the hooks' accesses only when traced (qemu) or recorded (ovmf).
  bool onQemu = (targetsOf(w) & (kQemu | kOvmf)) != 0;
  if (auto off = optionOffTarget(w)) {
    return off;
  }
  if (w.trace && command != Command::Boot && !onQemu) {
    return fmt::format(
        "--trace does not apply to {} on the host (it applies to a boot, and on qemu and ovmf to --all, "
        "diff and check)",
        commandName(command));
  }
  return std::nullopt;
}

// Needs w.given to be filled already. Subcommands win over the commands given as options, so
// "check --all" becomes check and misplacedOption then refuses --all.
Command commandOf(const CommandWords &w, bool diff, bool check, bool decode, bool size) {
  if (size || decode || check || diff) {
    return size ? Command::Size : decode ? Command::Decode : check ? Command::Check : Command::Diff;
  }
  return w.listBoards            ? Command::ListBoards
         : w.all                 ? Command::All
         : w.wasGiven("--block") ? Command::Block
                                 : Command::Boot;
}

// The parser keeps references to the fields of w and writes to them during parse, so w must
// outlive the parsing. A new option that takes a value also belongs in nameValues and emptyValue,
// and in kApplies unless every command and target accepts it.
void addOptions(CLI::App &app, CommandWords &w) {
  app.add_option("--board", w.board, "Board to boot, by name, model or board type (default Harrowfield, 0x30)");
  app.add_option("--platform-info", w.platformInfo,
                 "When the platform information appears: before or after the selector is dispatched")
      ->check(CLI::IsMember({"before", "after"}));
  app.add_option("--migrate", w.migrate, "Move the PEI heap by this many bytes (e.g. 0x100000)");
  app.add_option("--migrate-direction", w.direction, "Direction of the move: up or down")
      ->check(CLI::IsMember({"up", "down"}));
  app.add_option("--migrate-after", w.migrateAfter, "Module after which the heap moves (default SkuSelector)");
  app.add_flag("--seal-old-heap", w.sealOldHeap,
               "With --migrate: make the old heap inaccessible after the move, so a pointer left behind faults");
  // The words hold their defaults while the options are added.
  app.add_option("--early-byte", w.earlyByte,
                 "Consumer settings byte 0x175 read by EarlyHook (default " + w.earlyByte + ")");
  app.add_option("--sata-byte", w.sataByte,
                 "Consumer settings byte 0x9B1 read by LateHook (default " + w.sataByte + ")");
  app.add_option("--sata2-byte", w.sata2Byte,
                 "Consumer settings byte 0x9B2 read by LateHook (default " + w.sata2Byte + ")");
  app.add_option("--select-a", w.selectA, "SelectA passed to GetLinkTables (default " + w.selectA + ")");
  app.add_option("--select-b", w.selectB, "SelectB passed to GetLinkTables (default " + w.selectB + ")");
  app.add_flag("--trace", w.trace, "List every hardware access in order, each with the module (and hook) that made it");
  // May be given several times, so the words are collected in a list. The commas inside a word
  // stay as typed and are split when the filter is read.
  app.add_option("--trace-filter", w.traceFilters,
                 "Show only the accesses of --trace (implied) that match: kind=io|mmio|cpu, address=FIRST[-LAST], "
                 "module=NAME (a module or hook); repeatable, comma-separated values");
  app.add_option("--hob-dir", w.hobDir, "Write the published HOBs to DIR/DefaultSkuHob.bin and DIR/CurrentSkuHob.bin");
  app.add_option("--block", w.block,
                 "Print only this block, field by field, as the consumer receives it (GpioInitBlock, ClockGenBlock, "
                 "PcdHookBlock, StrapTableBlock, ChipsetHookBlock, LinkConfigBlock)");
  app.add_flag("--json", w.json, "Print JSON instead of text");
  app.add_option("--html", w.html,
                 "Also write the report as one self-contained HTML page to this file, with pictures of the flash "
                 "layout, the dispatch, the memory map, LateHook's sideband polls and the board matrix");
  app.add_flag("--all", w.all, "Boot every board and print one matrix, boards as columns");
  app.add_option("--boards", w.boards, "With --all or check: only these boards, comma-separated");
  app.add_option("--rows", w.rows, "With --all or diff: only the rows whose name matches this regular expression");
  app.add_flag("--wide", w.wide, "With --all, diff or check: one table however wide, not fitted to 120 columns");
  app.add_flag("--list-boards", w.listBoards, "List the boards: name, board type, model, module families");
  app.add_option("--module-dir", w.moduleDir,
                 "With size: directory holding the module ELF files (default: modules/ beside peisim)");
  app.add_option("--fv", w.fv, "Firmware volume file to dispatch instead of the built-in fv/BoardConfig.fv");
  app.add_option("--target", w.target,
                 "Where to boot: host (this process), qemu (the bare-metal image on q35) or ovmf (under the QEMU "
                 "UEFI firmware's own PEI core)")
      ->check(CLI::IsMember({"host", "qemu", "ovmf"}));
  app.add_flag("--ovmf-after-memory", w.ovmfAfterMemory,
               "With --target ovmf: the board layer runs after permanent memory (shadowed), not in place before it");
  app.add_flag("--ovmf-shell", w.ovmfShell,
               "With --target ovmf: the firmware goes on past End-of-PEI to its UEFI shell, which runs SkuInfo.efi; "
               "its reading of the SKU HOBs is compared with End-of-PEI's and the host's");
  app.add_option("--hardware", w.hardware, "Host hardware model: default, or q35 (what the bare-metal image meets)")
      ->check(CLI::IsMember({"default", "q35"}));
  app.add_flag("--metal-report", w.metalReport,
               "With --target qemu or ovmf: print the image's (or the bridge's) serial report as it came");
  // Kept as text and converted in readValues, where the range is checked and fractions such as 0.5
  // are accepted.
  app.add_option("--timeout", w.timeout,
                 "Seconds each call into the firmware may take before the boot is ended (default 10; 0: no limit)");
}

// What each option's value is, for the help (instead of the parser's "TEXT").
void nameValues(CLI::App &app) {
  const std::pair<const char *, const char *> kinds[] = {
      {"--board", "ID|NAME"},
      {"--platform-info", "before|after"},
      {"--migrate", "BYTES"},
      {"--migrate-direction", "up|down"},
      {"--migrate-after", "MODULE"},
      {"--early-byte", "N"},
      {"--sata-byte", "N"},
      {"--sata2-byte", "N"},
      {"--select-a", "N"},
      {"--select-b", "N"},
      {"--trace-filter", "EXPR"},
      {"--hob-dir", "DIR"},
      {"--html", "FILE"},
      {"--block", "NAME"},
      {"--boards", "A,B,..."},
      {"--rows", "PATTERN"},
      {"--module-dir", "DIR"},
      {"--fv", "FILE"},
      {"--target", "host|qemu|ovmf"},
      {"--hardware", "default|q35"},
      {"--timeout", "SECONDS"},
  };
  for (auto [flag, kind] : kinds) {
    // The lookup gives null for a name the parser does not have, so such an entry is passed over.
    // --budget is named where it is added, because it belongs to the size subcommand and not to
    // app.
    if (CLI::Option *o = app.get_option_no_throw(flag)) {
      o->type_name(kind);
    }
  }
}

std::string boardList() {
  std::string list;
  for (const BoardInfo &b : knownBoards()) {
    // Each board reads as its name and then its type in hex with at least two digits, so type 0x5
    // would show as 0x05.
    list += fmt::format("{}{} ({:#04x})", list.empty() ? "" : ", ", b.name, b.id);
  }
  return list;
}

std::vector<std::string> splitList(const std::string &text) {
  std::vector<std::string> out;
  size_t from = 0;
  for (size_t at; (at = text.find(',', from)) != std::string::npos; from = at + 1) {
    out.push_back(text.substr(from, at - from));
  }
  // The rest after the last comma is added even when it is empty. Nothing is trimmed or dropped:
  // "A,,B" gives "A", "" and "B", and an empty text gives one empty word.
  out.push_back(text.substr(from));
  return out;
}

// Options given an empty value: none of them means "not given".
std::optional<std::string> emptyValue(const CommandWords &w) {
  // Later steps read an empty text as absent: readVolume would take the default directory or
  // volume, and readViews would ignore --block and --rows. An unset shell variable could thus
  // change the request silently, so this check must come before those steps.
  const std::pair<const char *, const std::string *> values[] = {
      {"--board", &w.board},
      {"--migrate", &w.migrate},
      {"--migrate-after", &w.migrateAfter},
      {"--block", &w.block},
      {"--fv", &w.fv},
      {"--module-dir", &w.moduleDir},
      {"--hob-dir", &w.hobDir},
      {"--html", &w.html},
      {"--boards", &w.boards},
      {"--rows", &w.rows},
      {"--timeout", &w.timeout},
      {"--early-byte", &w.earlyByte},
      {"--sata-byte", &w.sataByte},
      {"--sata2-byte", &w.sata2Byte},
      {"--select-a", &w.selectA},
      {"--select-b", &w.selectB},
      {"--budget", &w.budget},
  };
  for (auto [option, value] : values) {
    if (w.wasGiven(option) && value->empty()) {
      return fmt::format("{} needs a value, not an empty word", option);
    }
  }
  return std::nullopt;
}

// Leaves r.options.migration unset when --migrate is absent, and readViews relies on that to tell
// whether a migration was asked for.
std::optional<std::string> readMigration(const CommandWords &w, Request &r) {
  for (const char *o : {"--migrate-after", "--migrate-direction", "--seal-old-heap"}) {
    if (w.wasGiven(o) && !w.wasGiven("--migrate")) {
      return fmt::format("{} places a memory migration: it needs --migrate", o);
    }
  }
  if (!w.wasGiven("--migrate")) {
    return std::nullopt;
  }
  // The upper bound keeps the distance within a signed 32-bit number in either direction. Zero is
  // refused here because it would pass the alignment test below.
  auto v = readNumber(w.migrate, 0x7FFFFFFF);
  if (!v || *v == 0) {
    return fmt::format("--migrate needs a positive byte distance, not '{}'", w.migrate);
  }
  // The same answer on both targets: the host maps the moved heap page by page.
  if (*v % kMigrationAlignment != 0) {
    return fmt::format("--migrate {}: the distance must be aligned to {:#x} bytes (4 KiB, a page)", w.migrate,
                       kMigrationAlignment);
  }
  // With at least the capacity between them, the old and the new heap cannot overlap. 0x1000 is
  // aligned but refused here, 0x100800 fails the alignment test, and 0x41000 passes both.
  if (*v < kMigrationMinimum) {
    return fmt::format("--migrate {}: the distance must be at least the heap's capacity, {:#x} bytes (256 KiB)",
                       w.migrate, kMigrationMinimum);
  }
  int64_t distance = static_cast<int64_t>(*v);
  // The direction becomes the sign: 0x100000 with down is stored as -0x100000.
  r.options.migration = Migration{w.direction == "down" ? -distance : distance, w.migrateAfter, w.sealOldHeap};
  return std::nullopt;
}

std::optional<std::string> readValues(const CommandWords &w, Request &r) {
  // Holds references to the typed text and to the byte in the request, so the loop below fills r
  // directly.
  struct ByteOption {
    const char *name;
    const std::string &text;
    uint8_t &target;
  };
  host::ConsumerSettings &c = r.options.consumer;
  for (ByteOption b :
       {ByteOption{"--early-byte", w.earlyByte, c.earlyHookByte}, ByteOption{"--sata-byte", w.sataByte, c.sataByte},
        ByteOption{"--sata2-byte", w.sata2Byte, c.secondSataByte}, ByteOption{"--select-a", w.selectA, c.selectA},
        ByteOption{"--select-b", w.selectB, c.selectB}}) {
    // Runs for each of the five whether typed or not, so the default texts in CommandWords must be
    // valid numbers too.
    auto v = readNumber(b.text, 0xFF);
    if (!v) {
      return fmt::format("{} needs a byte value (0 to 255, decimal or 0x-hex), not '{}'", b.name, b.text);
    }
    b.target = static_cast<uint8_t>(*v);
  }
  auto timeout = readSeconds(w.timeout, kShortestTimeout, kLongestTimeout);
  if (!timeout) {
    return fmt::format("--timeout needs 0 (no limit) or 0.000001 to 1000000 seconds (for example 10 or 0.5), not '{}'",
                       w.timeout);
  }
  r.options.timeoutSeconds = *timeout;
  // Set just when the option was typed, so without it metalTimeout keeps its own initial value and
  // does not take the host's default seconds.
  if (w.wasGiven("--timeout")) {
    r.metalTimeout = *timeout;
  }
  r.options.platformInfo =
      w.platformInfo == "after" ? PlatformInfoPoint::AfterSelector : PlatformInfoPoint::BeforeSelector;
  r.options.hardware = w.hardware == "q35" ? HardwareProfile::Q35 : HardwareProfile::Default;
  // Comes last, and its error, if any, becomes the result of this step.
  return readMigration(w, r);
}

// Reports no error itself; the return type matches the other steps so that parseCommandLine can
// run them in one loop. The volume's contents are checked later, by damagedVolume.
std::optional<std::string> readVolume(const CommandWords &w, Request &r) {
  r.options.moduleDir = w.moduleDir.empty() ? modulesBesideExecutable() : w.moduleDir;
  // Without --fv the volume path already in the options stands, and damagedVolume compares that
  // path with the built-in one.
  if (!w.fv.empty()) {
    r.options.volume = w.fv;
  }
  return std::nullopt;
}

// The names of the volume's PEIM files, for the options that name a module; nothing when the volume
// cannot be read or is damaged, which damagedVolume reports (it is read and checked again to boot).
std::optional<std::vector<std::string>> volumeModules(const std::string &path) {
  std::string error;
  auto bytes = host::readVolumeFile(path, &error);
  // The fault check comes before the measuring, so measureVolumeFile is not given a volume that
  // has just failed validation.
  if (!bytes || !host::volumeFault(*bytes).empty()) {
    return std::nullopt;
  }
  std::vector<std::string> names;
  for (const auto &[name, size] : measureVolumeFile(path).files) {
    names.push_back(name);
  }
  return names;
}

// A module filter that names no module of the volume, no hook and not the consumer would show an
// empty trace without a word.
std::optional<std::string> unknownTraceModule(const std::vector<std::string> &filters,
                                              const std::vector<std::string> &volume) {
  auto same = [](const std::string &a, const std::string &b) {
    // This form of std::equal takes both ends, so names of different lengths compare as unequal
    // without reading past either.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return std::tolower(x) == std::tolower(y); });
  };
  for (const std::string &f : filters) {
    // Filters on kind or address hold no names to look up, and parseTraceFilter has dealt with
    // their form before this is called.
    if (!f.starts_with("module=")) {
      continue;
    }
    // "module=" is seven characters long, and what follows may be a list: "module=A,B" looks up A
    // and B separately, and one unknown name refuses the whole filter.
    for (const std::string &m : splitList(f.substr(7))) {
      bool known = same(m, kConsumer) || same(m, kLinkOperations) ||
                   std::any_of(volume.begin(), volume.end(), [&](const std::string &e) { return same(m, e); }) ||
                   std::any_of(std::begin(kHookNames), std::end(kHookNames), [&](const char *h) { return same(m, h); });
      if (!known) {
        return fmt::format(
            "--trace-filter {}: no module of the firmware volume, no hook ({}, {} on ovmf) and not "
            "consumer: {}",
            f, fmt::join(kHookNames, ", "), kLinkOperations, m);
      }
    }
  }
  return std::nullopt;
}

// Depends on readValues for the migration and on readVolume for the volume's path, so it must run
// after both.
std::optional<std::string> readViews(const CommandWords &w, Request &r) {
  // The volume's module names, read only when an option names a module.
  const bool namesModules = r.options.migration || !w.traceFilters.empty();
  const std::optional<std::vector<std::string>> volume = namesModules ? volumeModules(r.options.volume) : std::nullopt;
  const std::vector<std::string> modules = volume.value_or(std::vector<std::string>{});
  // When the volume cannot be read the name check is skipped, since reporting a missing module
  // would hide the real trouble with the volume.
  if (r.options.migration && volume) {
    const std::string &after = r.options.migration->afterModule;
    // The comparison is exact, letter case included, unlike the one for module names in a trace
    // filter.
    if (std::find(modules.begin(), modules.end(), after) == modules.end()) {
      return fmt::format("--migrate-after names {}, which is not in the firmware volume", after);
    }
  }
  std::string filterError;
  auto filter = parseTraceFilter(w.traceFilters, &filterError);
  if (!filter) {
    return filterError;
  }
  // Follows parseTraceFilter, so a malformed filter is reported as such before its module names
  // are looked up.
  if (auto error = volume ? unknownTraceModule(w.traceFilters, modules) : std::nullopt) {
    return error;
  }
  r.filter = *filter;
  // A filter by itself turns tracing on. misplacedOption has already limited filters to a single
  // boot, so this cannot start a trace in the other commands.
  r.trace = w.trace || !w.traceFilters.empty();
  if (!w.block.empty()) {
    r.block = blockKindNamed(w.block);
    if (r.block == nullptr) {
      return fmt::format(
          "--block names no block: '{}' (GpioInitBlock, ClockGenBlock, PcdHookBlock, "
          "StrapTableBlock, ChipsetHookBlock, LinkConfigBlock)",
          w.block);
    }
  }
  // Only diff hides the rows that agree; --all shows them.
  r.view.onlyDiffering = r.command == Command::Diff;
  r.view.rowPattern = w.rows;
  r.view.wide = w.wide;
  if (auto error = rowPatternError(w.rows)) {
    return fmt::format("--rows needs a regular expression, not '{}': {}", w.rows, *error);
  }
  return std::nullopt;
}

// The boards of the command, each with its target: "NAME", or in diff "NAME@TARGET".
std::optional<std::string> readBoards(const CommandWords &w, Request &r) {
  // Adds to boards and targets together, so the same index in both lists describes one boot. On an
  // unknown name it adds nothing and suggests the nearest known board, if there is one.
  auto add = [&](const std::string &name, const std::string &target) -> std::optional<std::string> {
    auto found = findBoard(name);
    if (!found) {
      std::vector<std::string> names;
      for (const BoardInfo &b : knownBoards()) {
        names.push_back(b.name);
      }
      const auto guess = nearest(name, names);
      return fmt::format("unknown board '{}'{} (known: {})", name,
                         guess ? fmt::format("; did you mean {}?", *guess) : "", boardList());
    }
    r.boards.push_back(*found);
    r.targets.push_back(target);
    return std::nullopt;
  };
  std::vector<std::string> names;
  switch (r.command) {
    case Command::Diff:
      for (const std::string &word : w.diffBoards) {
        // The last '@' divides the word, as in targetsOf, and the two must agree:
        // "Stonegarden@qemu" gives the board Stonegarden and the target qemu, while a word without
        // '@' takes --target.
        size_t at = word.rfind('@');
        std::string where = at == std::string::npos ? w.target : word.substr(at + 1);
        // The parser checks the value of --target but not the words after '@', so they are checked
        // here.
        if (where != "host" && where != "qemu" && where != "ovmf") {
          return fmt::format("unknown target '{}' in '{}' (the targets are host, qemu and ovmf)", where, word);
        }
        if (auto error = add(word.substr(0, at), where)) {
          return error;
        }
      }
      return std::nullopt;
    case Command::All:
    case Command::Check:
      // Boards named after check take precedence over --boards. With neither, names stays empty
      // and every known board is taken.
      names = !w.checkBoards.empty() ? w.checkBoards : !w.boards.empty() ? splitList(w.boards) : names;
      if (names.empty()) {
        r.boards = knownBoards();
        // One target for each board keeps the two lists the same length; the loop at the end then
        // has no names to add.
        r.targets.assign(r.boards.size(), w.target);
      }
      break;
    case Command::Boot:
    case Command::Block:
    case Command::Decode:
      names = {w.board};
      break;
    // These boot no board, so targets stays empty and the later searches for qemu or ovmf in it
    // find nothing.
    case Command::Size:
    case Command::ListBoards:
      break;
  }
  for (const std::string &name : names) {
    if (auto error = add(name, w.target)) {
      return error;
    }
  }
  return std::nullopt;
}

// One board on the host and on an emulated target (q35): the host side meets the same machine
// unless --hardware says otherwise; a traced diff against the host's own hardware would differ from
// the first sideband poll on, so it is refused with the way out.
std::optional<std::string> readCrossTargetHardware(const CommandWords &w, Request &r) {
  const bool onHost = std::find(r.targets.begin(), r.targets.end(), "host") != r.targets.end();
  const bool emulated = std::any_of(r.targets.begin(), r.targets.end(), [](const auto &t) { return t != "host"; });
  // Needs the targets from readBoards and the trace setting from readViews, so it runs after them.
  // A diff with both sides on the host, or with both emulated, keeps its hardware setting.
  if (r.command != Command::Diff || !onHost || !emulated) {
    return std::nullopt;
  }
  if (!w.wasGiven("--hardware")) {
    r.options.hardware = HardwareProfile::Q35;
  } else if (r.options.hardware == HardwareProfile::Default && r.trace) {
    return "--trace with --hardware default: the host side would not meet q35, so its hook accesses would all "
           "differ;\nleave --hardware out (the host side then takes q35) or give --hardware q35";
  }
  return std::nullopt;
}

// The image boots its own volume or the --fv file and has no limit per call: what would not reach it
// is refused.
std::optional<std::string> readQemuLimits(const CommandWords &w, Request &r) {
  // One qemu side in a diff is enough for the refusals below, even if the other side runs on the
  // host.
  if (std::find(r.targets.begin(), r.targets.end(), "qemu") == r.targets.end() &&
      !(r.command == Command::Decode && w.target == "qemu")) {
    return std::nullopt;
  }
  for (const char *o : {"--module-dir", "--seal-old-heap"}) {
    if (w.wasGiven(o)) {
      return fmt::format(
          "{} does not reach the bare-metal image, which loads the volume's images itself: "
          "not with --target qemu",
          o);
    }
  }
  return std::nullopt;
}

// A volume that cannot be read or fails validation: nothing is dispatched from it (exit 1, with
// the offset and what is wrong).
std::optional<int> damagedVolume(const Request &r) {
  const bool onHost = std::find(r.targets.begin(), r.targets.end(), "host") != r.targets.end();
  // On qemu alone the built-in volume is the image's own copy; a volume given with --fv goes to it.
  if (r.command == Command::ListBoards || r.command == Command::Decode ||
      (r.command != Command::Size && !onHost && r.options.volume == builtInVolumePath())) {
    return std::nullopt;
  }
  std::string error;
  auto bytes = host::readVolumeFile(r.options.volume, &error);
  // If reading failed, error already holds the reason; a readable volume adds its own message only
  // when validation finds a fault. An empty error thus means that the volume may be used.
  if (bytes) {
    if (std::string fault = host::volumeFault(*bytes); !fault.empty()) {
      error = "firmware volume " + r.options.volume + " refused " + fault + "; nothing was dispatched";
    }
  }
  return error.empty() ? std::nullopt : std::optional<int>(fail(error, 1));
}

// QEMU, the firmware's package and the image must be there before anything boots on ovmf.
std::optional<int> ovmfMissing(const Request &r) {
  if (std::find(r.targets.begin(), r.targets.end(), "ovmf") == r.targets.end()) {
    return std::nullopt;
  }
  // A problem with the tools ends with status 2, while one with the image itself, tested next,
  // ends with 1.
  if (auto problem = ovmfProblem(r.ovmfAfterMemory, r.ovmfShell)) {
    return fail(*problem, 2);
  }
  if (auto problem = ovmfImageProblem(defaultOvmfImage(r.ovmfAfterMemory))) {
    return fail(*problem, 1);
  }
  return std::nullopt;
}

// QEMU and the image must be there before anything boots on qemu.
std::optional<int> qemuMissing(const Request &r) {
  if (std::find(r.targets.begin(), r.targets.end(), "qemu") == r.targets.end()) {
    return std::nullopt;
  }
  // The checks go from the outside in: QEMU found, QEMU usable, image present, image valid. Each
  // message can then name the first thing that is missing, with a hint on how to get it.
  if (host::findQemu().empty()) {
    return fail("qemu-system-i386 not found; install it with: apt-get install qemu-system-x86 (or set PEI_QEMU)", 2);
  }
  if (auto problem = host::qemuProblem()) {
    return fail(*problem, 2);
  }
  if (!std::filesystem::is_regular_file(host::defaultMetalImage())) {
    return fail(
        fmt::format("bare-metal image {} not found; {}", host::defaultMetalImage(), missingImageHint("pei-metal.elf")),
        2);
  }
  // Tested after the file is known to exist, so a missing image gets the hint above and a faulty
  // one gets status 1.
  if (auto problem = host::metalImageProblem(host::defaultMetalImage())) {
    return fail(*problem, 1);
  }
  return std::nullopt;
}

// What a command needs beyond its options.
std::optional<std::string> missingOperands(Command command, const CommandWords &w) {
  // The parser is not told how many boards diff takes, so one or three get as far as here and are
  // refused with an example.
  if (command == Command::Diff && w.diffBoards.size() != 2) {
    return fmt::format("diff needs two boards, not {} (diff A B, for example diff Stonegarden Quillhaven)",
                       w.diffBoards.size());
  }
  if (command == Command::Decode && w.files.empty()) {
    return "decode needs the HOB files to decode (decode FILE...)";
  }
  return std::nullopt;
}

// `peisim help [COMMAND]`, and --help given with a command: that command's help with the options
// that shape it. Nothing when the words ask for no such help (plain --help is the parser's).
std::optional<int> helpAsked(const CLI::App &app, int argc, char **argv) {
  // Looks at the raw words, before any parsing, because help is not registered as a command and
  // the parser would take --help as a request for the general page.
  std::vector<std::string> words(argv + 1, argv + argc);
  std::string command;
  if (!words.empty() && words[0] == "help") {
    if (words.size() == 1) {
      fmt::print("{}", app.help());
      return 0;
    }
    // Dashes are dropped, so "help --block" and "help block" show the same page.
    command = words[1].starts_with("--") ? words[1].substr(2) : words[1];
  } else if (std::any_of(words.begin(), words.end(), [](const std::string &w) { return w == "--help" || w == "-h"; })) {
    for (const std::string &w : words) {
      const std::string bare = w.starts_with("--") ? w.substr(2) : w;
      // The loop goes on after a match, so the last command word counts. "boot" is passed over,
      // which leaves "boot --help" to the general help.
      if (bare != "boot" && std::find(helpCommands().begin(), helpCommands().end(), bare) != helpCommands().end()) {
        command = bare;
      }
    }
    if (command.empty()) {
      return std::nullopt;
    }
  } else {
    return std::nullopt;
  }
  if (auto help = commandHelp(app, command, &optionShapes)) {
    fmt::print("{}", *help);
    return 0;
  }
  // The command word matched no help page, so the nearest known one is suggested and the status is
  // 2.
  const auto guess = nearest(command, helpCommands());
  return usage(fmt::format("help: no command '{}'{} (the commands: {})", command,
                           guess ? fmt::format("; did you mean {}?", *guess) : "", fmt::join(helpCommands(), ", ")));
}

}  // namespace

// Returns a request with status 0, or no request and the status to exit with, in which case the
// help or the message has been printed already. Nothing is booted here.
ParsedCommandLine parseCommandLine(int argc, char **argv) {
  // Named, not the path it was started by: the usage line fits the help's width wherever peisim lies.
  CLI::App app{"Boots a board's PEI firmware volume on the host platform and reports what the firmware did.", "peisim"};
  // The formatter and the fallthrough below must be set before the subcommands are added, because
  // each subcommand copies them from app when it is created.
  app.formatter(std::make_shared<WrappingFormatter>());
  app.get_formatter()->column_width(kHelpNameWidth);
  // Lets a general option follow a subcommand: in "diff A B --trace" the subcommand does not know
  // --trace and passes it up to app.
  app.fallthrough();
  app.set_version_flag("--version", versionText(), "Print peisim's version and the commit it was built from");
  CommandWords w;
  addOptions(app, w);
  CLI::App *diff = app.add_subcommand("diff", "Boot two boards and show only what differs (exit 1 when they differ)");
  diff->add_option("boards", w.diffBoards,
                   "Two boards, by name or board type; BOARD@host, BOARD@qemu or BOARD@ovmf picks a target");
  CLI::App *check =
      app.add_subcommand("check", "Boot every board (or those named) and list every fault found (exit 1 on any)");
  check->add_option("boards", w.checkBoards, "Boards to check, by name or board type (default: every board)");
  CLI::App *decode =
      app.add_subcommand("decode", "Decode HOB files written by --hob-dir (or by other tools) and firmware volumes");
  decode->add_option("files", w.files, "HOB files or firmware volumes (told apart by content)");
  CLI::App *size = app.add_subcommand("size", "Section sizes of every module of the firmware volume");
  CLI::Option *budget =
      size->add_option("--budget", w.budget, "Fail when the volume's loaded bytes exceed the budget in this file")
          ->type_name("FILE");
  nameValues(app);
  app.name("peisim");  // the usage lines read as the README's, wherever peisim lies
  // Comes after all options and value names are set, since the help is built from them, and before
  // parse, which would reject the word help.
  if (auto status = helpAsked(app, argc, argv)) {
    return {std::nullopt, *status};
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &e) {
    // The parser reports --help and --version through the same exception as real errors; the
    // success code tells them apart, and exit prints the text.
    if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
      return {std::nullopt, app.exit(e)};  // --help, --version
    }
    return {std::nullopt, usage(plainMessage(e, app))};
  }
  // app lists its own options and not those of a subcommand, so --budget is added separately
  // below. commandOf and the checks after it depend on this list.
  for (const CLI::Option *o : app.get_options()) {
    if (o->count() > 0) {
      w.given.push_back(o->get_name());
    }
  }
  if (budget->count() > 0) {
    w.given.push_back("--budget");
  }

  Request r;
  r.command = commandOf(w, diff->parsed(), check->parsed(), decode->parsed(), size->parsed());
  // The order decides which message appears when several things are wrong: missing operands, then
  // misplaced options, then empty values. The last must be ruled out before the steps below read
  // the values.
  if (auto error = missingOperands(r.command, w)) {
    return {std::nullopt, usage(*error)};
  }
  if (auto error = misplacedOption(r.command, w)) {
    return {std::nullopt, usage(*error)};
  }
  if (auto error = emptyValue(w)) {
    return {std::nullopt, usage(*error)};
  }
  r.json = w.json;
  r.metalReport = w.metalReport;
  r.ovmfAfterMemory = w.ovmfAfterMemory;
  r.ovmfShell = w.ovmfShell;
  r.hobDir = w.hobDir;
  r.htmlFile = w.html;
  r.budgetFile = w.budget;
  r.files = w.files;
  // Each step uses what earlier ones stored: readViews needs the migration and the volume, and the
  // last two need the targets from readBoards. The first error ends the sequence, and the
  // half-filled request is dropped.
  for (auto read : {readValues, readVolume, readViews, readBoards, readCrossTargetHardware, readQemuLimits}) {
    if (auto error = read(w, r)) {
      return {std::nullopt, usage(*error)};
    }
  }
  // These three wait for the finished target list and look at files and tools outside the command
  // line. Their functions have printed the message themselves, so only the status is passed on.
  if (auto status = qemuMissing(r)) {
    return {std::nullopt, *status};
  }
  if (auto status = ovmfMissing(r)) {
    return {std::nullopt, *status};
  }
  if (auto status = damagedVolume(r)) {
    return {std::nullopt, *status};
  }
  // Taken last, when every field of the request has its final value, and before r is moved into
  // the result.
  r.run = recordRun(r, w);
  return {std::move(r), 0};
}

}  // namespace peisim

// peisim's command line: every option and command, what each option applies to, and the checks
// that turn the words into a request.
#include "tools/peisim/command/CommandLine.h"

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>

#include "tools/peisim/command/CommandHelp.h"
#include "tools/peisim/command/Commands.h"
#include "tools/peisim/targets/Home.h"
#include "tools/peisim/volume/Inputs.h"
#include "tools/peisim/targets/MetalBoot.h"
#include "tools/peisim/command/OptionTable.h"
#include "tools/peisim/reports/Output.h"
#include "tools/peisim/targets/OvmfBoot.h"
#include "tools/peisim/command/Version.h"
#include "tools/peisim/volume/VolumeReport.h"

namespace peisim {

int fail(const std::string &message, int status) {
  printMessage(message);
  return status;
}

int usage(const std::string &message) {
  return fail(message + "\nRun with --help for more information.", 2);
}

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
    for (const std::string &line : wrapped(option->get_description(), kHelpWidth - kHelpNameWidth)) {
      out += (out.empty() ? "" : "\n") + line;
    }
    return out;
  }
  std::string make_option_opts(const CLI::Option *option) const override {
    const std::string type = option->get_type_name();
    return option->get_type_size() == 0 ? "" : " " + type.substr(0, type.find(':'));
  }
};

// Whether the option shapes the command, by the command's name in `peisim help COMMAND`; an
// option the table does not list (--json, --help) shapes every command.
bool optionShapes(const std::string &flag, const std::string &command) {
  const auto named =
      std::find_if(std::begin(kCommands), std::end(kCommands), [&](const CommandInfo &c) { return command == c.name; });
  const auto &table = optionTable();
  const auto entry = std::find_if(table.begin(), table.end(), [&](const OptionSpec &o) { return flag == o.flag; });
  if (named == std::end(kCommands) || entry == table.end()) {
    return named != std::end(kCommands);
  }
  return (entry->commands & bit(named->command)) != 0;
}

const char *targetName(unsigned target) {
  return target == kHost ? "host" : target == kQemu ? "qemu" : "ovmf";
}

// The targets the command boots on: --target's, and in diff each BOARD@TARGET's.
unsigned targetsOf(const CommandWords &w) {
  auto bitOf = [](const std::string &t) { return t == "qemu" ? kQemu : t == "ovmf" ? kOvmf : kHost; };
  unsigned targets = 0;
  for (const std::string &b : w.diffBoards) {
    size_t at = b.rfind('@');
    targets |= bitOf(at == std::string::npos ? w.target : b.substr(at + 1));
  }
  return targets != 0 ? targets : bitOf(w.target);
}

// An option given to a target it does not reach.
std::optional<std::string> optionOffTarget(const CommandWords &w) {
  const unsigned targets = targetsOf(w);
  for (const OptionSpec &a : optionTable()) {
    const unsigned off = a.onItsTargetsOnly && (targets & a.targets) != 0 ? 0 : targets & ~a.targets;
    if (!w.wasGiven(a.flag) || off == 0) {
      continue;
    }
    std::vector<std::string> reached;
    for (unsigned t : {kHost, kQemu, kOvmf}) {
      if ((a.targets & t) != 0) {
        reached.push_back(targetName(t));
      }
    }
    const unsigned first = (off & kHost) != 0 ? kHost : (off & kQemu) != 0 ? kQemu : kOvmf;
    return fmt::format("{} does not apply on the {} target (only on {})", a.flag, targetName(first),
                       fmt::join(reached, " and "));
  }
  return std::nullopt;
}

// The first option given that does not apply to the command, with the message that says so.
std::optional<std::string> misplacedOption(Command command, const CommandWords &w) {
  const char *given = commandInfo(command).given;
  for (const OptionSpec &a : optionTable()) {
    if (w.wasGiven(a.flag) && (a.commands & bit(command)) == 0 && a.where == nullptr) {
      return fmt::format("{} does not apply to {}: they are two commands, give one", a.flag, given);
    }
    if (w.wasGiven(a.flag) && (a.commands & bit(command)) == 0) {
      return fmt::format("{} does not apply to {} (it applies to {})", a.flag, given, a.where);
    }
  }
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
        given);
  }
  return std::nullopt;
}

// The subcommand given (when several were, the later in the table's list), else the command an
// option gives.
Command commandOf(const CLI::App &app, const CommandWords &w) {
  for (auto c = std::rbegin(kCommands); c != std::rend(kCommands); ++c) {
    if (c->subcommand != nullptr && app.get_subcommand(c->name)->parsed()) {
      return c->command;
    }
  }
  return w.listBoards            ? Command::ListBoards
         : w.all                 ? Command::All
         : w.wasGiven("--block") ? Command::Block
                                 : Command::Boot;
}

// The subcommands, each with its operands.
void addCommands(CLI::App &app, CommandWords &w) {
  for (const CommandInfo &c : kCommands) {
    if (c.subcommand != nullptr) {
      app.add_subcommand(c.name, c.subcommand);
    }
  }
  app.get_subcommand(commandInfo(Command::Diff).name)
      ->add_option("boards", w.diffBoards,
                   "Two boards, by name or board type; BOARD@host, BOARD@qemu or BOARD@ovmf picks a target");
  app.get_subcommand(commandInfo(Command::Check).name)
      ->add_option("boards", w.checkBoards, "Boards to check, by name or board type (default: every board)");
  app.get_subcommand(commandInfo(Command::Decode).name)
      ->add_option("files", w.files, "HOB files or firmware volumes (told apart by content)");
}

// The options given, in the table's order: each table entry's parser option as addOptions added it
// (looking each up again by name would compare it with every option of the parser).
std::vector<std::string> givenOptions(const std::vector<const CLI::Option *> &added) {
  std::vector<std::string> given;
  for (size_t i = 0; i < added.size(); ++i) {
    if (added[i]->count() > 0) {
      given.push_back(optionTable()[i].flag);
    }
  }
  return given;
}

// Each option of the table on the parser, its words into w, from its default on; the parser's
// options in the table's order.
std::vector<const CLI::Option *> addOptions(CLI::App &app, CommandWords &w) {
  std::vector<const CLI::Option *> options;
  for (const OptionSpec &o : optionTable()) {
    CLI::App *to = o.subcommand != nullptr ? app.get_subcommand(o.subcommand) : &app;
    const std::string help = optionHelp(o);
    CLI::Option *added = nullptr;
    if (auto text = std::get_if<std::string CommandWords::*>(&o.words)) {
      w.*(*text) = o.byDefault;
      added = to->add_option(o.flag, w.*(*text), help);
    } else if (auto flag = std::get_if<bool CommandWords::*>(&o.words)) {
      added = to->add_flag(o.flag, w.*(*flag), help);
    } else {
      added = to->add_option(o.flag, w.*std::get<std::vector<std::string> CommandWords::*>(o.words), help);
    }
    if (!o.choices.empty()) {
      added->check(CLI::IsMember(o.choices));
    }
    if (o.valueName != nullptr) {
      added->type_name(o.valueName);  // for the help, instead of the parser's "TEXT"
    }
    options.push_back(added);
  }
  return options;
}

std::string boardList() {
  std::string list;
  for (const BoardInfo &b : knownBoards()) {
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
  out.push_back(text.substr(from));
  return out;
}

// Options given an empty value: none of them means "not given".
std::optional<std::string> emptyValue(const CommandWords &w) {
  for (const OptionSpec &o : optionTable()) {
    auto text = std::get_if<std::string CommandWords::*>(&o.words);
    if (text != nullptr && w.wasGiven(o.flag) && (w.*(*text)).empty()) {
      return fmt::format("{} needs a value, not an empty word", o.flag);
    }
  }
  return std::nullopt;
}

std::optional<std::string> readMigration(const CommandWords &w, Request &r) {
  for (const char *o : {"--migrate-after", "--migrate-direction", "--seal-old-heap"}) {
    if (w.wasGiven(o) && !w.wasGiven("--migrate")) {
      return fmt::format("{} places a memory migration: it needs --migrate", o);
    }
  }
  if (!w.wasGiven("--migrate")) {
    return std::nullopt;
  }
  auto v = readNumber(w.migrate, 0x7FFFFFFF);
  if (!v || *v == 0) {
    return fmt::format("--migrate needs a positive byte distance, not '{}'", w.migrate);
  }
  // The same answer on both targets: the host maps the moved heap page by page.
  if (*v % kMigrationAlignment != 0) {
    return fmt::format("--migrate {}: the distance must be aligned to {:#x} bytes (4 KiB, a page)", w.migrate,
                       kMigrationAlignment);
  }
  if (*v < kMigrationMinimum) {
    return fmt::format("--migrate {}: the distance must be at least the heap's capacity, {:#x} bytes (256 KiB)",
                       w.migrate, kMigrationMinimum);
  }
  int64_t distance = static_cast<int64_t>(*v);
  r.options.migration = Migration{w.direction == "down" ? -distance : distance, w.migrateAfter, w.sealOldHeap};
  return std::nullopt;
}

std::optional<std::string> readValues(const CommandWords &w, Request &r) {
  for (const OptionSpec &o : optionTable()) {
    if (o.consumerByte == nullptr) {
      continue;
    }
    const std::string &text = w.*std::get<std::string CommandWords::*>(o.words);
    auto v = readNumber(text, 0xFF);
    if (!v) {
      return fmt::format("{} needs a byte value (0 to 255, decimal or 0x-hex), not '{}'", o.flag, text);
    }
    r.options.consumer.*o.consumerByte = static_cast<uint8_t>(*v);
  }
  auto timeout = readSeconds(w.timeout, kShortestTimeout, kLongestTimeout);
  if (!timeout) {
    return fmt::format("--timeout needs 0 (no limit) or 0.000001 to 1000000 seconds (for example 10 or 0.5), not '{}'",
                       w.timeout);
  }
  r.options.timeoutSeconds = *timeout;
  if (w.wasGiven("--timeout")) {
    r.metalTimeout = *timeout;
  }
  r.options.platformInfo =
      w.platformInfo == "after" ? PlatformInfoPoint::AfterSelector : PlatformInfoPoint::BeforeSelector;
  r.options.hardware = w.hardware == "q35" ? HardwareProfile::Q35 : HardwareProfile::Default;
  return readMigration(w, r);
}

std::optional<std::string> readVolume(const CommandWords &w, Request &r) {
  r.options.moduleDir = w.moduleDir.empty() ? modulesBesideExecutable() : w.moduleDir;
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
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return std::tolower(x) == std::tolower(y); });
  };
  for (const std::string &f : filters) {
    if (!f.starts_with("module=")) {
      continue;
    }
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

std::optional<std::string> readViews(const CommandWords &w, Request &r) {
  // The volume's module names, read only when an option names a module.
  const bool namesModules = r.options.migration || !w.traceFilters.empty();
  const std::optional<std::vector<std::string>> volume = namesModules ? volumeModules(r.options.volume) : std::nullopt;
  const std::vector<std::string> modules = volume.value_or(std::vector<std::string>{});
  if (r.options.migration && volume) {
    const std::string &after = r.options.migration->afterModule;
    if (std::find(modules.begin(), modules.end(), after) == modules.end()) {
      return fmt::format("--migrate-after names {}, which is not in the firmware volume", after);
    }
  }
  std::string filterError;
  auto filter = parseTraceFilter(w.traceFilters, &filterError);
  if (!filter) {
    return filterError;
  }
  if (auto error = volume ? unknownTraceModule(w.traceFilters, modules) : std::nullopt) {
    return error;
  }
  r.filter = *filter;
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
        size_t at = word.rfind('@');
        std::string where = at == std::string::npos ? w.target : word.substr(at + 1);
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
      names = !w.checkBoards.empty() ? w.checkBoards : !w.boards.empty() ? splitList(w.boards) : names;
      if (names.empty()) {
        r.boards = knownBoards();
        r.targets.assign(r.boards.size(), w.target);
      }
      break;
    case Command::Boot:
    case Command::Block:
    case Command::Decode:
      names = {w.board};
      break;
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
  if (auto problem = qemu::metalBootProblem(qemu::defaultMetalImage())) {
    return fail(problem->message, problem->missing ? 2 : 1);
  }
  return std::nullopt;
}

// What a command needs beyond its options.
std::optional<std::string> missingOperands(Command command, const CommandWords &w) {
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
  std::vector<std::string> words(argv + 1, argv + argc);
  std::string command;
  if (!words.empty() && words[0] == "help") {
    if (words.size() == 1) {
      fmt::print("{}", app.help());
      return 0;
    }
    command = words[1].starts_with("--") ? words[1].substr(2) : words[1];
  } else if (std::any_of(words.begin(), words.end(), [](const std::string &w) { return w == "--help" || w == "-h"; })) {
    for (const std::string &w : words) {
      const std::string bare = w.starts_with("--") ? w.substr(2) : w;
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
  const auto guess = nearest(command, helpCommands());
  return usage(fmt::format("help: no command '{}'{} (the commands: {})", command,
                           guess ? fmt::format("; did you mean {}?", *guess) : "", fmt::join(helpCommands(), ", ")));
}

// Every word read and checked into the request; what is wrong, when something is.
std::optional<std::string> readRequest(const CommandWords &w, Request &r) {
  for (auto check : {missingOperands, misplacedOption}) {
    if (auto error = check(r.command, w)) {
      return error;
    }
  }
  if (auto error = emptyValue(w)) {
    return error;
  }
  r.json = w.json;
  r.metalReport = w.metalReport;
  r.ovmfAfterMemory = w.ovmfAfterMemory;
  r.ovmfShell = w.ovmfShell;
  r.hobDir = w.hobDir;
  r.htmlFile = w.html;
  r.budgetFile = w.budget;
  r.files = w.files;
  for (auto read : {readValues, readVolume, readViews, readBoards, readCrossTargetHardware, readQemuLimits}) {
    if (auto error = read(w, r)) {
      return error;
    }
  }
  return std::nullopt;
}

}  // namespace

ParsedCommandLine parseCommandLine(int argc, char **argv) {
  // Named, not the path it was started by: the usage line fits the help's width wherever peisim lies.
  CLI::App app{"Boots a board's PEI firmware volume on the host platform and reports what the firmware did.", "peisim"};
  app.formatter(std::make_shared<WrappingFormatter>());
  app.get_formatter()->column_width(kHelpNameWidth);
  app.fallthrough();
  app.set_version_flag("--version", versionText(), "Print peisim's version and the commit it was built from");
  CommandWords w;
  addCommands(app, w);
  const std::vector<const CLI::Option *> options = addOptions(app, w);
  app.name("peisim");  // the usage lines read as the README's, wherever peisim lies
  if (auto status = helpAsked(app, argc, argv)) {
    return {std::nullopt, *status};
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &e) {
    if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
      return {std::nullopt, app.exit(e)};  // --help, --version
    }
    return {std::nullopt, usage(plainMessage(e, app))};
  }
  w.given = givenOptions(options);
  Request r;
  r.command = commandOf(app, w);
  if (auto error = readRequest(w, r)) {
    return {std::nullopt, usage(*error)};
  }
  for (auto missing : {qemuMissing, ovmfMissing, damagedVolume}) {
    if (auto status = missing(r)) {
      return {std::nullopt, *status};
    }
  }
  r.run = recordRun(r, w);
  return {std::move(r), 0};
}

}  // namespace peisim

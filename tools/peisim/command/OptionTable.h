// Every option of peisim once: its flag, where its words go, its default, what --help says of it,
// the commands and targets it shapes, and how a report records it. The parser, the refusal of an
// option given where it does not apply, the help and the run record all read this table.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "tools/peisim/command/CommandLine.h"

namespace peisim {

constexpr unsigned bit(Command c) {
  return 1u << static_cast<unsigned>(c);
}
inline constexpr unsigned kEveryCommand = (1u << (static_cast<unsigned>(Command::ListBoards) + 1)) - 1;
inline constexpr unsigned kBooting = bit(Command::Boot) | bit(Command::Block) | bit(Command::All) | bit(Command::Diff) |
                                     bit(Command::Check) | bit(Command::Decode);
inline constexpr unsigned kMatrix = bit(Command::All) | bit(Command::Diff);

// The targets an option reaches: the in-process host, the bare-metal image on q35, and the QEMU
// UEFI firmware's own PEI core, which dispatches, places and migrates the board layer by itself.
inline constexpr unsigned kHost = 1, kQemu = 2, kOvmf = 4, kEveryTarget = kHost | kQemu | kOvmf;

struct OptionSpec;
// Adds the option's entry to run.options and its words to the Options line.
using RecordOption = void (*)(const OptionSpec &option, const Request &request, const CommandWords &words,
                              RunInfo &run);

struct OptionSpec {
  const char *flag = nullptr;
  // Where CommandWords keeps what was given: one value, a flag, or a value given again and again.
  std::variant<std::string CommandWords::*, bool CommandWords::*, std::vector<std::string> CommandWords::*> words{};
  const char *valueName = nullptr;     // what --help calls its value ("N"); null for a flag
  std::string byDefault{};             // its value when not given
  std::vector<std::string> choices{};  // the only values it takes, where there are such
  std::string help{};                  // --help's description; "{}" stands for the default
  // The commands it shapes; given to another it is refused, naming where it applies (null: an
  // option that is a command of its own).
  unsigned commands = kEveryCommand;
  const char *where = "";
  unsigned targets = kEveryTarget;
  // Shapes only the boots on its targets (the host's hardware, the ovmf placement), so one boot on
  // them is enough; any other option must reach every target booted, or one boot would not honour it.
  bool onItsTargetsOnly = false;
  const char *subcommand = nullptr;  // an option of this subcommand only ("size")
  const char *key = nullptr;         // in run.options; null: not there
  RecordOption record = nullptr;     // null: the run's own words (board, target, ...) or none
  // Part of the scenario every target is given, or its time limit: a report records these first.
  bool scenario = false;
  uint8_t host::ConsumerSettings::*consumerByte = nullptr;  // a byte the consumer passes to the firmware
};

// In the order --help lists them.
const std::vector<OptionSpec> &optionTable();
const OptionSpec &optionNamed(const std::string &flag);  // an option of the table
// --help's description of the option, its default in it.
std::string optionHelp(const OptionSpec &option);

}  // namespace peisim

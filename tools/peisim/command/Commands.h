// peisim's commands once: how help names each, how messages and the command line give it, how a
// report records it, and its usage.
#pragma once

#include <cstddef>
#include <iterator>

namespace peisim {

enum class Command { Boot, Block, All, Diff, Check, Decode, Size, ListBoards };

struct CommandInfo {
  Command command;
  const char *name;    // as `peisim help NAME` takes it: "boot", "list-boards"
  const char *given;   // as the user gives it, and messages name it: "a boot", "--block", "diff"
  const char *runKey;  // run.command of its report: --block reports a boot
  const char *usage;
  const char *what;
  const char *subcommand;  // its line in --help's list of subcommands; null for a command given as an option
};

// In the order help lists them.
inline constexpr CommandInfo kCommands[] = {
    {Command::Boot, "boot", "a boot", "boot", "peisim [--board ID|NAME] [options]",
     "Boot one board and report what the firmware did", nullptr},
    {Command::All, "all", "--all", "all", "peisim --all [options]",
     "Boot every board and print one matrix, boards as columns", nullptr},
    {Command::Diff, "diff", "diff", "diff", "peisim diff A B [options]",
     "Boot two boards and show only the rows in which they differ",
     "Boot two boards and show only what differs (exit 1 when they differ)"},
    {Command::Check, "check", "check", "check", "peisim check [BOARD...] [options]",
     "Boot every board (or those named) and list every fault found",
     "Boot every board (or those named) and list every fault found (exit 1 on any)"},
    {Command::Decode, "decode", "decode", "decode", "peisim decode FILE... [options]",
     "Decode HOB files and firmware volumes through the validating readers",
     "Decode HOB files written by --hob-dir (or by other tools) and firmware volumes"},
    {Command::Size, "size", "size", "size", "peisim size [--budget FILE] [--fv FILE] [options]",
     "Section sizes of every module, the volume's bytes", "Section sizes of every module of the firmware volume"},
    {Command::Block, "block", "--block", "boot", "peisim --block NAME [options]",
     "Print one block of the board, field by field, as the consumer gets it", nullptr},
    {Command::ListBoards, "list-boards", "--list-boards", "list-boards", "peisim --list-boards [--json]",
     "The boards: name, board type, model, module families", nullptr},
};

static_assert(std::size(kCommands) == static_cast<size_t>(Command::ListBoards) + 1, "every command once");

constexpr const CommandInfo &commandInfo(Command command) {
  for (const CommandInfo &c : kCommands) {
    if (c.command == command) {
      return c;
    }
  }
  return kCommands[0];
}

}  // namespace peisim

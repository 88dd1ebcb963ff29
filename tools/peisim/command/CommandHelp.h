// The command line's manners: help for one command with the options that shape it, messages in
// plain words for what the option parser refuses, and a suggestion for a mistyped word.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
class ParseError;
}  // namespace CLI

namespace peisim {

// The columns --help fits in: an option's name, then its description wrapped at word boundaries.
inline constexpr size_t kHelpWidth = 120;
inline constexpr size_t kHelpNameWidth = 34;
std::vector<std::string> wrapped(const std::string &text, size_t width);

// The commands `peisim help COMMAND` and `COMMAND --help` know, as they are typed.
const std::vector<std::string> &helpCommands();

// The help of one command: what it does, how it is called, and every option that shapes it (its
// name, value and description, as --help gives them); nothing for a word that is no command.
// appliesTo says whether an option (by its flag) shapes the command.
std::optional<std::string> commandHelp(const CLI::App &app, const std::string &command,
                                       bool (*appliesTo)(const std::string &flag, const std::string &command));

// The parser's refusal in plain words: "unknown option --boad; did you mean --board?", "--board
// takes one value, not 2", "--target needs one of host, qemu, ovmf, not 'qemux'".
std::string plainMessage(const CLI::ParseError &error, const CLI::App &app);

// The known word closest to the word given, when it is near enough to be a slip of the keys.
std::optional<std::string> nearest(const std::string &word, const std::vector<std::string> &known);

}  // namespace peisim

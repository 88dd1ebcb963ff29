/*
 * Turns the option parser's data into text for people: one command's help page, and rewritten
 * error messages with a suggestion for a mistyped word. plainMessage picks the rewriting by the
 * error's type and takes the parser's English message apart, so these functions depend on its
 * exact wording. Suggestions go through nearest, which ranks known words by edit distance.
 * commandHelp reads the parser's registered options and leaves the choice of which apply to its
 * caller's predicate.
 */
#include "tools/peisim/command/CommandHelp.h"

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <map>

#include "tools/peisim/command/Commands.h"

namespace peisim {
namespace {

// Edit distance by insertions, deletions and substitutions, keeping one row of the usual table.
// "boad" to "board" is 1, one insertion; a swap of two neighbouring letters counts 2.
size_t distance(const std::string &a, const std::string &b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) {
    row[j] = j;
  }
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      // At this point row[j] still belongs to the previous letter of a, row[j - 1] is already the
      // current letter's, and diagonal holds the previous row's value at j - 1, which has been
      // overwritten. Hence above is saved before the assignment.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::vector<std::string> optionNames(const CLI::App &app) {
  std::vector<std::string> names;
  for (const CLI::Option *o : app.get_options()) {
    for (const std::string &l : o->get_lnames()) {
      names.push_back("--" + l);
    }
  }
  // The filter that accepts everything is needed: without one, get_subcommands gives just the
  // subcommands parsed so far, and options of the others could not be suggested.
  for (const CLI::App *sub : app.get_subcommands([](const CLI::App *) { return true; })) {
    for (const CLI::Option *o : sub->get_options()) {
      for (const std::string &l : o->get_lnames()) {
        names.push_back("--" + l);
      }
    }
  }
  return names;
}

std::string withSuggestion(const std::string &message, const std::string &word, const std::vector<std::string> &known) {
  const auto guess = nearest(word, known);
  return guess ? fmt::format("{}; did you mean {}?", message, *guess) : message;
}

// "The following arguments were not expected: X --boad": each word by what it is.
std::string extrasMessage(const std::string &what, const CLI::App &app) {
  std::vector<std::string> words;
  // Without a colon, find gives npos and adding 1 wraps to 0, so the whole message is split into
  // words.
  const std::string list = what.substr(what.find(':') + 1);
  for (size_t from = 0; from < list.size();) {
    const size_t space = std::min(list.find(' ', from), list.size());
    if (space > from) {
      words.push_back(list.substr(from, space - from));
    }
    from = space + 1;
  }
  const std::vector<std::string> &commands = helpCommands();
  // An unknown option first: the words after it are its values.
  for (const std::string &w : words) {
    if (w.starts_with("-")) {
      return withSuggestion(fmt::format("unknown option {}", w), w, optionNames(app));
    }
  }
  // A word near a command's name is the one mistyped; else the first.
  const auto near =
      std::find_if(words.begin(), words.end(), [&](const std::string &w) { return nearest(w, commands); });
  // If the message held no words, the parser's text itself is quoted, so front is not called on an
  // empty list.
  const std::string &w = near != words.end() ? *near : words.empty() ? what : words.front();
  return withSuggestion(fmt::format("unexpected word '{}' (a command is one of: diff, check, decode, size)", w), w,
                        commands);
}

// "--target: qemux not in {host,qemu,ovmf}", "--board: At Most 1 required but received 2",
// "--board: 1 required TEXT missing".
std::string optionMessage(const std::string &what) {
  const size_t colon = what.find(": ");
  const std::string option = colon == std::string::npos ? "" : what.substr(0, colon);
  const std::string rest = colon == std::string::npos ? what : what.substr(colon + 2);
  if (size_t in = rest.find(" not in {"); in != std::string::npos) {
    // The 9 is the length of " not in {". For "qemux not in {host,qemu,ovmf}", in is 5, the
    // choices start at 14 and the brace is at 28, which leaves 14 characters: "host,qemu,ovmf".
    std::string choices = rest.substr(in + 9, rest.find('}', in) - in - 9);
    // The search resumes two characters on, past the comma and the space just inserted; starting
    // at the comma again would find it forever.
    for (size_t comma = choices.find(','); comma != std::string::npos; comma = choices.find(',', comma + 2)) {
      choices.replace(comma, 1, ", ");
    }
    return fmt::format("{} needs one of {}, not '{}'", option, choices, rest.substr(0, in));
  }
  if (rest.starts_with("At Most ")) {
    return fmt::format("{} takes one value; give it once", option);
  }
  if (rest.find("required") != std::string::npos && rest.find("missing") != std::string::npos) {
    return fmt::format("{} needs a value", option);
  }
  // A refusal of another form passes through in the parser's own words.
  return what;
}

}  // namespace

// Breaks at spaces alone and counts bytes. With width 5, "aa bb cc" gives "aa bb" (2 + 1 + 2 just
// fits) and "cc". A word longer than the width gets a line of its own, uncut, and empty text gives
// no lines.
std::vector<std::string> wrapped(const std::string &text, size_t width) {
  std::vector<std::string> lines;
  std::string line;
  for (size_t from = 0; from < text.size();) {
    const size_t space = std::min(text.find(' ', from), text.size());
    const std::string word = text.substr(from, space - from);
    from = space + 1;
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      lines.push_back(line);
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  if (!line.empty()) {
    lines.push_back(line);
  }
  return lines;
}

const std::vector<std::string> &helpCommands() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> all;
    for (const CommandInfo &c : kCommands) {
      all.push_back(c.name);
    }
    return all;
  }();
  return names;
}

std::optional<std::string> nearest(const std::string &word, const std::vector<std::string> &known) {
  std::optional<std::string> best;
  // One more than the largest distance accepted, because the test below is strict: words of up to
  // 11 letters may be 2 edits away, one of 12 letters 3.
  size_t bestDistance = std::max<size_t>(2, word.size() / 4) + 1;
  for (const std::string &k : known) {
    const size_t d = distance(word, k);
    // Distance 0 is skipped, so a word is not suggested for itself. On a tie the earlier entry of
    // known stays.
    if (d < bestDistance && d > 0) {
      bestDistance = d;
      best = k;
    }
  }
  return best;
}

std::optional<std::string> commandHelp(const CLI::App &app, const std::string &command,
                                       bool (*appliesTo)(const std::string &flag, const std::string &command)) {
  const auto use =
      std::find_if(std::begin(kCommands), std::end(kCommands), [&](const CommandInfo &c) { return c.name == command; });
  if (use == std::end(kCommands)) {
    return std::nullopt;
  }
  std::string out = fmt::format("{}\nUsage: {}\n\nOptions:\n", use->what, use->usage);
  auto list = [&](const CLI::App &from) {
    for (const CLI::Option *o : from.get_options()) {
      const std::string flag = o->get_lnames().empty() ? o->get_name() : "--" + o->get_lnames().front();
      // Positional operands and options with just a short name have no long name and are left out,
      // as is --version.
      if (o->get_lnames().empty() || flag == "--version" || !appliesTo(flag, command)) {
        continue;
      }
      const std::string type = o->get_type_name();
      // A type size of 0 marks a flag, shown without a value. For the rest the type name is cut at
      // the colon, where the parser appends a check's choices; without a colon, npos keeps it
      // whole.
      const std::string name = o->get_type_size() == 0 ? flag : flag + " " + type.substr(0, type.find(':'));
      const std::vector<std::string> lines = wrapped(o->get_description(), kHelpWidth - kHelpNameWidth);
      // Two spaces and a name padded to 32 make the 34-column name field, leaving 86 for the
      // description. A longer name is not cut and pushes its first line to the right; continuation
      // lines still start at column 34.
      out += fmt::format("  {:<{}}{}\n", name, kHelpNameWidth - 2, lines.empty() ? "" : lines.front());
      for (size_t i = 1; i < lines.size(); ++i) {
        out += fmt::format("{:<{}}{}\n", "", kHelpNameWidth, lines[i]);
      }
    }
  };
  list(app);
  // A command given by an option has no subcommand of that name, so this loop adds nothing and its
  // help comes from the main options alone. Filtering by name also works before parsing, when no
  // subcommand counts as given yet.
  for (const CLI::App *sub : app.get_subcommands([&](const CLI::App *s) { return s->get_name() == command; })) {
    list(*sub);
  }
  return out;
}

std::string plainMessage(const CLI::ParseError &error, const CLI::App &app) {
  const std::string what = error.what();
  // Leftover words are told apart by type because their message lists words after its colon, while
  // optionMessage expects an option's name before it.
  if (dynamic_cast<const CLI::ExtrasError *>(&error) != nullptr) {
    return extrasMessage(what, app);
  }
  return optionMessage(what);
}

}  // namespace peisim

// The README's JSON schema section held to what peisim prints: the commands named above each table
// are run, and at every level the keys of the output must be exactly the keys the table lists (a
// key annotated "only ..." or "not on ..." may be absent).
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "tests/peisim/PeisimRun.h"

namespace {

using peisim_run::Json;
using peisim_run::peisim;
using peisim_run::TempDir;

// A shape as the README writes it: {a, b (note), c: {d, e}, f: [{g}]}.
struct Shape;
// A null inner means that only the key's presence is checked. That includes a list of plain values
// such as "[names]", which leaves array false as well.
struct Field {
  bool optional = false;
  bool array = false;
  std::shared_ptr<Shape> inner;  // the object, or the object of each element
};
// Being a map, it keeps the last of two fields with the same name and is walked in alphabetical
// order, which is also the order in which missing keys are reported.
struct Shape {
  std::map<std::string, Field> fields;
};

size_t skipSpaces(const std::string &s, size_t i) {
  while (i < s.size() && s[i] == ' ') {
    ++i;
  }
  return i;
}

// Past a balanced run starting at an opening bracket.
size_t skipBalanced(const std::string &s, size_t i) {
  int depth = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    // The three kinds of bracket share one depth, so pairs are counted but not matched by kind.
    // From index 0 of "(x, [y])" the depth goes 1, 2, 1, 0 and the result is 8, one past the last
    // bracket.
    depth += c == '(' || c == '[' || c == '{';
    depth -= c == ')' || c == ']' || c == '}';
    if (depth == 0) {
      return i + 1;
    }
  }
  // A bracket that is never closed gives the end of the string, which stops the callers' loops.
  return i;
}

// Recursive descent over one object: i must stand on its opening brace and is left just past the
// matching closing one, so a nested call hands back the place where the outer field goes on. Text
// that ends early yields the fields read so far.
std::shared_ptr<Shape> parseObject(const std::string &s, size_t &i) {
  auto shape = std::make_shared<Shape>();
  ++i;  // '{'
  while (i < s.size()) {
    i = skipSpaces(s, i);
    size_t start = i;
    while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_')) {
      ++i;
    }
    Field field;
    std::string name = s.substr(start, i - start);
    i = skipSpaces(s, i);
    if (i < s.size() && s[i] == '(') {
      size_t end = skipBalanced(s, i);
      std::string note = s.substr(i, end - i);
      // Only these words make a key optional: "(cpu entries only)" does, while a note listing
      // alternatives such as "(x|y)" leaves the key required.
      field.optional = note.find("only") != std::string::npos || note.find("not on") != std::string::npos;
      i = skipSpaces(s, end);
    }
    if (i < s.size() && s[i] == ':') {
      i = skipSpaces(s, i + 1);
      if (i < s.size() && s[i] == '{') {
        field.inner = parseObject(s, i);
      } else if (i < s.size() && s[i] == '[') {
        // The end of the list is found by its brackets, and the element is parsed with a cursor of
        // its own. Whatever follows the first object inside the list is therefore passed over.
        // Reading s[at] at the very end of the string gives a null character, which is no brace.
        size_t close = skipBalanced(s, i);
        size_t at = skipSpaces(s, i + 1);
        if (s[at] == '{') {
          field.array = true;
          field.inner = parseObject(s, at);
        }
        i = close;
      }
    }
    // Whatever else the field says ("or null", a literal) up to the next field.
    while (i < s.size() && s[i] != ',' && s[i] != '}') {
      // Bracketed parts are jumped as a whole, so a comma inside them does not start a new field.
      // For "c: {d} or null, g" this loop passes " or null" and stops at the comma.
      i = s[i] == '(' || s[i] == '[' || s[i] == '{' ? skipBalanced(s, i) : i + 1;
    }
    // An ellipsis or an empty object leaves no name and adds no field.
    if (!name.empty()) {
      shape->fields[name] = field;
    }
    // Steps over the separator in either case: a comma leads to the next field, a closing brace
    // ends this object. The length test has to come first, as the text may have run out.
    if (i >= s.size() || s[i++] == '}') {
      break;
    }
  }
  return shape;
}

// Mismatches are collected with their path instead of failing at once, so one run of a command
// shows them together. Unlisted keys of a level come first, then the missing ones and whatever the
// nested levels find.
void compare(const Json &value, const Shape &shape, const std::string &path, std::vector<std::string> &errors) {
  if (!value.is_object()) {
    errors.push_back(path + ": not an object");
    return;
  }
  for (const auto &[key, v] : value.items()) {
    if (!shape.fields.count(key)) {
      errors.push_back(path + "." + key + ": printed but not listed");
    }
  }
  for (const auto &[key, field] : shape.fields) {
    if (!value.contains(key)) {
      if (!field.optional) {
        errors.push_back(path + "." + key + ": listed but not printed");
      }
      continue;
    }
    const Json &v = value[key];
    // Null passes for a nested field whether or not the table says "or null", and a plain field's
    // type and value are not looked at.
    if (!field.inner || v.is_null()) {
      continue;
    }
    if (field.array) {
      // An empty array has no element to compare, so its listed keys go unchecked in that output.
      for (size_t n = 0; n < v.size(); ++n) {
        compare(v[n], *field.inner, path + "." + key + "[" + std::to_string(n) + "]", errors);
      }
    } else {
      compare(v, *field.inner, path + "." + key, errors);
    }
  }
}

struct Row {
  std::string key;      // a path: store.skus
  std::string content;  // with \| unescaped
};
struct Table {
  std::vector<std::string> commands;  // the peisim commands named above it
  std::vector<Row> rows;
};

std::vector<std::string> codeSpans(const std::string &text) {
  std::vector<std::string> spans;
  // FindAndConsume moves this view past each match, so backticks are paired from left to right.
  // The view points into text and owns nothing.
  re2::StringPiece rest(text);
  for (std::string span; RE2::FindAndConsume(&rest, "`([^`]*)`", &span);) {
    spans.push_back(span);
  }
  return spans;
}

std::vector<Table> schemaTables() {
  std::ifstream in(std::string(PEI_SOURCE_DIR) + "/README.md");
  std::vector<std::string> lines;
  bool inSchema = false;
  for (std::string line; std::getline(in, line);) {
    // The section runs to the next second-level heading; a "### " heading does not begin with "##
    // " and so stays inside it.
    if (line.starts_with("### JSON schema")) {
      inSchema = true;
    } else if (inSchema && line.starts_with("## ")) {
      break;
    }
    if (inSchema) {
      lines.push_back(line);
    }
  }
  std::vector<Table> tables;
  std::string paragraph, before;  // the paragraph being read, and the one before the blank line
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].empty()) {
      // Several blank lines in a row keep the last real paragraph, so the commands are found
      // whether or not a blank line separates them from the table.
      before = paragraph.empty() ? before : paragraph;
      paragraph.clear();
    } else if (lines[i] == "| key | content |") {
      Table t;
      for (const std::string &span : codeSpans(paragraph.empty() ? before : paragraph)) {
        if (span.starts_with("peisim ")) {
          t.commands.push_back(span.substr(7));
        }
      }
      // Skips the header and the dashes under it, then takes rows until a line of another form.
      // The outer loop's increment passes over that line, normally the blank one after the table.
      for (i += 2; i < lines.size() && lines[i].starts_with("| `"); ++i) {
        std::string line = lines[i];
        // An escaped pipe is parked as a control character while the cells are split; unescaped
        // too early, "a \| b" would look like a cell border.
        RE2::GlobalReplace(&line, R"(\\\|)", "\x01");
        size_t bar = line.find(" | ", 2);
        // For "| `skus` | x |" bar is 8: the key starts at 3, after the backtick, and has 8 - 4 =
        // 4 characters; the content starts at 11 and has 14 - 8 - 5 = 1, without the closing " |".
        Row row{line.substr(3, bar - 4), line.substr(bar + 3, line.size() - bar - 5)};
        std::replace(row.content.begin(), row.content.end(), '\x01', '|');
        t.rows.push_back(row);
      }
      tables.push_back(t);
      // Forgetting the text keeps a later table from inheriting these commands; one without its
      // own fails the test's assertion.
      paragraph.clear();
      before.clear();
    } else if (!lines[i].starts_with("|")) {
      // Wrapped lines are joined by a space so that a command broken across two lines is still one
      // code span. Lines of other tables are left out.
      paragraph += " " + lines[i];
    }
  }
  return tables;
}

// The row's shape (the first code span that is one) and the shape of each of its members ("each
// `{...}`"), if the content gives them.
std::pair<std::shared_ptr<Shape>, bool> rowShape(const std::string &content, std::shared_ptr<Shape> *each) {
  std::shared_ptr<Shape> shape;
  bool array = false;
  for (const std::string &span : codeSpans(content)) {
    if (!shape && (span.starts_with("{") || span.starts_with("[{"))) {
      array = span[0] == '[';
      // For "[{" parsing starts at the second character, since parseObject expects to stand on the
      // brace.
      size_t i = array ? 1 : 0;
      shape = parseObject(span, i);
      // The 2 stands for the span's own backticks, so the search for the members' shape begins
      // after the row's shape. Without such a shape the caller's pointer is left as it was.
      size_t after = content.find("`" + span + "`") + span.size() + 2;
      size_t eachAt = content.find("each `{", after);
      if (eachAt != std::string::npos) {
        // The 6 is the length of "each `", which puts the brace first. The rest of the content may
        // follow, as the parser stops at the matching brace.
        std::string rest = content.substr(eachAt + 6);
        size_t j = 0;
        *each = parseObject(rest, j);
      }
    }
  }
  return {shape, array};
}

// A row that an option of its own prints ("with `--ovmf-shell` only: ..."), which the table's
// command need not give.
bool onlyWithAnOption(const std::string &content) {
  // Only the words up to the first comma or colon count as the condition, so an "only" later in
  // the description does not excuse a missing key.
  const size_t end = content.find_first_of(",:");
  return content.starts_with("with `") && end != std::string::npos && content.substr(0, end).ends_with(" only");
}

// Follows a dotted path such as store.skus one object at a time and gives null when a part is
// missing or its parent is no object. The result points into root and is valid only as long as
// root is.
const Json *at(const Json &root, const std::string &path) {
  const Json *v = &root;
  std::istringstream parts(path);
  for (std::string part; std::getline(parts, part, '.');) {
    if (!v->is_object() || !v->contains(part)) {
      return nullptr;
    }
    v = &(*v)[part];
  }
  return v;
}

class ReadmeSchema : public ::testing::Test {
 protected:
  // Produces the two HOB files that run() puts in place of "FILE..."; if this fails, the fatal
  // assertion keeps the test body from running.
  void SetUp() override { ASSERT_EQ(peisim("--board Quillhaven --hob-dir " + hobs_.path().string()).exit, 0); }
  std::string probeVolume() const { return peisim_run::testVolume("CheckScratch"); }
  Json run(std::string command) const {
    size_t files = command.find("FILE...");
    if (files != std::string::npos) {
      command.replace(
          files, 7,
          (hobs_.path() / "DefaultSkuHob.bin").string() + " " + (hobs_.path() / "CurrentSkuHob.bin").string());
    }
    peisim_run::Outcome r = peisim(command);
    EXPECT_TRUE(Json::accept(r.out)) << command << "\n" << r.err;
    // Output that is not JSON has already been recorded as a failure; an empty object lets the
    // comparison continue where parse would throw.
    return Json::accept(r.out) ? Json::parse(r.out) : Json::object();
  }
  TempDir hobs_;
};

TEST_F(ReadmeSchema, EveryTableListsExactlyTheKeysPrinted) {
  std::vector<Table> tables = schemaTables();
  // A lower bound, so that a renamed heading or a changed table header cannot leave nothing to
  // check and still pass.
  ASSERT_GE(tables.size(), 7u);
  static const std::set<std::string> blockNames = {"GpioInitBlock",   "ClockGenBlock",    "PcdHookBlock",
                                                   "StrapTableBlock", "ChipsetHookBlock", "LinkConfigBlock"};
  std::set<std::string> exercised;  // the blocks some command printed
  for (const Table &t : tables) {
    ASSERT_FALSE(t.commands.empty()) << "a table without a command above it: " << t.rows.front().key;
    std::vector<std::string> commands = t.commands;
    if (commands.front().starts_with("check")) {
      commands.push_back("check Stonegarden --fv " + probeVolume() + " --json");  // with findings
    }
    for (const std::string &command : commands) {
      Json out = run(command);
      std::vector<std::string> errors;
      std::set<std::string> listed;
      for (const Row &row : t.rows) {
        // Only the first part of the path is kept, since the closing check looks at top-level
        // keys: a row for store.skus accounts for "store".
        listed.insert(row.key.substr(0, row.key.find('.')));
        if (blockNames.count(row.key)) {
          // Indexing a non-const object creates a null for a missing key, so a block that is
          // absent and one printed as null are both skipped here. The final comparison of
          // exercised makes sure that neither hides a block for good.
          const Json &block = out["blocks"][row.key];
          std::shared_ptr<Shape> each;
          auto [shape, array] = rowShape(row.content, &each);
          ASSERT_TRUE(shape) << row.key;
          if (!block.is_null()) {
            compare(block["fields"], *shape, "blocks." + row.key + ".fields", errors);
            exercised.insert(row.key);
          }
          continue;
        }
        const Json *value = at(out, row.key);
        if (value == nullptr) {
          if (!onlyWithAnOption(row.content)) {
            errors.push_back(row.key + ": listed but not printed");
          }
          continue;
        }
        std::vector<std::string> spans = codeSpans(row.content);
        // A lone quoted span is the exact value expected; dump() writes strings with their quotes,
        // so the two compare directly.
        if (spans.size() == 1 && spans[0].starts_with("\"")) {
          EXPECT_EQ(value->dump(), spans[0]) << command << ": " << row.key;  // a literal value
        }
        std::shared_ptr<Shape> each;
        auto [shape, array] = rowShape(row.content, &each);
        if (!shape || value->is_null()) {
          continue;
        }
        if (array || value->is_array()) {  // an element's shape, as "every set in order: {...}" gives it
          for (size_t n = 0; n < value->size(); ++n) {
            compare((*value)[n], *shape, row.key + "[" + std::to_string(n) + "]", errors);
          }
        } else {
          compare(*value, *shape, row.key, errors);
          // When the row also gives a shape for its members, each non-null member is held to it in
          // addition to the row's own shape.
          for (const auto &[key, member] : value->items()) {
            if (each && !member.is_null()) {
              compare(member, *each, row.key + "." + key, errors);
            }
          }
        }
      }
      // A table that opens with a block describes only part of the output, so top-level keys it
      // does not list are no error there.
      if (!blockNames.count(t.rows.front().key)) {
        for (const auto &[key, v] : out.items()) {
          if (!listed.count(key)) {
            errors.push_back(key + ": printed but not listed");
          }
        }
      }
      EXPECT_TRUE(errors.empty()) << "peisim " << command << ":\n" << ::testing::PrintToString(errors);
    }
  }
  // Each block must have been printed with content by at least one command, otherwise its row
  // would have gone uncompared.
  EXPECT_EQ(exercised, blockNames);
}

// The parser the test relies on reads nested shapes, notes and alternatives as the README writes them.
TEST(ReadmeSchemaParser, ReadsNestedShapesNotesAndOptionalKeys) {
  size_t i = 0;
  auto shape = parseObject("{a, b (x\\|y), c: {d, e: [{f}]} or null, g (cpu entries only), h: [names]}", i);
  ASSERT_EQ(shape->fields.size(), 5u);
  EXPECT_TRUE(shape->fields.at("g").optional);
  EXPECT_FALSE(shape->fields.at("b").optional);
  ASSERT_TRUE(shape->fields.at("c").inner);
  EXPECT_TRUE(shape->fields.at("c").inner->fields.at("e").array);
  EXPECT_TRUE(shape->fields.at("c").inner->fields.at("e").inner->fields.count("f"));
  EXPECT_FALSE(shape->fields.at("h").inner);
  std::vector<std::string> errors;
  // The value leaves out g, which is optional, and gives h a number, which passes because
  // "[names]" has no inner shape. Only extra and the z in the first element of e are wrong, and
  // the outer level's complaint comes first.
  compare(Json{{"a", 1}, {"b", 2}, {"c", {{"d", 1}, {"e", {{{"f", 1}, {"z", 2}}}}}}, {"h", 1}, {"extra", 0}}, *shape,
          "", errors);
  EXPECT_EQ(errors, (std::vector<std::string>{".extra: printed but not listed", ".c.e[0].z: printed but not listed"}));
}

}  // namespace

// The reports peisim prints: one board (text or JSON), every board as a matrix, the difference of
// two boards, and decoded HOB files.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/peisim/Describe.h"
#include "tools/peisim/Simulation.h"

namespace peisim {

using Json = nlohmann::ordered_json;
inline constexpr const char *kSchema = "peisim/2";

Json bootJson(const BootResult &r, bool withTrace);
std::string bootText(const BootResult &r, bool withTrace);

Json hobJson(const DecodedHob &d);
std::string hobText(const DecodedHob &d, const std::string &indent);

// Boards as columns; PCD tokens and block summaries as rows. A value the target cannot know (the
// hook accesses of an untraced bare-metal boot) shows as kUnknownCell.
inline constexpr const char *kUnknownCell = "?";
struct Matrix {
  std::vector<std::string> columns;
  struct Row {
    std::string name;
    std::vector<std::string> cells;
    bool differs() const;
  };
  std::vector<Row> rows;
};
Matrix matrixOf(const std::vector<BootResult> &boots);
std::string matrixText(const Matrix &m, bool onlyDiffering);
Json matrixJson(const Matrix &m, bool onlyDiffering);

// The printed form, indented, with a newline; a byte of a string that is not UTF-8 appears as \xHH.
std::string jsonText(const Json &j);
// The boards peisim knows: name, board type, model and module families.
std::string boardListText();
Json boardListJson();

}  // namespace peisim

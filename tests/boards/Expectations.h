// What each board must register and set, written out from the board tables on their own (not
// from the modules' data files), so the modules' data is checked against an independent copy.
#pragma once

#include <cstdint>
#include <cstring>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Guids.h"
#include "SkuConfigStorePpi.h"
#include "host/PcdDatabase.h"

namespace expected {

// Columns of the PCD table.
enum PcdColumn { Brackmoor, Dunmarrow, Quillhaven, Harrowfield, Sb35, Sb36, Sb33, Stonegarden, Default };

struct PcdRow {
  uint32_t token;
  const char *type;       // "string", "8-bit", "16-bit", "32-bit", "64-bit", "boolean"
  const char *values[9];  // by PcdColumn; null where the hook does not set the token
};

inline const PcdRow kPcdRows[] = {
    {1,
     "string",
     {"Brackmoor", "Dunmarrow", "Quillhaven", "Harrowfield", "Silverbrookend", "Silverbrookend", "Silverbrookend",
      "Stonegarden", "DEFAULT            "}},
    {2,
     "string",
     {"BrackmoorCRB", "DunmarrowCRB", "R4730QH ", "R4730HF ", "R4730SBK", "R4730SB ", "R4730SBS", "R4730SG ",
      "DEFAULT           "}},
    {6, "16-bit", {"0", "7", "0x34", "0x30", "0x35", "0x36", "0x33", "0x32", "0"}},
    {7, "16-bit", {"0", "7", "0x34", "0x30", "7", "7", "7", "0x30", "0"}},
    {8, "32-bit", {"2", "2", "2", "2", "2", "2", "2", "2", "4"}},
    {9, "32-bit", {nullptr, nullptr, "2", "2", "2", "2", "2", "2", "2"}},
    {10, "32-bit", {nullptr, nullptr, "2", "1", "2", "2", "2", "3", "3"}},
    {11, "boolean", {nullptr, nullptr, "TRUE", "TRUE", "TRUE", "TRUE", "TRUE", "TRUE", "FALSE"}},
    {12, "16-bit", {"0", "0", "0", "0", "0", "0", "0", "0", "0"}},
    {13, "16-bit", {"0", "0", "0", "0", "0", "0", "0", "0", "1"}},
    {14, "16-bit", {"1", "1", "8", "8", "8", "8", "8", "1", "0xFF"}},
    {15, "16-bit", {"0", "2", "8", "8", "2", "2", "2", "8", "0xFF"}},
    {16, "16-bit", {"8", "2", "8", "8", "2", "2", "2", "8", "0xFF"}},
    {17, "16-bit", {"2", "8", "8", "8", "8", "8", "8", "2", "0"}},
    {18, "16-bit", {"3", "8", "3", "3", "8", "8", "8", "2", "1"}},
    {19, "16-bit", {"3", "8", "3", "3", "8", "8", "8", "8", "2"}},
    {20, "16-bit", {"8", "5", "8", "8", "5", "5", "5", "8", "0xFF"}},
    {21, "16-bit", {"4", "4", "8", "8", "4", "4", "4", "6", "0xFF"}},
    {22, "16-bit", {"5", "4", "5", "5", "4", "4", "4", "5", "0xFF"}},
    {23, "16-bit", {"6", "8", "8", "8", "8", "8", "8", "8", "4"}},
    {24, "16-bit", {"8", "8", "8", "8", "8", "8", "8", "8", "0xFF"}},
    {25, "16-bit", {"5", "5", "8", "8", "5", "5", "5", "5", "4"}},
    {26, "16-bit", {"0x48", "0x48", "0x142", "0x142", nullptr, nullptr, nullptr, nullptr, "0x48"}},
    {27, "16-bit", {"0x142", "0x142", "0x142", "0x142", nullptr, nullptr, nullptr, nullptr, "0x142"}},
    {28, "16-bit", {"0x20", "0x20", "0", "0", nullptr, nullptr, nullptr, nullptr, "0x20"}},
    {29, "16-bit", {"0x90", "0x90", "0", "0", nullptr, nullptr, nullptr, nullptr, "0x90"}},
    {30, "16-bit", {"0", "0", "0x81", "0x81", nullptr, nullptr, nullptr, nullptr, "0"}},
    {31, "16-bit", {"0x149", "0x149", "0", "0", nullptr, nullptr, nullptr, nullptr, "0x149"}},
    {32, "16-bit", {"0x136", "0x136", "0x136", "0x136", nullptr, nullptr, nullptr, nullptr, "0x136"}},
    {33, "16-bit", {"0x148", "0x148", "0x148", "0x148", nullptr, nullptr, nullptr, nullptr, "0x148"}},
    {34, "16-bit", {"0", "0", "0", "0", nullptr, nullptr, nullptr, nullptr, "0"}},
    {35, "16-bit", {"0", "0", "0", "0", nullptr, nullptr, nullptr, nullptr, "0"}},
    {36, "16-bit", {"0x81", "0x81", "0x142", "0x142", nullptr, nullptr, nullptr, nullptr, "0x81"}},
    {37, "16-bit", {"0x59", "0x59", "0", "0", nullptr, nullptr, nullptr, nullptr, "0x59"}},
    {38, "16-bit", {"0", "0", "0x81", "0x81", nullptr, nullptr, nullptr, nullptr, "0"}},
    {39, "16-bit", {"0x56", "0x56", "0", "0", nullptr, nullptr, nullptr, nullptr, "0x56"}},
    {40, "16-bit", {"0", "3", "8", "8", "5", "5", "5", "8", "0"}},
    {41, "16-bit", {"5", "3", "8", "8", "5", "5", "5", "5", "5"}},
    {42, "16-bit", {"0", "8", "8", "8", "8", "8", "8", "0", "0"}},
    {43, "16-bit", {"1", "1", "8", "8", "8", "8", "8", "1", "1"}},
    {44, "16-bit", {"5", "0", "8", "8", "0", "0", "0", "5", "5"}},
    {45, "16-bit", {"0", "0", "8", "8", "0", "0", "0", "0", "0"}},
    {46,
     "string",
     {"PLATFVXA", "PLATFVXA", "PLATFQHN", "PLATFHFN", "PLATFSBN", "PLATFSBN", "PLATFSBN", "PLATFSGN", "PLATFVXA"}},
    {47, "16-bit", {"0xC0", "0xC0", "0xC0", "0xC0", "0xC0", "0xC0", "0xC0", "0xC0", "0xC0"}},
    {48, "8-bit", {"0", "0", "0", "0", "0", "0", "0", "0", "0"}},
    {73,
     "string",
     {nullptr, nullptr, nullptr, nullptr, "2 ports of 6Gb/s SATA", nullptr, nullptr, nullptr, "6 ports of 6Gb/s SATA"}},
    {74, "64-bit", {"KAVORR", "KAVORR", "KAVOR ", "KAVOR ", "KAVOR ", "KAVOR ", "KAVOR ", "KAVOR ", "KAVORR"}},
    {75,
     "64-bit",
     {"KAVORPLT", "KAVORPLT", "R4730QH", "R4730HF", "R4730SBK", "R4730SB ", "R4730SBS", "R4730SG", "KAVORPLT"}},
    {76, "boolean", {nullptr, nullptr, "FALSE", "FALSE", nullptr, "FALSE", "FALSE", nullptr, nullptr}},
};

struct GpioRow {
  uint32_t port;
  uint32_t values[7];  // Brackmoor, Dunmarrow, Quillhaven, Harrowfield, Silverbrookend, Stonegarden, default
};
inline const GpioRow kGpioRows[] = {
    {0x500, {0xFF3DF93D, 0xFF7DE93D, 0x1F3FF9F7, 0x1F3FF9F7, 0xBF2FB9FF, 0xBF2FF9FF, 0xFFAFFFFF}},
    {0x50C, {0x14190800, 0xBD2D0800, 0x151D0805, 0x151D0800, 0x00BD0800, 0x00BD0800, 0xF7FFFFFF}},
    {0x504, {0xE9E6F7FF, 0xA9E2E7FF, 0xE8E2F7FF, 0xE8E2F7FF, 0xE8A2F1FF, 0xE8A2F1FF, 0x8100B13D}},
    {0x530, {0x2382F03F, 0x2382F03F, 0x21FEF037, 0x61FEF037, 0x23FEF037, 0x23FFF037, 0x23FEF437}},
    {0x538, {0x00003009, 0x020A0008, 0x007C3009, 0x407C3009, 0x807E3005, 0x807E3005, 0xFFFFFFFF}},
    {0x534, {0xCFFFCFF6, 0xDEF7EFF6, 0xCF83CFF6, 0x8F83CFF6, 0x03D7CC36, 0x03D7CC36, 0x22800000}},
    {0x540, {0xFFFFF707, 0xFFFFF703, 0xFFFFF337, 0xFFFFF3B7, 0x00000397, 0x00000337, 0x000003FF}},
    {0x548, {0x00000400, 0x00000400, 0x00000500, 0x00000500, 0x000005C0, 0x000005C0, 0x00000FFF}},
    {0x544, {0xFFFFF3EF, 0xFFFFF9F0, 0xFFFFF2FF, 0xFFFFF2FF, 0x000002F7, 0x000002F7, 0x00000007}},
    {0x52C, {0x00000000, 0x00000000, 0x00002011, 0x00002011, 0x00002011, 0x00002011, 0x0000211D}},
    {0x518, {0x00000000, 0x00000000, 0x00000000, 0x00000000, 0x00000000, 0x00000000, 0x00000000}},
};

struct StrapRow {
  uint32_t row, index, offset, width;
  int64_t values[6];  // Brackmoor, Dunmarrow, Quillhaven, Harrowfield, Silverbrookend, Stonegarden; -1: none
};
inline const StrapRow kStrapRows[] = {
    {1, 9, 0, 2, {2, 0, 0, 0, 0, 0}},  {2, 9, 2, 2, {2, 3, 3, 3, 3, 3}},
    {3, 9, 4, 2, {0, 0, 0, 0, 0, 0}},  {4, 9, 6, 1, {1, 1, 0, 0, 1, 0}},
    {5, 9, 8, 3, {-1, 0, 6, 6, 0, 6}}, {6, 9, 11, 1, {-1, 1, 0, 0, 1, 0}},
    {7, 9, 18, 2, {1, 0, 1, 1, 0, 1}}, {8, 9, 20, 2, {1, 0, 1, 1, 0, 1}},
    {9, 9, 17, 1, {0, 1, 0, 0, 1, 0}}, {10, 16, 0, 32, {0x80046000, -1, -1, -1, -1, -1}},
};

struct Board {
  const char *name;
  const char *module;  // the board-settings module
  uint32_t sku;
  PcdColumn pcd;
  int gpio;    // column of kGpioRows
  int strap;   // column of kStrapRows, -1: no strap table
  bool clock;  // registers a ClockGenBlock
  std::vector<uint32_t> identity;
  bool leaves26To39;
};

// Tests name their parameter; gtest would otherwise print its bytes, padding included.
inline void PrintTo(const Board &b, std::ostream *os) {
  *os << b.name;
}

inline const std::vector<Board> &boards() {
  static const std::vector<Board> all = {
      {"Brackmoor", "BrackmoorBoardSettings", 0x00, Brackmoor, 0, 0, true, {6, 7, 8, 47, 48, 1, 2}, false},
      {"Dunmarrow", "DunmarrowBoardSettings", 0x07, Dunmarrow, 1, 1, true, {6, 7, 8, 47, 48, 1, 2}, false},
      {"Quillhaven",
       "QuillhavenBoardSettings",
       0x34,
       Quillhaven,
       2,
       2,
       false,
       {6, 7, 8, 9, 10, 11, 76, 47, 48, 1, 2},
       false},
      {"Harrowfield",
       "HarrowfieldBoardSettings",
       0x30,
       Harrowfield,
       3,
       3,
       false,
       {6, 7, 8, 9, 10, 11, 76, 47, 48, 1, 2},
       false},
      {"SilverbrookendK",
       "SilverbrookendKBoardSettings",
       0x35,
       Sb35,
       4,
       4,
       false,
       {6, 7, 8, 9, 10, 11, 73, 47, 48, 1, 2},
       true},
      {"Silverbrookend",
       "SilverbrookendBoardSettings",
       0x36,
       Sb36,
       4,
       4,
       false,
       {6, 7, 8, 9, 10, 11, 76, 47, 48, 1, 2},
       true},
      {"SilverbrookendS",
       "SilverbrookendSBoardSettings",
       0x33,
       Sb33,
       4,
       4,
       false,
       {6, 7, 8, 9, 10, 11, 76, 47, 48, 1, 2},
       true},
      {"Stonegarden",
       "StonegardenBoardSettings",
       0x32,
       Stonegarden,
       5,
       5,
       false,
       {6, 7, 8, 9, 10, 11, 47, 48, 1, 2},
       true},
      {"Default",
       "DefaultBoardSettings",
       DefaultSkuId,
       Default,
       6,
       -1,
       false,
       {6, 7, 8, 9, 10, 11, 47, 48, 73, 1, 2},
       false},
  };
  return all;
}
inline const Board &defaultBoard() {
  return boards().back();
}

inline const PcdRow &row(uint32_t token) {
  for (const PcdRow &r : kPcdRows) {
    if (r.token == token) {
      return r;
    }
  }
  throw std::runtime_error("no such token in the table: " + std::to_string(token));
}

// The set a hook makes for one token, as the PCD service records it.
inline host::PcdSet set(const Board &b, uint32_t token) {
  const PcdRow &r = row(token);
  const char *v = r.values[b.pcd];
  if (v == nullptr) {
    throw std::runtime_error("the board does not set token " + std::to_string(token));
  }
  std::string type = r.type;
  auto number = [&]() { return std::stoull(v, nullptr, 0); };
  auto bytes = [](uint64_t value, uint32_t size) {
    std::vector<uint8_t> out(size);
    for (uint32_t i = 0; i < size; ++i) {
      out[i] = static_cast<uint8_t>(value >> (8 * i));
    }
    return out;
  };
  if (type == "string") {
    std::vector<uint8_t> text(v, v + std::strlen(v) + 1);
    return {host::PcdType::Ptr, token, static_cast<uint32_t>(text.size()), text, EFI_SUCCESS};
  }
  if (type == "64-bit") {
    uint64_t packed = 0;
    for (size_t i = 0; v[i] != 0; ++i) {
      packed |= static_cast<uint64_t>(static_cast<uint8_t>(v[i])) << (8 * i);
    }
    return {host::PcdType::U64, token, 8, bytes(packed, 8), EFI_SUCCESS};
  }
  if (type == "boolean") {
    return {host::PcdType::Bool, token, 1, {static_cast<uint8_t>(std::string(v) == "TRUE")}, EFI_SUCCESS};
  }
  if (type == "8-bit") {
    return {host::PcdType::U8, token, 1, bytes(number(), 1), EFI_SUCCESS};
  }
  if (type == "16-bit") {
    return {host::PcdType::U16, token, 2, bytes(number(), 2), EFI_SUCCESS};
  }
  return {host::PcdType::U32, token, 4, bytes(number(), 4), EFI_SUCCESS};
}

// Every set of a board's hook, in order: identity, settings, platform identifiers.
inline std::vector<host::PcdSet> hookSets(const Board &b) {
  std::vector<host::PcdSet> sets;
  for (uint32_t t : b.identity) {
    sets.push_back(set(b, t));
  }
  for (uint32_t t = 12; t <= 45; ++t) {
    if (!(b.leaves26To39 && t >= 26 && t <= 39)) {
      sets.push_back(set(b, t));
    }
  }
  for (uint32_t t : {46u, 74u, 75u}) {
    sets.push_back(set(b, t));
  }
  return sets;
}

}  // namespace expected

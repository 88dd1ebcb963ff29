// The shell tool's report code (uefi/SkuReport) on the host: over every board's published HOBs it
// prints the lines peisim decode prints for the same HOB files (addresses as numbers, which the
// boot's module layout names as decode does); every damaged image of the reader's table is answered
// with the reader's reason and offset; and the HOB list is walked as the firmware's DXE phase
// hands it over.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "tests/boards/Expectations.h"
#include "tests/support/DamagedSkuHobs.h"
#include "tools/peisim/reports/Blocks.h"
#include "tools/peisim/targets/ShellTool.h"
#include "uefi/SkuReport.h"

namespace {

using peisim::ReportLine;
using Bytes = std::vector<uint8_t>;

peisim::BootResult hostBoot(const BoardListEntry &b) {
  peisim::BootOptions o;
  o.board = {b.Name, static_cast<uint8_t>(b.SkuId), "", {}};
  o.moduleDir = PEI_MODULE_DIR;
  peisim::BootResult r = peisim::boot(o);
  EXPECT_TRUE(r.errors.empty()) << r.errors.front().text;
  return r;
}

// A report line with each address named by the boot's modules, as decode names it.
std::string named(const ReportLine &l, const peisim::CodeMap &map) {
  std::string out;
  for (const ReportLine::Piece &p : l.pieces) {
    out += p.kind == sku_report::ValueKind::Address && p.text != "null"
               ? map.name(static_cast<uint32_t>(std::stoul(p.text, nullptr, 16)))
               : p.text;
  }
  return out;
}

std::vector<std::string> linesOf(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    out.push_back(l);
  }
  return out;
}

class ReportOfBoard : public testing_support::WithExpectations<> {};

// Line for line decode's, but for the strap table: the tool prints its address and no fields (the
// table lies in a PEI image), where decode reads the fields from the module's file.
TEST_P(ReportOfBoard, PrintsTheLinesDecodePrints) {
  const peisim::BootResult r = hostBoot(GetParam());
  const peisim::CodeMap map(r.images, r.moduleDir);
  ASSERT_EQ(r.hobs.size(), 2u);
  for (const peisim::HobFile &h : r.hobs) {
    BCP_STATUS status = BCP_NOT_FOUND;
    const std::vector<ReportLine> report = peisim::reportLines(h.label, h.bytes, &status);
    EXPECT_EQ(status, BCP_SUCCESS) << h.label;
    const std::vector<std::string> decode = linesOf(peisim::hobText(peisim::decodeHob(h.bytes), "", map));
    size_t d = 0;
    for (const ReportLine &l : report) {
      const std::string line = named(l, map);
      ASSERT_LT(d, decode.size()) << h.label << ": the report goes on with " << line;
      if (l.block == "StrapTableBlock" && decode[d].starts_with(line + ": ")) {
        for (++d; d < decode.size() && decode[d].starts_with("      "); ++d) {
        }
        continue;
      }
      EXPECT_EQ(line, decode[d]) << h.label << " line " << d;
      ++d;
    }
    EXPECT_EQ(d, decode.size()) << h.label << ": decode goes on with " << (d < decode.size() ? decode[d] : "");
  }
}

INSTANTIATE_TEST_SUITE_P(EveryBoard, ReportOfBoard, ::testing::ValuesIn(testing_support::bootableBoards()),
                         testing_support::boardName);

std::vector<std::string> texts(const std::vector<ReportLine> &lines) {
  std::vector<std::string> out;
  for (const ReportLine &l : lines) {
    out.push_back(l.text());
  }
  return out;
}

// The hand-laid HOB of the reader's table, whole: its two blocks are of other sizes than the layouts
// their GUIDs name, so both come as bytes.
TEST(SkuReport, PrintsAWellFormedImageLineByLine) {
  BCP_STATUS status = BCP_NOT_FOUND;
  const std::vector<ReportLine> lines =
      peisim::reportLines("CurrentSkuHob", testing_support::wellFormedSkuHob(), &status);
  EXPECT_EQ(status, BCP_SUCCESS);
  const std::vector<std::string> expected = {
      "CurrentSkuHob e4b2025b-c7db-4e5d-a65e-2b257eb1058e  HOB length 176, image 148 bytes",
      "  SKU 0x00000030 \"Harrowfield\"  00000000-0000-0000-0000-000000000000  Harrowfield, 2 entries",
      "    PcdHookBlock     offset  140,   3 bytes",
      "      3 bytes where the layout has 12",
      "      B0 B1 B2",
      "    GpioInitBlock    offset  143,   5 bytes",
      "      5 bytes where the layout has 168",
      "      B3 B4 B5 B6 B7",
  };
  EXPECT_EQ(texts(lines), expected);
}

class DamagedImage : public ::testing::TestWithParam<testing_support::SkuHobDamage> {};

// One line naming the HOB, the reader's reason and the offset (and the entry, for a descriptor's
// fault), and EFI_VOLUME_CORRUPTED.
TEST_P(DamagedImage, IsAnsweredWithTheReadersReasonAndOffset) {
  const testing_support::SkuHobDamage &d = GetParam();
  Bytes b = testing_support::wellFormedSkuHob();
  d.damage(b);
  BCP_STATUS status = BCP_SUCCESS;
  const std::vector<ReportLine> lines = peisim::reportLines("CurrentSkuHob", b, &status);
  EXPECT_EQ(status, BCP_VOLUME_CORRUPTED);
  std::string expected = "CurrentSkuHob refused: " + std::string(BcpSkuHobFaultText(d.fault)) + " (at byte offset " +
                         std::to_string(d.offset);
  expected += BcpSkuHobFaultNamesEntry(d.fault) ? ", entry " + std::to_string(d.entry) + ")" : ")";
  EXPECT_EQ(texts(lines), std::vector<std::string>{expected});
}

INSTANTIATE_TEST_SUITE_P(ReadersTable, DamagedImage, ::testing::ValuesIn(testing_support::skuHobDamages()),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(SkuReport, AMissingHobIsNotFound) {
  BCP_STATUS status = BCP_SUCCESS;
  EXPECT_EQ(texts(peisim::reportLines("DefaultSkuHob", {}, &status)),
            std::vector<std::string>{"DefaultSkuHob not found in the HOB list"});
  EXPECT_EQ(status, BCP_NOT_FOUND);
}

// The report as text lines, as the tool's console would show them.
class TextLines final : public sku_report::Output {
 public:
  void Text(const char *text, uint32_t length) override { line_.append(text, length); }
  void EndLine() override {
    lines.push_back(line_);
    line_.clear();
  }
  std::vector<std::string> lines;

 private:
  std::string line_;
};

// A HOB list: the hand-off HOB, the HOBs given, the end-of-list HOB. EfiEndOfHobList gives the end
// HOB's address, or (a list the firmware's DXE phase copied) where the end lay in PEI's own copy.
struct HobList {
  std::vector<uint64_t> words;  // 8-byte aligned, as a HOB list is
  const uint8_t *data() const { return reinterpret_cast<const uint8_t *>(words.data()); }
  uint32_t size() const { return static_cast<uint32_t>(words.size() * 8); }
};
HobList hobList(const std::vector<Bytes> &hobs, bool copied) {
  Bytes bytes(56, 0);
  bytes[0] = 1;
  bytes[2] = 56;
  for (const Bytes &h : hobs) {
    bytes.insert(bytes.end(), h.begin(), h.end());
  }
  const size_t end = bytes.size();
  bytes.insert(bytes.end(), {0xFF, 0xFF, 8, 0, 0, 0, 0, 0});
  HobList list;
  list.words.resize(bytes.size() / 8);
  std::memcpy(list.words.data(), bytes.data(), bytes.size());
  const uint64_t endAddress = copied ? 0x1af9caa8 : reinterpret_cast<uintptr_t>(list.data()) + end;
  std::memcpy(reinterpret_cast<uint8_t *>(list.words.data()) + 48, &endAddress, 8);
  return list;
}

struct ListCase {
  const char *name;
  bool copied;
  bool withCurrent = true;
  bool currentDamaged = false;
  bool zeroLengthHob = false;
  BCP_STATUS status = BCP_SUCCESS;
  std::string lastLine = "";  // empty: the lines of both HOBs as published
};
void PrintTo(const ListCase &c, std::ostream *out) {
  *out << c.name;
}

class SkuHobList : public ::testing::TestWithParam<ListCase> {};

// Both HOBs found and reported in a list whose hand-off HOB gives its end, and in one the firmware's
// DXE phase copied (its hand-off HOB still giving the end of PEI's copy); a missing HOB, a refused
// one and a list that cannot be walked are reported with their statuses.
TEST_P(SkuHobList, IsWalkedAsTheDxePhaseHandsItOver) {
  const ListCase &c = GetParam();
  const peisim::BootResult r = hostBoot(testing_support::boardNamed("Quillhaven"));
  ASSERT_EQ(r.hobs.size(), 2u);
  std::vector<Bytes> hobs;
  if (c.zeroLengthHob) {
    hobs.push_back(Bytes(8, 0));  // type 0, length 0
  }
  hobs.push_back(r.hobs[0].bytes);
  if (c.withCurrent) {
    hobs.push_back(r.hobs[1].bytes);
    if (c.currentDamaged) {
      hobs.back()[24] ^= 1;  // the image's signature
    }
  }
  const HobList list = hobList(hobs, c.copied);
  TextLines out;
  EXPECT_EQ(sku_report::ReportHobList(out, list.data(), list.size()), c.status);
  ASSERT_FALSE(out.lines.empty());
  if (c.lastLine.empty()) {
    EXPECT_EQ(out.lines, texts(peisim::reportLines(r.hobs)));
  } else {
    EXPECT_EQ(out.lines.back(), c.lastLine);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SkuHobList,
    ::testing::Values(
        ListCase{"HandOffGivesTheEnd", false}, ListCase{"CopiedByTheDxePhase", true},
        ListCase{"WithoutCurrentSkuHob", true, false, false, false, BCP_NOT_FOUND,
                 "CurrentSkuHob not found in the HOB list"},
        ListCase{"CurrentSkuHobRefused", true, true, true, false, BCP_VOLUME_CORRUPTED,
                 "CurrentSkuHob refused: image signature is not \"MSKH\" (at byte offset 24)"},
        ListCase{"HobOfLengthZero", false, true, false, true, BCP_VOLUME_CORRUPTED,
                 "CurrentSkuHob not looked for: the HOB list is refused: HOB length is below 8 or not a multiple of 8 "
                 "(at byte offset 58)"},
        ListCase{"CopiedWithAHobOfLengthZero", true, true, false, true, BCP_VOLUME_CORRUPTED,
                 "CurrentSkuHob not looked for: the HOB list is refused: HOB length is below 8, not a multiple of 8 "
                 "or beyond the bytes given (at byte offset 58)"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(SkuReport, FirstAndLastLines) {
  TextLines out;
  const HobList list = hobList({}, false);
  sku_report::ReportBegin(out, list.data());
  sku_report::ReportBegin(out, nullptr);
  EXPECT_EQ(sku_report::ReportHobList(out, nullptr, 0), BCP_NOT_FOUND);
  sku_report::ReportEnd(out, BCP_NOT_FOUND);
  sku_report::ReportEnd(out, BCP_SUCCESS);
  sku_report::ReportEnd(out, BCP_ERROR_BIT | 7u);
  char at[16];
  std::snprintf(at, sizeof at, "%#010x", static_cast<uint32_t>(reinterpret_cast<uintptr_t>(list.data())));
  EXPECT_EQ(out.lines, (std::vector<std::string>{std::string("SkuInfo: the SKU HOBs of the HOB list at ") + at,
                                                 "SkuInfo: no HOB list in the system table's configuration table",
                                                 "SkuInfo: EFI_NOT_FOUND", "SkuInfo: EFI_SUCCESS",
                                                 "SkuInfo: EFI_STATUS 0x80000007"}));
}

}  // namespace

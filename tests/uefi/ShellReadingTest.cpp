// The shell tool's report read back from a serial console (peisim --ovmf-shell) without a firmware
// boot: a console made of the report code's own lines over a host boot's HOBs, as the firmware's
// shell would show them, then changed one way at a time. Each change is found and named: the
// missing report, an unfinished one, an empty one, a line of another form, a changed field, a
// status; what may differ (a generated SKU GUID's counter bytes, a name's bytes after its zero)
// does not count.
#include <gtest/gtest.h>

#include <functional>

#include "tests/support/BoardList.h"
#include "tools/peisim/targets/ShellTool.h"

namespace {

using Lines = std::vector<std::string>;

const peisim::BootResult &quillhaven() {
  static const peisim::BootResult r = [] {
    peisim::BootOptions o;
    const BoardListEntry &b = testing_support::boardNamed("Quillhaven");
    o.board = {b.Name, static_cast<uint8_t>(b.SkuId), "", {}};
    o.moduleDir = PEI_MODULE_DIR;
    return peisim::boot(o);
  }();
  return r;
}

// The tool's lines as the console carries them: the shell's own lines around them, colours, CR LF.
Lines toolLines(const peisim::BootResult &r) {
  Lines out = {"SkuInfo: the SKU HOBs of the HOB list at 0x1ebeb010"};
  for (const peisim::ReportLine &l : peisim::reportLines(r.hobs)) {
    out.push_back(l.text());
  }
  out.push_back("SkuInfo: EFI_SUCCESS");
  out.push_back("SkuInfo.efi returned 0x0");
  return out;
}
std::string console(const Lines &tool) {
  std::string out = "pm:summary ok ...\r\n\x1b[2J\x1b[01;01HUEFI Interactive Shell v2.2\r\n";
  out += "\x1b[1m\x1b[33m\x1b[40mShell> \x1b[0m\x1b[37m\x1b[40mFS0:\\SkuInfo.efi\r\n";
  for (const std::string &l : tool) {
    out += l + "\r\n";
  }
  return out + "\x1b[1m\x1b[33m\x1b[40mShell> \x1b[0m\x1b[37m\x1b[40mreset -s\r\n";
}

size_t lineWith(const Lines &lines, const std::string &text) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find(text) != std::string::npos) {
      return i;
    }
  }
  ADD_FAILURE() << "no line with " << text;
  return 0;
}

void replace(Lines &lines, const std::string &from, const std::string &to) {
  std::string &l = lines[lineWith(lines, from)];
  l.replace(l.find(from), from.size(), to);
}

struct Change {
  const char *name;
  std::function<void(Lines &tool, std::string &console, peisim::BootResult &host)> change;
  Lines disagreements;  // each a prefix of the message expected, in order
};
void PrintTo(const Change &c, std::ostream *out) {
  *out << c.name;
}

class ShellConsole : public ::testing::TestWithParam<Change> {};

TEST_P(ShellConsole, NamesWhatIsMissingOrWhichFieldDiffers) {
  const peisim::BootResult &published = quillhaven();
  ASSERT_EQ(published.hobs.size(), 2u);
  peisim::BootResult host = published;
  Lines tool = toolLines(published);
  std::string text;
  GetParam().change(tool, text, host);
  const peisim::ShellReading s = peisim::readShell(text.empty() ? console(tool) : text, published, host);
  ASSERT_EQ(s.disagreements.size(), GetParam().disagreements.size()) << ::testing::PrintToString(s.disagreements);
  for (size_t i = 0; i < s.disagreements.size(); ++i) {
    EXPECT_TRUE(s.disagreements[i].starts_with(GetParam().disagreements[i])) << s.disagreements[i];
  }
  if (s.disagreements.empty()) {
    EXPECT_TRUE(s.ran);
    EXPECT_EQ(s.status, "EFI_SUCCESS");
    EXPECT_EQ(s.returned, "0x0");
    EXPECT_EQ(s.lines.size(), tool.size() - 1);  // the report, without the shell's line after it
    size_t values = 0;
    for (const peisim::ReportLine &l : peisim::reportLines(published.hobs)) {
      for (const peisim::ReportLine::Piece &p : l.pieces) {
        values += p.isValue;
      }
    }
    EXPECT_EQ(s.fields.size(), values);
  }
}

const char *const kLateHook = "CurrentSkuHob entry 3 (ChipsetHookBlock) LateHook: ";

// The byte at an offset of the host's CurrentSkuHob.
void hostByte(peisim::BootResult &host, size_t offset, uint8_t value) {
  host.hobs.at(1).bytes.at(offset) = value;
}

using Host = peisim::BootResult;

std::vector<Change> changes() {
  return {
      {"None", [](Lines &, std::string &, Host &) {}, {}},
      {"ColoursInsideTheLines",
       [](Lines &tool, std::string &, Host &) {
         for (std::string &l : tool) {
           l = "\x1b[0m\x1b[37m\x1b[40m" + l;
         }
       },
       {}},
      // What the tool cannot know and what the comparison leaves out by its form.
      {"SkuGuidCounterBytesOnTheHost", [](Lines &, std::string &, Host &h) { hostByte(h, 24 + 0x28, 0x77); }, {}},
      {"NameBytesAfterItsZeroOnTheHost",
       [](Lines &, std::string &, Host &h) { hostByte(h, 24 + 0x30 + 15, 0xA5); },
       {}},
      {"NotRun",
       [](Lines &, std::string &c, Host &) { c = console({}); },
       {"SkuInfo.efi did not run: the firmware's shell started but printed no line of the tool's report"}},
      {"NoShell",
       [](Lines &, std::string &c, Host &) { c = "pm:summary ok\r\n\r\n"; },
       {"SkuInfo.efi did not run: the firmware's shell never started"}},
      {"Unfinished",
       [](Lines &tool, std::string &, Host &) { tool.resize(tool.size() - 2); },
       {"SkuInfo.efi did not finish its report"}},
      {"NothingAboutTheHobs",
       [](Lines &tool, std::string &, Host &) { tool.erase(tool.begin() + 1, tool.end() - 2); },
       {"SkuInfo.efi printed nothing about the HOBs"}},
      {"ALineOfAnotherForm",
       [](Lines &tool, std::string &, Host &) { replace(tool, "OptionalHook null", "Hook"); },
       {"CurrentSkuHob entry 4 (LinkConfigBlock): the HOBs published at End-of-PEI give the line "
        "'      OptionalHook null', the tool printed '      Hook'"}},
      {"ALineMissing",
       [](Lines &tool, std::string &, Host &) {
         tool.erase(tool.begin() + static_cast<long>(lineWith(tool, "GetShortLinkTable")));
       },
       {"the tool printed 29 lines about the HOBs, the HOBs published at End-of-PEI give 30, from "
        "'      GetShortLinkTable 0x",
        "CurrentSkuHob entry 4 (LinkConfigBlock) GetShortLinkTable: published at End-of-PEI has",
        "CurrentSkuHob entry 4 (LinkConfigBlock) GetShortLinkTable: host has"}},
      {"AnAddressChanged",
       [](Lines &tool, std::string &, Host &) {
         const std::string late = tool[lineWith(tool, "LateHook 0x")];
         const std::string address = late.substr(late.find("0x"));
         replace(tool, address, address.substr(0, 9) + (address[9] == '0' ? "1" : "0"));
       },
       {std::string(kLateHook) + "published at End-of-PEI 0x", std::string(kLateHook) + "host 0x"}},
      {"AGpioValueChanged",
       [](Lines &tool, std::string &, Host &) { replace(tool, "0x050c=0x151d0805", "0x050c=0x151d0804"); },
       {"CurrentSkuHob entry 0 (GpioInitBlock) register 1 value: published at End-of-PEI 0x151d0805, after DXE "
        "0x151d0804",
        "CurrentSkuHob entry 0 (GpioInitBlock) register 1 value: host 0x151d0805, after DXE 0x151d0804"}},
      {"TheHostsSkuGuidItself",
       [](Lines &, std::string &, Host &h) { hostByte(h, 24 + 0x20, 0x00); },
       {"CurrentSkuHob SkuGuid: host "}},
      {"TheStatusReturned",
       [](Lines &tool, std::string &, Host &) { tool.back() = "SkuInfo.efi returned 0x8000000E"; },
       {"status: SkuInfo.efi returned 0x8000000E to the shell, the HOBs published at End-of-PEI give EFI_SUCCESS "
        "(0x0)"}},
      {"TheStatusPrinted",
       [](Lines &tool, std::string &, Host &) { tool[tool.size() - 2] = "SkuInfo: EFI_NOT_FOUND"; },
       {"status: the HOBs published at End-of-PEI give EFI_SUCCESS, the tool's last line says EFI_NOT_FOUND"}},
  };
}

INSTANTIATE_TEST_SUITE_P(Changes, ShellConsole, ::testing::ValuesIn(changes()),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace

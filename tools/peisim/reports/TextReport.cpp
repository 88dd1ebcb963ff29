// The text form of a boot, for reading in a terminal.
#include <fmt/compile.h>
#include <fmt/format.h>

#include <map>

#include "boards/chipset/Sideband.h"
#include "host/SidebandSteps.h"
#include "host/Text.h"
#include "tools/peisim/reports/Blocks.h"
#include "tools/peisim/reports/Report.h"
#include "tools/peisim/targets/ShellTool.h"

namespace peisim {
namespace {

// The rule under the title has one dash per byte of it, so "Store" gets five. The leading blank
// line sets a section apart from the text before it, so callers add none themselves.
void heading(std::string &out, const std::string &title) {
  append(out, FMT_COMPILE("\n{}\n{}\n"), title, std::string(title.size(), '-'));
}

// The id is padded to eight hex digits, 0x being part of the width of ten: 0x12 prints as
// 0x00000012. An id with no owner still gets a full line, ending in "no board".
std::string skuLine(const SkuView &s) {
  std::string owner = skuOwner(s.id);
  return fmt::format(FMT_COMPILE("SKU {:#010x} \"{}\"  {}  {}"), s.id, s.name, host::formatGuid(s.guid),
                     owner.empty() ? "no board" : owner);
}

// The sideband interface as the hook's accesses show it (on q35, where no model records it).
void sidebandStepsText(std::string &out, const host::HookRun &h) {
  // A step is either an operation that started or a wait that gave up before one could. Both come
  // back in one list, so the waits are counted first and subtracted: 5 steps with 2 not started
  // print as 3 operations and 2 waits.
  std::vector<host::SidebandStep> steps = host::sidebandSteps(h.accesses, h.rootComplexBase, SidebandPollLimit);
  size_t waits = 0;
  for (const host::SidebandStep &s : steps) {
    waits += !s.started;
  }
  append(out,
         FMT_COMPILE("    sideband, from the accesses: {} operations started, {} waits gave up before one could\n"),
         steps.size() - waits, waits);
  for (const host::SidebandStep &s : steps) {
    // Waits that gave up appear in the count above and get no line of their own.
    if (s.started) {
      append(out, FMT_COMPILE("      {:#010x}  {}  {}\n"), s.address,
             s.opcode == 6   ? "read"
             : s.opcode == 7 ? "write"
                             : "other",
             host::sidebandResultName(s.result));
    }
  }
}

// The shell tool's lines as it printed them, each address followed by the module and offset it names
// in this boot, then whether its reading agrees.
void shellSection(std::string &out, const ShellReading &s) {
  // Works on a copy of the tool's lines, because naming the addresses changes their length and the
  // reading itself must stay as it was printed.
  heading(out, std::string("After DXE: ") + kShellTool + " in the firmware's shell");
  std::vector<std::string> lines = s.lines;
  // Where the next search in each line begins. With "A 0x10 B 0x10" the first 0x10 is found at 2
  // and becomes "0x10 (M+0x4)", 12 characters long, so the next search starts at 14 and finds the
  // second 0x10, not the one already named. Fields of one line must therefore come in
  // left-to-right order.
  std::vector<size_t> from(lines.size(), 0);
  for (const ShellReading::Field &f : s.fields) {
    // The line index is checked before it is used, so a field that points past the last line is
    // treated like a value that is not found, and its line stays as printed.
    size_t at = f.line < lines.size() ? lines[f.line].find(f.value, from[f.line]) : std::string::npos;
    if (f.place.empty() || f.place == f.value || at == std::string::npos) {
      continue;
    }
    const std::string named = fmt::format(FMT_COMPILE("{} ({})"), f.value, f.place);
    lines[f.line].replace(at, f.value.size(), named);
    from[f.line] = at + named.size();
  }
  for (const std::string &l : lines) {
    out += "  " + l + "\n";
  }
  if (!s.returned.empty()) {
    append(out, FMT_COMPILE("  The shell says {} returned {}.\n"), kShellTool, s.returned);
  }
  if (s.disagreements.empty()) {
    out += fmt::format(
        "  Agrees with the HOBs published at End-of-PEI and with the host's, {} fields\n"
        "  (addresses as module and offset, a generated SKU GUID's counter bytes by their form)\n",
        s.fields.size());
    return;
  }
  append(out, FMT_COMPILE("  Disagrees, {} findings:\n"), s.disagreements.size());
  for (const std::string &d : s.disagreements) {
    // Wrapped to the width left by the deeper of the two indents, so continuation lines with six
    // spaces fit as well as the first with four.
    const std::vector<std::string> lines = wordWrapped(d, kTextWidth - 6);
    for (size_t i = 0; i < lines.size(); ++i) {
      out += (i == 0 ? "    " : "      ") + lines[i] + "\n";
    }
  }
}

// A hook's register writes; reads are in --trace.
void hookSection(std::string &out, const char *name, const host::HookRun &h, const BootResult &r) {
  // Without recorded accesses an empty list would read as a hook that touched nothing, so the
  // status is printed with the reason and the rest is left out.
  if (!r.hookAccessesKnown) {
    append(out, FMT_COMPILE("  {}: {}, accesses not recorded ({})\n"), name, host::statusName(h.status),
           r.target == "ovmf" ? "the bridge does not trace them" : "boot with --trace to record them");
    return;
  }
  size_t writes = 0;
  for (const host::Access &a : h.accesses) {
    // Processor events are kept out of the write count even when their direction is Write; they
    // still count as accesses in the line below and are listed further down.
    writes += a.direction == host::Direction::Write && a.kind != host::AccessKind::Cpu;
  }
  append(out, FMT_COMPILE("  {}: {}, {} accesses, {} writes{}\n"), name, host::statusName(h.status), h.accesses.size(),
         writes, r.hookAccessesRecorded ? " (device accesses, recorded by QEMU from outside)" : "");
  bool inSideband = false;
  for (const host::Access &a : h.accesses) {
    // Sideband interface traffic is summarised below, one line per sideband operation.
    bool sidebandRegister = a.kind == host::AccessKind::Mmio &&
                            a.address >= h.rootComplexBase + SidebandAddressRegister &&
                            a.address < h.rootComplexBase + SidebandRegistersEnd;
    if (sidebandRegister) {
      inSideband = true;
      continue;
    }
    // Device reads are dropped here, while processor events are listed whatever their direction.
    if (a.direction == host::Direction::Write || a.kind == host::AccessKind::Cpu) {
      append(out, FMT_COMPILE("    {}\n"), host::describe(a));
    }
  }
  // On q35 the operations have to be worked out from the accesses, so this path returns before the
  // summary built from h.sideband, which would have nothing to show for them.
  if (r.hardware == HardwareProfile::Q35 && inSideband) {
    sidebandStepsText(out, h);
    return;
  }
  // Either sign of sideband use is enough: traffic with no recorded operation still prints a line
  // with 0 operations.
  if (inSideband || !h.sideband.empty()) {
    size_t failed = 0;
    for (const auto &op : h.sideband) {
      failed += op.failed;
    }
    append(out, FMT_COMPILE("    sideband: {} operations, {} failed\n"), h.sideband.size(), failed);
    for (size_t i = 0; i < h.sideband.size(); ++i) {
      const auto &op = h.sideband[i];
      // A read directly followed by a write to the same address is shown as one change. A read of
      // 0x100 giving 0x5 and then a write of 0x7 print as "0x00000100  0x00000005 -> 0x00000007".
      // A failed read is not joined and keeps a line marked as failed. The bound i + 1 < size
      // keeps the look-ahead inside the list.
      if (op.opcode == 6 && i + 1 < h.sideband.size() && h.sideband[i + 1].opcode == 7 &&
          h.sideband[i + 1].address == op.address && !op.failed) {
        const auto &w = h.sideband[i + 1];
        append(out, FMT_COMPILE("      {:#010x}  {:#010x} -> {:#010x}{}\n"), op.address, op.value, w.value,
               w.failed ? "  (write failed)" : "");
        // Steps over the write just printed with its read. The count in the heading line still has
        // them as two operations.
        ++i;
      } else {
        append(out, FMT_COMPILE("      {:#010x}  {} {}{}\n"), op.address, op.opcode == 6 ? "read" : "write", op.value,
               op.failed ? "  (failed)" : "");
      }
    }
  }
}

void recordsText(std::string &out, LinkTable table, const std::vector<uint8_t> &bytes, const char *indent) {
  for (const std::string &line : linkRecordLines(table, bytes)) {
    append(out, FMT_COMPILE("{}{}\n"), indent, line);
  }
}

// 1234567 as "1,234,567".
std::string grouped(uint64_t n) {
  std::string digits = std::to_string(n), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before a digit when the digits from it to the end are a multiple of three. For
    // 1234567 that is at i = 1 (6 left) and i = 4 (3 left). The i > 0 test keeps 123456 from
    // starting with a comma.
    out += (i > 0 && (digits.size() - i) % 3 == 0 ? "," : "") + digits.substr(i, 1);
  }
  return out;
}

// The PCI function and register a configuration access names: the address written to 0xCF8, or an
// address in the enhanced configuration window at 0x80000000 (where both targets put it).
std::string configurationTarget(const host::Access &a) {
  PciFunctionNumber f;
  uint32_t reg;
  // A narrower access to the port, or a value without the enable bit, names no function and falls
  // through to the empty string. With the enable bit set, 0x8000fa40 gives "00:1f.2 reg 0x40".
  if (a.kind == host::AccessKind::Io && a.address == PciConfigAddressPort && a.width == 4 &&
      (a.value & PciConfigEnable) != 0) {
    f = PciConfigFunction(a.value), reg = PciConfigRegister(a.value);
  } else if (a.kind == host::AccessKind::Mmio && a.address >= PciExpressWindow &&
             a.address - PciExpressWindow < PciExpressSize) {
    f = PciExpressFunction(a.address), reg = PciExpressRegister(a.address);
  } else {
    // Returning here also keeps f and reg from being read unset, as the two branches above are
    // what fill them.
    return "";
  }
  return fmt::format(FMT_COMPILE("  {:02x}:{:02x}.{:x} reg {:#x}"), f.Bus, f.Device, f.Function, reg);
}

// One access: the kind, direction, address, width and value, the configuration register it names,
// and a run of identical accesses by its length in words ("x 6,000,000 polls").
std::string traceLine(const host::Access &a) {
  // The count is set to 1 on a copy so that describe words a single access; the length of the run
  // is added below, with its digits grouped.
  host::Access one = a;
  one.count = 1;
  std::string line = host::describe(one) + configurationTarget(a);
  if (a.count > 1) {
    line += fmt::format(FMT_COMPILE("  \u00d7 {} {}"), grouped(a.count),
                        a.direction == host::Direction::Read ? "polls" : "writes");
  }
  return line;
}

// The hardware accesses the filter lets through, each with the module (and hook) that made it and
// its number in that module's step or hook (the numbers diff and check give: "LateHook access #17").
void traceText(std::string &out, const BootResult &r, const TraceFilter &filter) {
  // Origins run parallel to r.trace: origins[i] tells who made r.trace[i], and who and number use
  // the same index.
  std::vector<AccessOrigin> origins = traceOrigins(r);
  std::vector<std::string> who(r.trace.size());
  std::vector<size_t> shown, number(r.trace.size());
  std::map<std::string, size_t> counted;
  size_t width = 0;
  for (size_t i = 0; i < r.trace.size(); ++i) {
    std::string step = origins[i].module.empty() ? "?" : origins[i].module;
    step += origins[i].hook.empty() ? "" : " " + origins[i].hook;
    // Numbers are given before the filter is asked, so filtering does not renumber. If the third
    // and seventh accesses of a hook pass, they print as #3 and #7. Counting is by module and hook
    // together, so two hooks of one module are numbered apart.
    number[i] = ++counted[step];
    if (filter.matches(r.trace[i], origins[i])) {
      who[i] = step;
      // The column is as wide as the longest name among the accesses shown, which is why printing
      // waits for a second loop.
      width = std::max(width, who[i].size());
      shown.push_back(i);
    }
  }
  heading(out, filter.empty() ? fmt::format(FMT_COMPILE("Hardware accesses ({})"), r.trace.size())
                              : fmt::format(FMT_COMPILE("Hardware accesses ({} of {}; {})"), shown.size(),
                                            r.trace.size(), fmt::join(filter.given, ", ")));
  for (size_t i : shown) {
    append(out, FMT_COMPILE("  {}  #{:<4} {}\n"), left(who[i], width), number[i], traceLine(r.trace[i]));
  }
}

void storeSection(std::string &out, const BootResult &r) {
  heading(out, "Store");
  for (const SkuView &s : r.skus) {
    append(out, FMT_COMPILE("  {}\n"), skuLine(s));
    // An entry is listed by id, block name and size; its content is left to the blocks section
    // that follows in bootText.
    for (const SkuView::Entry &e : s.entries) {
      append(out, FMT_COMPILE("    #{:<3} {} {:>4} bytes\n"), e.id, left(blockName(e.dataGuid), 16), e.size);
    }
  }
}

void pcdSection(std::string &out, const BootResult &r) {
  heading(out, "PCD tokens set (final value, set last by)");
  for (const auto &[token, t] : r.pcd) {
    PcdOrigin origin = pcdOrigin(r, token);
    // A token that no module set is left out, so the table shows what this boot changed and not
    // the whole token list.
    if (origin.sets != 0) {
      append(out, FMT_COMPILE("  {:>3} {} {} {} {}\n"), token, left(pcdTokenName(token), 15),
             left(pcdTypeWord(t.type), 6), left(pcdValue(t), 44), origin.module);
    }
  }
  for (const PcdSetView &s : r.pcdSets) {
    // Refused calls are listed after the final values with the module and status, since a table of
    // final values cannot show an attempt that failed.
    if (s.set.status != EFI_SUCCESS) {
      append(out, FMT_COMPILE("  refused: {} token {} size {} by {}: {}\n"), host::pcdTypeName(s.set.op),
             pcdTokenLabel(s.set.token), s.set.size, s.module, host::statusName(s.set.status));
    }
  }
}

void gpioSection(std::string &out, const host::ConsumerResult &c) {
  heading(out, "GPIO registers programmed");
  if (!c.gpio) {
    out += "  no GpioInitBlock\n";
  }
  for (const GpioRegisterEntry &e : c.gpioProgrammed) {
    append(out, FMT_COMPILE("  port {:#06x} <- {:#010x}\n"), e.Port, e.Value);
  }
}

void strapSection(std::string &out, const host::ConsumerResult &c) {
  heading(out, "Strap words");
  if (!c.straps) {
    out += "  no StrapTableBlock\n";
    return;
  }
  for (uint32_t w : c.strapWordsWithFields()) {
    std::string fields;
    for (const host::StrapField &f : *c.straps) {
      if (f.word == w) {
        // A single bit prints as its number and a wider field as high:low. Offset 4 with width 3
        // and value 5 gives " [6:4]=0x5", the high bit being 4 + 3 - 1.
        fields += f.width == 1 ? fmt::format(FMT_COMPILE(" [{}]={:#x}"), f.offset, f.value)
                               : fmt::format(FMT_COMPILE(" [{}:{}]={:#x}"), f.offset + f.width - 1, f.offset, f.value);
      }
    }
    // Fields past kTextWidth continue under the first.
    std::string head = fmt::format(FMT_COMPILE("  word {:>2} = {:#010x}  fields "), w, c.strapWords[w]);
    // The fields start with a space from being joined, which substr(1) drops; an empty string is
    // passed as it is, because substr(1) on it would throw. The head must stay shorter than
    // kTextWidth, or the unsigned subtraction would wrap to a huge width.
    std::vector<std::string> lines = wordWrapped(fields.empty() ? "" : fields.substr(1), kTextWidth - head.size());
    // Taking front() relies on wordWrapped giving at least one line, even for an empty text.
    out += head + lines.front() + "\n";
    for (size_t i = 1; i < lines.size(); ++i) {
      append(out, FMT_COMPILE("{}{}\n"), left("", head.size()), lines[i]);
    }
  }
}

void clockAndHookSections(std::string &out, const BootResult &r) {
  const host::ConsumerResult &c = r.consumer;
  heading(out, "Clock generator");
  if (!c.clock) {
    out += "  no ClockGenBlock\n";
  } else {
    fmt::format_to(std::back_inserter(out),
                   FMT_COMPILE("  Param0 {:#x}  Param1 {:#x}  Param2 {:#x}  Param3 {:#x}\n  ClockBytes {}\n"),
                   c.clock->Param0, c.clock->Param1, c.clock->Param2, c.clock->Param3,
                   hex(std::vector<uint8_t>(c.clock->ClockBytes, c.clock->ClockBytes + 24)));
  }
  heading(out, "Chipset hooks");
  if (!c.chipsetBlock) {
    out += "  no ChipsetHookBlock\n";
  } else {
    hookSection(out, "EarlyHook", c.earlyHook, r);
    hookSection(out, "LateHook", c.lateHook, r);
  }
}

void linkSection(std::string &out, const host::ConsumerResult &c) {
  heading(out, "Link tables");
  if (!c.linkBlock) {
    out += "  no LinkConfigBlock\n";
    return;
  }
  append(out, FMT_COMPILE("  OverrideLinkSettings: {}, {} fields changed\n"), host::statusName(c.link.overrideStatus),
         c.link.changes.size());
  for (const host::LinkFieldChange &f : c.link.changes) {
    // Two hex digits per byte plus two for the 0x that counts into the width: a 2-byte field gets
    // 6, so 0x12 prints as 0x0012 and both values line up at their full size.
    int digits = static_cast<int>(f.width * 2 + 2);
    append(out, FMT_COMPILE("    {:#05x} u{:<2} {:#0{}x} -> {:#0{}x}\n"), f.offset, f.width * 8, f.before, digits,
           f.after, digits);
  }
  append(out, FMT_COMPILE("  OptionalHook: {}\n"),
         c.link.hasOptionalHook ? host::statusName(c.link.optionalHookStatus) : "absent (null)");
  append(out, FMT_COMPILE("  GetLinkTables(SelectA {}, SelectB {}): link-wide {} bytes\n"), c.link.selectA,
         c.link.selectB, c.link.linkWide.size());
  recordsText(out, LinkTable::LinkWide, c.link.linkWide, "    ");
  if (c.link.perLanePresent) {
    // The division rounds down, so 226 bytes are 2 records and a shorter tail would not be
    // counted.
    append(out, FMT_COMPILE("  per-lane {} bytes, {} records of 113 bytes\n"), c.link.perLane.size(),
           c.link.perLane.size() / 113);
    recordsText(out, LinkTable::PerLane, c.link.perLane, "    ");
  } else {
    out += "  per-lane: none\n";
  }
  append(out, FMT_COMPILE("  GetShortLinkTable: {} bytes\n"), c.link.shortTable.size());
  recordsText(out, LinkTable::Short, c.link.shortTable, "    ");
}

void hobSection(std::string &out, const BootResult &r, const CodeMap &map) {
  heading(out, "Published HOBs");
  // An empty endOfPei means the step did not run, which is kept apart from a status it returned.
  append(out, FMT_COMPILE("  End-of-PEI: {}\n"), r.endOfPei ? host::statusName(*r.endOfPei) : "not run");
  if (r.hobs.empty()) {
    out += "  none\n";
  }
  for (const HobFile &h : r.hobs) {
    out += hobText(decodeHob(h.bytes), "  ", map);
  }
}

void moduleSection(std::string &out, const BootResult &r) {
  heading(out, "Modules");
  for (const host::DispatchRecord &m : r.modules) {
    // Where the image lay: its ELF address 0 to its end (add-symbol-file's -o offset is the start).
    const std::string image =
        m.imageEnd != 0 ? fmt::format(FMT_COMPILE("{:#010x}-{:#010x}"), m.imageBase, m.imageEnd) : "";
    append(out, FMT_COMPILE("  {} {}  {}\n"), left(m.name, 30), left(image, 21),
           !m.error.empty() ? m.error
           : m.dispatched   ? host::statusName(m.status)
                            : "not dispatched");
  }
}

}  // namespace

std::string bootText(const BootResult &r, const ReportOptions &o) {
  // Built once and handed to the block and HOB sections, so both resolve code addresses against
  // the same images.
  const CodeMap map(r.images, r.moduleDir);
  std::string out =
      fmt::format(FMT_COMPILE("peisim: {} (board type {:#04x}, model {})\n"), r.board.name, r.board.id, r.board.model);
  out += runText(o.run);
  append(out, FMT_COMPILE("Selected: {}\n"), r.selected ? skuLine(*r.selected) : std::string("no SKU is current"));
  if (const auto &m = r.heapMove) {
    append(out, FMT_COMPILE("Heap moved after {}: {:#x} -> {:#x}\n"), m->afterModule, m->from, m->to);
  }
  // Errors go above the sections, where a reader meets them before the tables they may explain.
  for (const BootError &e : r.errors) {
    append(out, FMT_COMPILE("ERROR: {}\n"), e.text);
  }
  storeSection(out, r);
  heading(out, "Blocks the consumer receives (GetData: the current SKU's, else the default SKU's)");
  out += blocksText(r, "", map);
  pcdSection(out, r);
  gpioSection(out, r.consumer);
  strapSection(out, r.consumer);
  clockAndHookSections(out, r);
  linkSection(out, r.consumer);
  hobSection(out, r, map);
  if (r.shell) {
    shellSection(out, *r.shell);
  }
  moduleSection(out, r);
  // The access list is printed on request and last, so its length does not push the other sections
  // out of reach.
  if (o.trace) {
    traceText(out, r, o.filter);
  }
  return out;
}

}  // namespace peisim

// The records the link operations hand out, field by field.
#include <fmt/compile.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <span>

#include "LinkConfigBlock.h"
#include "tools/peisim/reports/Blocks.h"
#include "tools/peisim/reports/JsonWriter.h"

namespace peisim {

// The stride recordsOf steps by and the divisor linkRecordLines takes its remainder with, so a
// change to a record's struct carries through to both.
uint32_t linkRecordSize(LinkTable table) {
  switch (table) {
    case LinkTable::LinkWide:
      return sizeof(LinkWideRecord);
    case LinkTable::PerLane:
      return sizeof(PerLaneRecord);
    case LinkTable::Short:
      return sizeof(ShortLinkRecord);
  }
  // Any other table value gets 1 and not 0: the loop in recordsOf must advance and the remainder
  // in linkRecordLines must not divide by zero.
  return 1;
}

namespace {

// The bytes are copied because hex takes a vector; n bytes must be readable at p.
std::string bytesOf(const uint8_t *p, size_t n, const char *separator = "") {
  return hex(std::vector<uint8_t>(p, p + n), separator);
}

// A field of a link record, as the three forms show it: the text line and the matrix by name, in
// the table's order, the JSON by key, in the record's layout order.
struct LinkField {
  const char *name;
  JsonWriter::Key key;
  size_t offset, size;
  // Decimal and Hex read one byte at the offset, whatever size says, so a wider field needs Bytes
  // or SpacedBytes.
  enum class Form : uint8_t { Decimal, Hex, Bytes, SpacedBytes } form;  // SpacedBytes: spaced in the text line
  bool startsGroup;                                                     // the text line puts two spaces before it
};
using Form = LinkField::Form;

// The name shown is the struct member's own, so renaming a member changes the text line and the
// matrix rows, while the JSON key stays as written.
#define LINK_FIELD(Record, Field, key, form, group)                          \
  LinkField {                                                                \
#Field, key, offsetof(Record, Field), sizeof(Record::Field), form, group \
  }

constexpr LinkField kLinkWideFields[] = {
    LINK_FIELD(LinkWideRecord, Socket, "socket", Form::Decimal, false),
    LINK_FIELD(LinkWideRecord, Port, "port", Form::Decimal, false),
    LINK_FIELD(LinkWideRecord, Fixed1, "fixed1", Form::Hex, true),
    LINK_FIELD(LinkWideRecord, Fixed2, "fixed2", Form::Hex, false),
    LINK_FIELD(LinkWideRecord, Fixed4, "fixed4", Form::SpacedBytes, false),
    LINK_FIELD(LinkWideRecord, LaneValue, "laneValue", Form::Bytes, true),
    LINK_FIELD(LinkWideRecord, LaneByte, "laneByte", Form::Hex, false),
};
// The lanes follow, a group of their own.
constexpr LinkField kPerLaneFields[] = {
    LINK_FIELD(PerLaneRecord, Socket, "socket", Form::Decimal, false),
    LINK_FIELD(PerLaneRecord, Port, "port", Form::Decimal, false),
    LINK_FIELD(PerLaneRecord, Fixed1, "fixed1", Form::Hex, true),
    LINK_FIELD(PerLaneRecord, Fixed2, "fixed2", Form::Hex, false),
    LINK_FIELD(PerLaneRecord, Fixed3, "fixed3", Form::Hex, false),
    LINK_FIELD(PerLaneRecord, Fixed5, "fixed5", Form::SpacedBytes, false),
};
constexpr LinkField kShortFields[] = {
    LINK_FIELD(ShortLinkRecord, Socket, "socket", Form::Decimal, false),
    LINK_FIELD(ShortLinkRecord, Port, "port", Form::Decimal, false),
    LINK_FIELD(ShortLinkRecord, Fixed1, "fixed1", Form::Hex, true),
    LINK_FIELD(ShortLinkRecord, Fixed2, "fixed2", Form::Hex, false),
    LINK_FIELD(ShortLinkRecord, LaneValue, "laneValue", Form::Bytes, true),
};
#undef LINK_FIELD

// The spans view constant arrays at namespace scope, so they stay valid after the return. The
// offsets in them hold only for records of the same table.
std::span<const LinkField> fieldsOf(LinkTable table) {
  switch (table) {
    case LinkTable::LinkWide:
      return kLinkWideFields;
    case LinkTable::PerLane:
      return kPerLaneFields;
    case LinkTable::Short:
      return kShortFields;
  }
  return {};
}

// The table's whole records, each its bytes.
std::vector<const uint8_t *> recordsOf(LinkTable table, const std::vector<uint8_t> &bytes) {
  // These pointers go into bytes itself: they hold only while that vector lives and is not
  // resized.
  std::vector<const uint8_t *> out;
  // A partial record at the end is left out, so readers can take every field without a bounds
  // check. With 16-byte records, 40 bytes would give offsets 0 and 16; at 32 the test is 48 <= 40
  // and the loop stops.
  for (size_t at = 0; at + linkRecordSize(table) <= bytes.size(); at += linkRecordSize(table)) {
    out.push_back(bytes.data() + at);
  }
  return out;
}

// The field's value: as the text line shows it when inLine, else as the matrix does.
std::string fieldText(const uint8_t *record, const LinkField &f, bool inLine) {
  const uint8_t *p = record + f.offset;
  switch (f.form) {
    case Form::Decimal:
      // The byte is promoted to int here, so 5 prints as the digit and not as a character.
      return std::to_string(*p);
    case Form::Hex:
      // The width of 4 counts the 0x, so 5 prints as 0x05.
      return fmt::format(FMT_COMPILE("{:#04x}"), *p);
    case Form::Bytes:
      return bytesOf(p, f.size);
    case Form::SpacedBytes:
      return bytesOf(p, f.size, inLine ? " " : "");
  }
  return "";
}

// Copied out because a record can start at any offset in the bytes, where the struct's alignment
// is not assured. The caller must pass a whole record, as recordsOf gives.
PerLaneRecord perLaneOf(const uint8_t *record) {
  PerLaneRecord r;
  std::memcpy(&r, record, sizeof r);
  return r;
}

// The lanes of a per-lane record; all alike (as the builder makes them) they are one group.
bool lanesAlike(const PerLaneRecord &r) {
  // Lane 0 is the reference, so the comparison starts at 1.
  for (uint32_t l = 1; l < PerLaneCount; ++l) {
    if (std::memcmp(r.LaneValue[l], r.LaneValue[0], 4) != 0 || r.LaneByte[l] != r.LaneByte[0]) {
      return false;
    }
  }
  return true;
}

std::string lanesText(const PerLaneRecord &r) {
  if (lanesAlike(r)) {
    return fmt::format(FMT_COMPILE("lanes 0-{}: LaneValue {} LaneByte {:#04x}"), PerLaneCount - 1,
                       bytesOf(r.LaneValue[0], 4), r.LaneByte[0]);
  }
  std::string out;
  for (uint32_t l = 0; l < PerLaneCount; ++l) {
    append(out, FMT_COMPILE("{}lane {}: {} {:#04x}"), l == 0 ? "" : "  ", l, bytesOf(r.LaneValue[l], 4), r.LaneByte[l]);
  }
  return out;
}

// Needs an open object in w, since it begins with a key. Lanes that are alike are not merged here
// as they are in the text: a reader finds one object for each lane.
void writeLanes(JsonWriter &w, const PerLaneRecord &r) {
  w.key("lanes").beginArray();
  for (uint32_t l = 0; l < PerLaneCount; ++l) {
    w.beginObject();
    w.key("laneValue").value(bytesOf(r.LaneValue[l], 4));
    w.key("laneByte").value(r.LaneByte[l]);
    w.end();
  }
  w.end();
}

}  // namespace

void writeLinkRecords(JsonWriter &w, LinkTable table, const std::vector<uint8_t> &bytes) {
  // A copy, because the tables are constant and their own order is the one the text and the matrix
  // use.
  std::vector<LinkField> inLayout(fieldsOf(table).begin(), fieldsOf(table).end());
  std::sort(inLayout.begin(), inLayout.end(),
            [](const LinkField &a, const LinkField &b) { return a.offset < b.offset; });
  w.beginArray();
  // Only whole records reach the JSON; empty bytes give an empty array.
  for (const uint8_t *record : recordsOf(table, bytes)) {
    w.beginObject();
    for (const LinkField &f : inLayout) {
      w.key(f.key);
      if (f.form == Form::Decimal || f.form == Form::Hex) {
        // Hex fields are numbers here too: a byte shown as 0x1f in the text is 31.
        w.value(record[f.offset]);
      } else {
        w.value(bytesOf(record + f.offset, f.size));
      }
    }
    if (table == LinkTable::PerLane) {
      writeLanes(w, perLaneOf(record));
    }
    w.end();
  }
  w.end();
}

std::vector<std::string> linkRecordLines(LinkTable table, const std::vector<uint8_t> &bytes) {
  std::vector<std::string> out;
  for (const uint8_t *record : recordsOf(table, bytes)) {
    std::string line;
    for (const LinkField &f : fieldsOf(table)) {
      // The first field gets no separator, as the line is still empty; after that two spaces mark
      // a new group and one space the next field.
      append(line, FMT_COMPILE("{}{} {}"),
             line.empty()    ? ""
             : f.startsGroup ? "  "
                             : " ",
             f.name, fieldText(record, f, true));
    }
    out.push_back(line);
    if (table == LinkTable::PerLane) {
      out.push_back("  " + lanesText(perLaneOf(record)));
    }
  }
  // The bytes recordsOf left out are still reported. With 16-byte records, 37 bytes would leave 37
  // - 32 = 5 for this line.
  if (bytes.size() % linkRecordSize(table) != 0) {
    size_t whole = bytes.size() - bytes.size() % linkRecordSize(table);
    out.push_back("and " + std::to_string(bytes.size() - whole) + " bytes of no whole record: " +
                  hex(std::vector<uint8_t>(bytes.begin() + static_cast<long>(whole), bytes.end())));
  }
  return out;
}

// The matrix uses these names as row keys, so the same record index and field on two boards must
// give the same name to share a row.
std::vector<std::pair<std::string, std::string>> linkRecordFields(LinkTable table, const std::vector<uint8_t> &bytes) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t i = 0;
  for (const uint8_t *record : recordsOf(table, bytes)) {
    for (const LinkField &f : fieldsOf(table)) {
      out.push_back({fmt::format(FMT_COMPILE("{} {}"), i, f.name), fieldText(record, f, false)});
    }
    if (table == LinkTable::PerLane) {
      const PerLaneRecord r = perLaneOf(record);
      // Lanes that are alike shorten to a count and one value; otherwise the cell lists each lane
      // as the text does.
      out.push_back({fmt::format(FMT_COMPILE("{} lanes"), i),
                     lanesAlike(r) ? fmt::format(FMT_COMPILE("{} x {}/{:#04x}"), PerLaneCount,
                                                 bytesOf(r.LaneValue[0], 4), r.LaneByte[0])
                                   : lanesText(r)});
    }
    ++i;
  }
  return out;
}

}  // namespace peisim

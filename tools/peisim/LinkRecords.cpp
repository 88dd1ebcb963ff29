// The records the link operations hand out, field by field.
#include <fmt/format.h>

#include <cstring>

#include "LinkConfigBlock.h"
#include "tools/peisim/Blocks.h"
#include "tools/peisim/JsonWriter.h"

namespace peisim {

// Reads the raw bytes of a link table as records and gives them in three forms: JSON through a
// writer, lines of text, and pairs of field name and value. Each form switches on the table kind
// and gets its typed records from recordsOf, so a field added to a record has to be added in all
// three. Bytes after the last whole record are dropped by recordsOf, and linkRecordLines alone
// reports them.
uint32_t linkRecordSize(LinkTable table) {
  switch (table) {
    case LinkTable::LinkWide:
      return sizeof(LinkWideRecord);
    case LinkTable::PerLane:
      return sizeof(PerLaneRecord);
    case LinkTable::Short:
      return sizeof(ShortLinkRecord);
  }
  // Reached only by a value outside the enum. It is 1 and not 0 because callers divide by the size
  // or step by it.
  return 1;
}

namespace {

// Shows the bytes in memory order, not as a number. p must have n bytes to read; callers pass the
// length of the field.
std::string bytesOf(const uint8_t *p, size_t n, const char *separator = "") {
  return hex(std::vector<uint8_t>(p, p + n), separator);
}

// The division rounds down: 20 bytes of an 8-byte record give 2 records and leave 4 bytes
// uncopied. The records are copied out because the byte buffer need not be aligned for them, which
// requires the structs to match the table's byte layout exactly.
template <typename Record>
std::vector<Record> recordsOf(const std::vector<uint8_t> &bytes) {
  std::vector<Record> out(bytes.size() / sizeof(Record));
  // An empty vector may have a null data pointer, which must not be given to memcpy even for 0
  // bytes.
  if (!out.empty()) {
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(Record));
  }
  return out;
}

// The lanes of a per-lane record; all alike (as the builder makes them) they are one group.
bool lanesAlike(const PerLaneRecord &r) {
  // Comparing each lane with lane 0 is enough: if all equal the first, they equal each other.
  for (uint32_t l = 1; l < PerLaneCount; ++l) {
    if (std::memcmp(r.LaneValue[l], r.LaneValue[0], 4) != 0 || r.LaneByte[l] != r.LaneByte[0]) {
      return false;
    }
  }
  return true;
}

// Alike lanes are folded into a single entry; one differing lane is enough to have every lane
// written out.
std::string lanesText(const PerLaneRecord &r) {
  if (lanesAlike(r)) {
    return fmt::format("lanes 0-{}: LaneValue {} LaneByte {:#04x}", PerLaneCount - 1, bytesOf(r.LaneValue[0], 4),
                       r.LaneByte[0]);
  }
  std::string out;
  for (uint32_t l = 0; l < PerLaneCount; ++l) {
    out += fmt::format("{}lane {}: {} {:#04x}", l == 0 ? "" : "  ", l, bytesOf(r.LaneValue[l], 4), r.LaneByte[l]);
  }
  return out;
}

}  // namespace

void writeLinkRecords(JsonWriter &w, LinkTable table, const std::vector<uint8_t> &bytes) {
  // The array is opened and closed outside the switch, so a table without whole records still
  // gives a valid empty array.
  w.beginArray();
  switch (table) {
    case LinkTable::LinkWide:
      for (const LinkWideRecord &r : recordsOf<LinkWideRecord>(bytes)) {
        w.beginObject();
        w.key("socket").value(r.Socket);
        w.key("fixed1").value(r.Fixed1);
        w.key("fixed2").value(r.Fixed2);
        w.key("port").value(r.Port);
        w.key("fixed4").value(bytesOf(r.Fixed4, 8));
        w.key("laneValue").value(bytesOf(r.LaneValue, 4));
        w.key("laneByte").value(r.LaneByte);
        w.end();
      }
      break;
    case LinkTable::PerLane:
      for (const PerLaneRecord &r : recordsOf<PerLaneRecord>(bytes)) {
        w.beginObject();
        w.key("socket").value(r.Socket);
        w.key("fixed1").value(r.Fixed1);
        w.key("fixed2").value(r.Fixed2);
        w.key("fixed3").value(r.Fixed3);
        w.key("port").value(r.Port);
        w.key("fixed5").value(bytesOf(r.Fixed5, 8));
        // All lanes are written even when they are alike, so the JSON has one shape; only the text
        // forms fold them.
        w.key("lanes").beginArray();
        for (uint32_t l = 0; l < PerLaneCount; ++l) {
          w.beginObject();
          w.key("laneValue").value(bytesOf(r.LaneValue[l], 4));
          w.key("laneByte").value(r.LaneByte[l]);
          w.end();
        }
        // The first end closes the lanes array, the second the record's object.
        w.end();
        w.end();
      }
      break;
    case LinkTable::Short:
      for (const ShortLinkRecord &r : recordsOf<ShortLinkRecord>(bytes)) {
        w.beginObject();
        w.key("socket").value(r.Socket);
        w.key("fixed1").value(r.Fixed1);
        w.key("fixed2").value(r.Fixed2);
        w.key("port").value(r.Port);
        w.key("laneValue").value(bytesOf(r.LaneValue, 4));
        w.end();
      }
      break;
  }
  w.end();
}

// A per-lane record takes two lines, the others one, so the number of lines is not the number of
// records.
std::vector<std::string> linkRecordLines(LinkTable table, const std::vector<uint8_t> &bytes) {
  std::vector<std::string> out;
  switch (table) {
    case LinkTable::LinkWide:
      for (const LinkWideRecord &r : recordsOf<LinkWideRecord>(bytes)) {
        out.push_back(fmt::format(
            "Socket {} Port {}  Fixed1 {:#04x} Fixed2 {:#04x} Fixed4 {}  LaneValue {} LaneByte {:#04x}", r.Socket,
            r.Port, r.Fixed1, r.Fixed2, bytesOf(r.Fixed4, 8, " "), bytesOf(r.LaneValue, 4), r.LaneByte));
      }
      break;
    case LinkTable::PerLane:
      for (const PerLaneRecord &r : recordsOf<PerLaneRecord>(bytes)) {
        out.push_back(fmt::format("Socket {} Port {}  Fixed1 {:#04x} Fixed2 {:#04x} Fixed3 {:#04x} Fixed5 {}", r.Socket,
                                  r.Port, r.Fixed1, r.Fixed2, r.Fixed3, bytesOf(r.Fixed5, 8, " ")));
        out.push_back("  " + lanesText(r));
      }
      break;
    case LinkTable::Short:
      for (const ShortLinkRecord &r : recordsOf<ShortLinkRecord>(bytes)) {
        out.push_back(fmt::format("Socket {} Port {}  Fixed1 {:#04x} Fixed2 {:#04x}  LaneValue {}", r.Socket, r.Port,
                                  r.Fixed1, r.Fixed2, bytesOf(r.LaneValue, 4)));
      }
      break;
  }
  // The tail is what recordsOf left out. For 20 bytes and a record size of 8, 20 % 8 is 4, so
  // whole is 16 and the line tells of 4 bytes.
  if (bytes.size() % linkRecordSize(table) != 0) {
    size_t whole = bytes.size() - bytes.size() % linkRecordSize(table);
    out.push_back("and " + std::to_string(bytes.size() - whole) + " bytes of no whole record: " +
                  hex(std::vector<uint8_t>(bytes.begin() + static_cast<long>(whole), bytes.end())));
  }
  return out;
}

// Names start with the record's index from 0, such as "0 Socket" and "1 Socket", which keeps them
// distinct when the matrix uses them as row names.
std::vector<std::pair<std::string, std::string>> linkRecordFields(LinkTable table, const std::vector<uint8_t> &bytes) {
  std::vector<std::pair<std::string, std::string>> out;
  auto add = [&](size_t i, const char *field, std::string value) {
    out.push_back({fmt::format("{} {}", i, field), std::move(value)});
  };
  size_t i = 0;
  switch (table) {
    case LinkTable::LinkWide:
      for (const LinkWideRecord &r : recordsOf<LinkWideRecord>(bytes)) {
        add(i, "Socket", std::to_string(r.Socket));
        add(i, "Port", std::to_string(r.Port));
        add(i, "Fixed1", fmt::format("{:#04x}", r.Fixed1));
        add(i, "Fixed2", fmt::format("{:#04x}", r.Fixed2));
        add(i, "Fixed4", bytesOf(r.Fixed4, 8));
        add(i, "LaneValue", bytesOf(r.LaneValue, 4));
        // The index moves on in the record's last add, after its old value has been passed. A
        // field added below this line would be numbered with the next record.
        add(i++, "LaneByte", fmt::format("{:#04x}", r.LaneByte));
      }
      break;
    case LinkTable::PerLane:
      for (const PerLaneRecord &r : recordsOf<PerLaneRecord>(bytes)) {
        add(i, "Socket", std::to_string(r.Socket));
        add(i, "Port", std::to_string(r.Port));
        add(i, "Fixed1", fmt::format("{:#04x}", r.Fixed1));
        add(i, "Fixed2", fmt::format("{:#04x}", r.Fixed2));
        add(i, "Fixed3", fmt::format("{:#04x}", r.Fixed3));
        add(i, "Fixed5", bytesOf(r.Fixed5, 8));
        // Alike lanes become one short value, the lane count times value/byte; otherwise the full
        // lane text is the value.
        add(i++, "lanes",
            lanesAlike(r) ? fmt::format("{} x {}/{:#04x}", PerLaneCount, bytesOf(r.LaneValue[0], 4), r.LaneByte[0])
                          : lanesText(r));
      }
      break;
    case LinkTable::Short:
      for (const ShortLinkRecord &r : recordsOf<ShortLinkRecord>(bytes)) {
        add(i, "Socket", std::to_string(r.Socket));
        add(i, "Port", std::to_string(r.Port));
        add(i, "Fixed1", fmt::format("{:#04x}", r.Fixed1));
        add(i, "Fixed2", fmt::format("{:#04x}", r.Fixed2));
        // As in the other cases, the last field of the record advances the index.
        add(i++, "LaneValue", bytesOf(r.LaneValue, 4));
      }
      break;
  }
  return out;
}

}  // namespace peisim

// The report's last record, "summary", filled by field name: its fields' order and count are the
// record's list in ReportFormat.h. A field a boot did not reach stays "-".
#pragma once

#include <stdint.h>

#include "fwhost/ReportFormat.h"

namespace fwhost {

class Summary {
 public:
  // The place of a field of the record, found while compiling.
  static consteval uint32_t Field(const char *Name) { return metal_report::FieldIndex("summary", Name); }

  explicit Summary(bool Ok);                       // result "ok" or "fail"
  Summary &Count(uint32_t Field, uint32_t Value);  // decimal
  Summary &Word(uint32_t Field, const char *Text);
  // Writes the line, every field in the record's order.
  void Write() const;

 private:
  static constexpr uint32_t Fields = metal_report::FieldCount("summary");
  struct Value {
    const char *Word;  // null: a count, or "-" while not given
    uint32_t Count;
    bool Given;
  };
  Value Values[Fields] = {};
};

}  // namespace fwhost

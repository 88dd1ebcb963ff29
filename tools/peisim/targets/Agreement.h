// Whether two reports of one boot, made on two targets, agree: every value either report holds,
// field by field, with the name of each field that differs. The agreement tests and `peisim diff
// X@a X@b` are this one comparison. Values derived from the time-stamp counter (the generated SKU
// GUIDs' last eight bytes) are compared by their form, code addresses as the module and offset they
// name, and of a published HOB only the bytes the store writes.
#pragma once

#include <string>
#include <vector>

#include "tools/peisim/reports/Report.h"
#include "tools/peisim/targets/Simulation.h"

namespace peisim {

struct ComparedField {
  std::string name;   // unique in its report: "CurrentSkuHob entry #3 ClockGenBlock param2"
  std::string value;  // the whole value as text
};

// The values of one kind. A report whose target cannot know them gives none, only a summary; the
// comparison then has one row for the class, which it cannot compare.
struct FieldClass {
  std::string name;
  bool known = true;
  std::string summary;  // the class in one cell, beside a report that cannot know it
  std::vector<ComparedField> fields;
};

// Every class of values a report holds, in the order a comparison goes through them; every report
// gives the same classes in the same order.
std::vector<FieldClass> comparedFields(const BootResult &r);

struct Agreement {
  std::string refused;  // why the two reports were not compared; empty when they were
  Matrix matrix;        // one row per field (per class where one report cannot know it), a column per report
  // "FIELD: host VALUE, qemu VALUE" for each field that differs, in order.
  std::vector<std::string> differences() const;
  // The rows of the classes one of the reports cannot know.
  std::vector<std::string> notComparable() const;
  // "refused: WHY", the first difference, or empty when the reports agree.
  std::string first() const;
};

// The report a, made on targetA, beside b, made on targetB, in columns named as given (the targets
// when none are). Refused when the two are one report (one run), of one target, or of other targets
// than asked.
Agreement agreementOf(const BootResult &a, const BootResult &b, const std::string &targetA, const std::string &targetB,
                      std::vector<std::string> columns = {});

}  // namespace peisim

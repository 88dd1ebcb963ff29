/*
 * Collects the summary record's values in slots indexed by field and writes them as one line, so
 * fields may be set in any order.
 */
#include "fwhost/Summary.h"

#include "fwhost/Line.h"

namespace fwhost {

static_assert(Summary::Field("result") == 0, "the result is the summary's first field");

Summary::Summary(bool Ok) {
  Word(Field("result"), Ok ? "ok" : "fail");
}

Summary &Summary::Count(uint32_t F, uint32_t V) {
  // The null text makes Write print the number, so a given 0 shows as a count.
  Values[F] = {nullptr, V, true};
  return *this;
}

Summary &Summary::Word(uint32_t F, const char *Text) {
  Values[F] = {Text, 0, true};
  return *this;
}

void Summary::Write() const {
  Line L("summary");
  for (const Value &V : Values) {
    if (!V.Given) {
      L.Word("-");
    } else if (V.Word != nullptr) {
      L.Word(V.Word);
    } else {
      L.Count(V.Count);
    }
  }
}

}  // namespace fwhost

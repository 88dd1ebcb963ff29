// One report line on the serial console: "pm:<tag>" and its fields, written as they are added.
#pragma once

#include <stdint.h>

#include "Uefi.h"

namespace fwhost {

class Line {
 public:
  explicit Line(const char *Tag);
  ~Line();
  Line(const Line &) = delete;
  Line &operator=(const Line &) = delete;

  Line &Hex(uint64_t Value);
  Line &Signed(int64_t Value);
  Line &Count(uint32_t Value);  // decimal
  // Text is escaped as the report format says (ReportFormat.h): no name can end its line.
  Line &Word(const char *Text);  // a name without spaces; "-" when empty
  Line &Bytes(const void *Data, uint32_t Length);
  Line &Guid(const EFI_GUID &Guid);
  Line &Text(const char *Text);    // free text up to the end of the line (error lines)
  Line &Append(const char *Text);  // more of the same field, without a separating space
};

// An error line, "<name>: <what>" or just what went wrong; each is counted for the summary.
void ErrorLine(const char *What, const char *Name);
// The same with where it was found: "<name>: <what> at offset 0x<offset>".
void ErrorAt(const char *What, const char *Name, uint32_t Offset);
uint32_t ErrorLines();

uint32_t TextLength(const char *Text);
bool TextEqual(const char *A, const char *B);
// A number as the scenario's words give it: decimal, or hex after 0x; '-' first for a negative one;
// at most 32 bits of magnitude. False, with Value untouched, for anything else.
bool ParseNumber(const char *Text, int64_t *Value);

}  // namespace fwhost

// Text forms of the firmware's values: GUIDs, status names, and names as text may show them.
#pragma once

#include <optional>
#include <string>

#include "Uefi.h"

namespace host {

std::string formatGuid(const EFI_GUID &guid);
std::optional<EFI_GUID> parseGuid(const std::string &text);
// "EFI_NOT_FOUND" and the like; unknown values as hex.
std::string statusName(EFI_STATUS status);

// A name from a volume or a report as text shows it: a control byte, a byte above 0x7E and the
// backslash as \xHH, so no name moves the cursor, colours the terminal or starts a line of its own.
std::string printable(const std::string &name);
// The same in place: the common name, which needs no escape, is left as it is (not copied).
void makePrintable(std::string &name);

}  // namespace host

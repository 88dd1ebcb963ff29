// Text forms of the firmware's values: GUIDs and status names.
#pragma once

#include <optional>
#include <string>

#include "Uefi.h"

namespace host {

std::string formatGuid(const EFI_GUID &guid);
std::optional<EFI_GUID> parseGuid(const std::string &text);
// "EFI_NOT_FOUND" and the like; unknown values as hex.
std::string statusName(EFI_STATUS status);

}  // namespace host

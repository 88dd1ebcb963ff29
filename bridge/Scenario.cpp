/*
 * Parses the words first, then splits the extra module's value at its first colon into name and
 * file GUID.
 */
#include "bridge/Scenario.h"

#include "GuidText.h"
#include "fwhost/Line.h"

namespace bridge {
bool ParseScenario(char *Text, fwhost::Options *S, ExtraModule *Extra) {
  const bool Good = fwhost::ParseWords(Text, metal_command::Bridge, S);
  // Extra stays untouched here, so its name must be empty before the call.
  if (S->ExtraModule == nullptr) {
    return Good;
  }
  const char *Colon = S->ExtraModule;
  while (*Colon != '\0' && *Colon != ':') {
    ++Colon;
  }
  const uint32_t Length = static_cast<uint32_t>(Colon - S->ExtraModule);
  // A name has 1 to 47 characters, which leaves room for the terminator.
  if (*Colon != ':' || Length == 0 || Length >= MaxExtraName || !ParseGuidText(Colon + 1, &Extra->File)) {
    fwhost::ErrorLine("extra module must be Name:file-guid", metal_command::NameOf(metal_command::Key::ExtraModule));
    return false;
  }
  __builtin_memcpy(Extra->Name, S->ExtraModule, Length);
  Extra->Name[Length] = '\0';
  return Good;
}

}  // namespace bridge

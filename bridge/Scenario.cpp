#include "bridge/Scenario.h"

#include "fwhost/Line.h"

namespace bridge {
namespace {

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", as the GUIDs of the report.
bool ParseGuid(const char *Text, EFI_GUID *Guid) {
  uint8_t Nibbles[32];
  uint32_t Count = 0;
  for (uint32_t i = 0; Text[i] != '\0'; ++i) {
    const char C = Text[i];
    const bool Dash = i == 8 || i == 13 || i == 18 || i == 23;
    int64_t Digit = 0;
    char Hex[4] = {'0', 'x', C, '\0'};
    if (Dash != (C == '-') || Count == sizeof Nibbles) {
      return false;
    }
    if (!Dash) {
      if (!fwhost::ParseNumber(Hex, &Digit)) {
        return false;
      }
      Nibbles[Count++] = static_cast<uint8_t>(Digit);
    }
  }
  if (Count != 32) {
    return false;
  }
  auto Field = [&](uint32_t From, uint32_t Digits) {
    uint32_t V = 0;
    for (uint32_t i = 0; i < Digits; ++i) {
      V = V << 4 | Nibbles[From + i];
    }
    return V;
  };
  Guid->Data1 = Field(0, 8);
  Guid->Data2 = static_cast<uint16_t>(Field(8, 4));
  Guid->Data3 = static_cast<uint16_t>(Field(12, 4));
  for (uint32_t i = 0; i < 8; ++i) {
    Guid->Data4[i] = static_cast<uint8_t>(Field(16 + 2 * i, 2));
  }
  return true;
}

}  // namespace

bool ParseScenario(char *Text, fwhost::Options *S, ExtraModule *Extra) {
  const bool Good = fwhost::ParseWords(Text, metal_command::Bridge, S);
  if (S->ExtraModule == nullptr) {
    return Good;
  }
  const char *Colon = S->ExtraModule;
  while (*Colon != '\0' && *Colon != ':') {
    ++Colon;
  }
  const uint32_t Length = static_cast<uint32_t>(Colon - S->ExtraModule);
  if (*Colon != ':' || Length == 0 || Length >= MaxExtraName || !ParseGuid(Colon + 1, &Extra->File)) {
    fwhost::ErrorLine("extra module must be Name:file-guid", metal_command::NameOf(metal_command::Key::ExtraModule));
    return false;
  }
  __builtin_memcpy(Extra->Name, S->ExtraModule, Length);
  Extra->Name[Length] = '\0';
  return Good;
}

}  // namespace bridge

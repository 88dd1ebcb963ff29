// A GUID's registry form, "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx": the one parser and the one
// printer of it. Freestanding and constexpr, so that the GUID constants of the modules, the hosts
// (the bridge included) and the tools read and write it alike.
#pragma once

#include "Uefi.h"

inline constexpr uint32_t GuidTextLength = 36;

namespace guid_text_detail {
constexpr bool IsDash(uint32_t At) {
  return At == 8 || At == 13 || At == 18 || At == 23;
}
// The digit's value, or -1 for what is not a hex digit (the terminating NUL included).
constexpr int DigitValue(char C) {
  if (C >= '0' && C <= '9') {
    return C - '0';
  }
  if (C >= 'a' && C <= 'f') {
    return C - 'a' + 10;
  }
  if (C >= 'A' && C <= 'F') {
    return C - 'A' + 10;
  }
  return -1;
}
}  // namespace guid_text_detail

// Reads the registry form (hex digits of either case, dashes where it has them, nothing more: no
// sign, no "0x") from the NUL-terminated Text; false, Guid untouched, for anything else. Reads no
// byte after the first NUL.
constexpr bool ParseGuidText(const char *Text, EFI_GUID *Guid) {
  uint8_t Digits[32] = {};
  uint32_t Count = 0;
  for (uint32_t At = 0; At < GuidTextLength; ++At) {
    if (guid_text_detail::IsDash(At)) {
      if (Text[At] != '-') {
        return false;
      }
      continue;
    }
    const int Value = guid_text_detail::DigitValue(Text[At]);
    if (Value < 0) {
      return false;
    }
    Digits[Count++] = static_cast<uint8_t>(Value);
  }
  if (Text[GuidTextLength] != '\0') {
    return false;
  }
  auto Field = [&Digits](uint32_t From, uint32_t Length) {
    uint32_t Value = 0;
    for (uint32_t I = 0; I < Length; ++I) {
      Value = Value << 4 | Digits[From + I];
    }
    return Value;
  };
  Guid->Data1 = Field(0, 8);
  Guid->Data2 = static_cast<uint16_t>(Field(8, 4));
  Guid->Data3 = static_cast<uint16_t>(Field(12, 4));
  for (uint32_t I = 0; I < 8; ++I) {
    Guid->Data4[I] = static_cast<uint8_t>(Field(16 + 2 * I, 2));
  }
  return true;
}

// The registry form, NUL-terminated.
struct GuidString {
  char Text[GuidTextLength + 1];
};

// In lower case, as the reports and tools show it; in upper case for the serial report, whose
// digits are all upper case.
constexpr GuidString GuidToText(const EFI_GUID &Guid, bool UpperCase = false) {
  const char *Hex = UpperCase ? "0123456789ABCDEF" : "0123456789abcdef";
  GuidString S{};
  uint32_t At = 0;
  auto Put = [&](uint32_t Value, uint32_t Digits) {
    for (uint32_t I = Digits; I-- > 0;) {
      S.Text[At++] = Hex[(Value >> (4 * I)) & 0xF];
    }
  };
  Put(Guid.Data1, 8);
  S.Text[At++] = '-';
  Put(Guid.Data2, 4);
  S.Text[At++] = '-';
  Put(Guid.Data3, 4);
  S.Text[At++] = '-';
  for (uint32_t I = 0; I < 8; ++I) {
    if (I == 2) {
      S.Text[At++] = '-';
    }
    Put(Guid.Data4[I], 2);
  }
  return S;
}

/*
 * Writes report records straight to the serial port, with no line buffer. A Line sends the prefix
 * and tag when constructed, a space and a value for each field, and the line end when destroyed,
 * so a temporary ends its record at the end of the statement. Two Lines alive at once would mix
 * their output. Put sends text as it is, while names and messages go through PutEscaped. ErrorLine
 * and ErrorAt share the Errors counter; an "error" record made directly with Line would not be
 * counted.
 */
#include "fwhost/Line.h"

#include "GuidText.h"
#include "fwhost/Ports.h"
#include "fwhost/ReportFormat.h"

namespace fwhost {
namespace {

constexpr char Digits[] = "0123456789ABCDEF";
uint32_t Errors = 0;

void Put(const char *Text) {
  SerialWrite(Text, TextLength(Text));
}

// Text from outside (a module's name, a message holding one): a byte no field may hold (a control
// byte, a byte above 0x7E, the backslash, and in a name the space) goes out as \xHH, so that no
// name ends its line, starts a record or splits its field.
void PutEscaped(const char *Text, bool SpaceAllowed) {
  // Run marks the start of the text not yet sent; plain stretches go out in one write, and an
  // escape restarts Run after the escaped byte. As a name, "a b" becomes a\x20b.
  const char *Run = Text;
  for (; *Text != '\0'; ++Text) {
    const auto B = static_cast<uint8_t>(*Text);
    if (B < 0x20 || B > 0x7E || B == '\\' || (B == ' ' && !SpaceAllowed)) {
      SerialWrite(Run, static_cast<uint32_t>(Text - Run));
      const char Escape[4] = {'\\', 'x', Digits[B >> 4], Digits[B & 0xF]};
      SerialWrite(Escape, sizeof Escape);
      Run = Text + 1;
    }
  }
  SerialWrite(Run, static_cast<uint32_t>(Text - Run));
}

// Digits are produced lowest first and then reversed: 0x1A0 is collected as 0, A, 1. A 64-bit
// value fills at most 16 digits, so MinDigits must not exceed 16 either. Zero still gives one
// digit.
void PutHex(uint64_t Value, uint32_t MinDigits) {
  char Buffer[16];
  uint32_t Count = 0;
  do {
    Buffer[Count++] = Digits[Value & 0xF];
    Value >>= 4;
  } while (Value != 0 || Count < MinDigits);
  char Out[16];
  for (uint32_t i = 0; i < Count; ++i) {
    Out[i] = Buffer[Count - 1 - i];
  }
  SerialWrite(Out, Count);
}

}  // namespace

void ErrorLine(const char *What, const char *Name) {
  ++Errors;
  Line L("error");
  if (Name != nullptr) {
    L.Text(Name).Append(":");
  }
  L.Text(What);
}

void ErrorAt(const char *What, const char *Name, uint32_t Offset) {
  ++Errors;
  Line L("error");
  if (Name != nullptr) {
    L.Text(Name).Append(":");
  }
  L.Text(What).Append(" at offset 0x");
  // L is still open here, so the digits join the "0x" just written; the line ends when L is
  // destroyed on return.
  PutHex(Offset, 1);
}

uint32_t ErrorLines() {
  return Errors;
}

uint32_t TextLength(const char *Text) {
  uint32_t Length = 0;
  while (Text[Length] != '\0') {
    ++Length;
  }
  return Length;
}

bool TextEqual(const char *A, const char *B) {
  while (*A != '\0' && *A == *B) {
    ++A;
    ++B;
  }
  // Equal only if both ended together: "ab" against "abc" stops at the end of A and compares it
  // with 'c'.
  return *A == *B;
}

Line::Line(const char *Tag) {
  Put(metal_report::Prefix);
  Put(Tag);
}

Line::~Line() {
  Put("\n");
}

Line &Line::Hex(uint64_t Value) {
  Put(" ");
  PutHex(Value, 1);
  return *this;
}

Line &Line::Signed(int64_t Value) {
  Put(" ");
  if (Value < 0) {
    Put("-");
    PutHex(static_cast<uint64_t>(-Value), 1);
  } else {
    PutHex(static_cast<uint64_t>(Value), 1);
  }
  return *this;
}

Line &Line::Count(uint32_t Value) {
  // Ten digits hold the largest 32-bit value, 4294967295. They are filled from the end: 307 puts
  // 7, 0 and 3 into Out[9], Out[8] and Out[7], and the write starts at Out + 7.
  char Out[10];
  uint32_t Length = 0;
  do {
    Out[sizeof Out - 1 - Length++] = static_cast<char>('0' + Value % 10);
    Value /= 10;
  } while (Value != 0);
  Put(" ");
  SerialWrite(Out + sizeof Out - Length, Length);
  return *this;
}

Line &Line::Word(const char *Text) {
  Put(" ");
  // A null or empty name becomes "-", so that the field is never missing from the record.
  PutEscaped(Text != nullptr && Text[0] != '\0' ? Text : "-", false);
  return *this;
}

Line &Line::Bytes(const void *Data, uint32_t Length) {
  Put(" ");
  if (Data == nullptr || Length == 0) {
    Put("-");
    return *this;
  }
  const auto *B = static_cast<const uint8_t *>(Data);
  // Holds the digits of 32 bytes per write: 40 bytes go out as 64 characters and then 16.
  char Pair[64];
  uint32_t Used = 0;
  for (uint32_t i = 0; i < Length; ++i) {
    Pair[Used++] = Digits[B[i] >> 4];
    Pair[Used++] = Digits[B[i] & 0xF];
    if (Used == sizeof Pair) {
      SerialWrite(Pair, Used);
      Used = 0;
    }
  }
  SerialWrite(Pair, Used);
  return *this;
}

Line &Line::Guid(const EFI_GUID &G) {
  Put(" ");
  Put(GuidToText(G, true).Text);
  return *this;
}

Line &Line::Text(const char *T) {
  Put(" ");
  PutEscaped(T, true);
  return *this;
}

Line &Line::Append(const char *T) {
  PutEscaped(T, true);
  return *this;
}

bool ParseNumber(const char *Text, int64_t *Value) {
  bool Negative = *Text == '-';
  Text += Negative ? 1 : 0;
  uint32_t Radix = 10;
  if (Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X')) {
    Radix = 16;
    Text += 2;
  }
  if (*Text == '\0') {
    return false;
  }
  int64_t Result = 0;
  for (; *Text != '\0'; ++Text) {
    const char C = *Text;
    // 99 is above both radices, so any other character fails the check below, as does a letter in
    // a decimal number.
    uint32_t Digit = C >= '0' && C <= '9'   ? static_cast<uint32_t>(C - '0')
                     : C >= 'a' && C <= 'f' ? static_cast<uint32_t>(C - 'a' + 10)
                     : C >= 'A' && C <= 'F' ? static_cast<uint32_t>(C - 'A' + 10)
                                            : 99;
    if (Digit >= Radix) {
      return false;
    }
    Result = Result * Radix + Digit;
    // Checked after each digit, so the next multiplication cannot overflow 64 bits. "0x1F" gives
    // 1, then 1 * 16 + 15 = 31.
    if (Result > 0xFFFFFFFFll) {
      return false;  // no word holds more than 32 bits
    }
  }
  *Value = Negative ? -Result : Result;
  return true;
}

}  // namespace fwhost

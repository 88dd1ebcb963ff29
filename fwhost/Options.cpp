/*
 * Reads a scenario from "key=value" words and echoes it in the "begin" record. ParseWords cuts the
 * text into names and values, and Apply looks the name up for the given reader, checks the value
 * by the word's kind and stores it in the matching field of Options. MigrateAfter and ExtraModule
 * are stored as pointers into the text, so the text must stay in place and unchanged for as long
 * as the Options are used.
 */
#include "fwhost/Options.h"

#include "fwhost/Line.h"
#include "fwhost/ReportFormat.h"

namespace fwhost {
namespace {

using metal_command::Key;

// Readers is a set of bits: a word that exists only for another reader is not found, and Apply
// reports it as unknown.
const metal_command::Word *WordNamed(const char *Name, metal_command::Reader Reader) {
  for (const metal_command::Word &W : metal_command::Words) {
    if (TextEqual(W.Name, Name) && (W.Readers & Reader) != 0) {
      return &W;
    }
  }
  return nullptr;
}

bool ValueGood(metal_command::ValueKind Kind, const char *Value, int64_t *Number) {
  switch (Kind) {
    case metal_command::ValueKind::Byte:
      return ParseNumber(Value, Number) && *Number >= 0 && *Number <= 0xFF;
    case metal_command::ValueKind::Number:
      return ParseNumber(Value, Number);
    case metal_command::ValueKind::Text:
      return true;
  }
  return false;
}

// One "key=value" word; false, with an error line, when it is not one the reader knows.
bool Apply(const char *Name, const char *Value, metal_command::Reader Reader, Options *O) {
  const metal_command::Word *W = WordNamed(Name, Reader);
  // Stays 0 for words of kind Text, whose value is not parsed as a number.
  int64_t Number = 0;
  if (W == nullptr) {
    ErrorLine("unknown option", Name);
    return false;
  }
  if (!ValueGood(W->Kind, Value, &Number)) {
    ErrorLine("bad option value", Name);
    return false;
  }
  // ValueGood has held words of kind Byte to 0 through 0xFF, so they lose nothing here; for other
  // kinds the cases use Number or Value instead.
  const auto Byte = static_cast<uint8_t>(Number);
  switch (W->Id) {
    case Key::Board:
      O->BoardType = Byte;
      return true;
    case Key::PlatformInfo:
      O->PlatformInfoAfter = TextEqual(Value, metal_command::InfoAfter);
      if (!O->PlatformInfoAfter && !TextEqual(Value, metal_command::InfoBefore)) {
        ErrorLine("bad option value", Name);
        return false;
      }
      return true;
    case Key::Traced:
      O->Traced = Number != 0;
      return true;
    case Key::MigrateDistance:
      // ParseNumber allows 32 bits of magnitude on either side of zero, more than the field holds:
      // 0x80000000 is refused here, -0x80000000 is accepted.
      if (Number < INT32_MIN || Number > INT32_MAX) {
        ErrorLine("bad option value", Name);  // a distance is a signed 32-bit number
        return false;
      }
      O->MigrateDistance = static_cast<int32_t>(Number);
      return true;
    case Key::MigrateAfter:
      O->MigrateAfter = Value;
      return true;
    case Key::EarlyByte:
      O->Consumer.Hooks.EarlyHookByte = Byte;
      return true;
    case Key::SataByte:
      O->Consumer.Hooks.SataByte = Byte;
      return true;
    case Key::Sata2Byte:
      O->Consumer.Hooks.SecondSataByte = Byte;
      return true;
    case Key::SelectA:
      O->Consumer.SelectA = Byte;
      return true;
    case Key::SelectB:
      O->Consumer.SelectB = Byte;
      return true;
    case Key::VolumeAddress:
      O->VolumeAddress = static_cast<uint32_t>(Number);
      return true;
    case Key::VolumeSize:
      O->VolumeSize = static_cast<uint32_t>(Number);
      return true;
    case Key::ExtraModule:
      O->ExtraModule = Value;
      return true;
    case Key::RootComplexOff:
      O->RootComplexOff = Number != 0;
      return true;
    case Key::GoOn:
      O->GoOn = Number != 0;
      return true;
    case Key::AlterHob:
      O->AlterHob = Number;
      return true;
  }
  return false;
}

}  // namespace

bool ParseWords(char *Text, metal_command::Reader Reader, Options *O) {
  bool Good = true;
  for (char *Word = Text; *Word != '\0';) {
    char *End = Word;
    while (*End != '\0' && *End != ' ') {
      ++End;
    }
    // Noted before the terminator overwrites the space, after which the end of the text could no
    // longer be told from the end of a word.
    const bool Last = *End == '\0';
    *End = '\0';
    // The first '=' splits the word, so a value may contain more of them. Repeated spaces give
    // empty words, which have no '=' and are skipped.
    char *Value = Word;
    while (*Value != '\0' && *Value != '=') {
      ++Value;
    }
    if (*Value == '=') {
      *Value++ = '\0';
      // Apply stands before Good so that it still runs after an earlier failure: each bad word
      // gets its error line, and good ones after it take effect.
      Good = Apply(Word, Value, Reader, O) && Good;
    }
    if (Last) {
      break;
    }
    Word = End + 1;
  }
  return Good;
}

void ReportBegin(const Options &O) {
  // The fields follow the order of the "begin" entry in ReportFormat.h and must change together
  // with it. Without a move, migrateAfter is "-".
  Line("begin")
      .Hex(metal_report::Version)
      .Hex(O.BoardType)
      .Word(O.PlatformInfoAfter ? "after" : "before")
      .Hex(O.Traced ? 1 : 0)
      .Signed(O.MigrateDistance)
      .Word(O.MigrateDistance != 0 ? O.MigrateAfter : "-")
      .Hex(O.Consumer.Hooks.EarlyHookByte)
      .Hex(O.Consumer.Hooks.SataByte)
      .Hex(O.Consumer.Hooks.SecondSataByte)
      .Hex(O.Consumer.SelectA)
      .Hex(O.Consumer.SelectB);
}

}  // namespace fwhost

// The shell tool's report of the SKU HOBs, line by line as `peisim decode` writes them
// (tools/peisim/reports/BlockReport.cpp, Blocks.cpp), with addresses printed as numbers.
#include "uefi/SkuReport.h"

#include "boards/BoardList.h"

namespace sku_report {

// The base bodies do nothing, so an output overrides only what it uses. The report ignores
// whatever an override does not handle, such as the place given to Where.
void Output::Text(const char *, uint32_t) {}
// Passes a value on as ordinary text through the virtual Text, dropping its field name and kind.
// An output that overrides just Text and EndLine therefore still receives the whole line in order,
// while one that overrides Value can treat fields apart.
void Output::Value(const char *, ValueKind, const char *Text, uint32_t Length) {
  this->Text(Text, Length);
}
void Output::EndLine() {}
void Output::Where(const char *, int32_t, const char *) {}

namespace {

uint32_t Length(const char *Text) {
  uint32_t N = 0;
  while (Text[N] != '\0') {
    ++N;
  }
  return N;
}

// One value's text, formatted as the decode report formats it.
class Piece {
 public:
  // Appends rather than replaces, so a Piece used for a second value would still hold the first.
  // That is why the callers declare a fresh Piece for each value.
  Piece &Add(const char *Text) {
    while (*Text != '\0') {
      Char(*Text++);
    }
    return *this;
  }
  Piece &Char(char C) {
    // Keeps one byte for the terminating zero: the 112-byte buffer takes 111 characters, and
    // further ones are dropped silently. Every other method writes through here, so this is the
    // single bounds check.
    if (Size + 1 < sizeof Buffer) {
      Buffer[Size++] = C;
      Buffer[Size] = '\0';
    }
    return *this;
  }
  const char *Text() const { return Buffer; }  // with its terminating zero
  // At least Digits hex digits (lower case) after "0x".
  Piece &Hex(uint32_t Value, uint32_t Digits = 1) {
    // Needed counts the significant hex digits and is at least 1, so zero prints as "0x0". With
    // Digits 8, 0x1A2B needs 4 digits but is written as "0x00001a2b".
    static const char Hex[] = "0123456789abcdef";
    uint32_t Needed = 1;
    // The limit of 8 also keeps the shift at 28 or less; a shift by 32 would be undefined for a
    // 32-bit value.
    while (Needed < 8 && (Value >> (4 * Needed)) != 0) {
      ++Needed;
    }
    Add("0x");
    for (uint32_t I = Needed > Digits ? Needed : Digits; I > 0; --I) {
      Char(Hex[(Value >> (4 * (I - 1))) & 0xF]);
    }
    return *this;
  }
  Piece &Dec(uint32_t Value) {
    // Ten digits hold the largest 32-bit value, 4294967295. They are produced lowest first and
    // then written backwards.
    char Digits[10];
    uint32_t N = 0;
    // The test comes after the first digit so that zero still yields "0".
    do {
      Digits[N++] = static_cast<char>('0' + Value % 10);
      Value /= 10;
    } while (Value != 0);
    while (N > 0) {
      Char(Digits[--N]);
    }
    return *this;
  }
  // Two upper-case hex digits.
  Piece &Byte(uint8_t Value) {
    static const char Hex[] = "0123456789ABCDEF";
    return Char(Hex[Value >> 4]).Char(Hex[Value & 0xF]);
  }
  Piece &Guid(const BCP_GUID &Guid) {
    char Text[BCP_GUID_TEXT_SIZE];
    BcpFormatGuid(&Guid, Text);
    return Add(Text);
  }

  // Zeroed from the start, so Text() is a valid empty string before anything is added.
  char Buffer[112] = {};
  uint32_t Size = 0;
};

// The lines, written through the output.
class Writer {
 public:
  explicit Writer(Output &Out) : Out(Out) {}
  Writer &Text(const char *Text) {
    Out.Text(Text, Length(Text));
    return *this;
  }
  Writer &Spaces(uint32_t Count) {
    while (Count-- > 0) {
      Out.Text(" ", 1);
    }
    return *this;
  }
  Writer &Value(const char *Field, const Piece &P, ValueKind Kind = ValueKind::Plain) {
    Out.Value(Field, Kind, P.Buffer, P.Size);
    return *this;
  }
  // Right-aligned in Width columns, as "{:>4}".
  Writer &Right(const char *Field, const Piece &P, uint32_t Width) {
    // The comparison guards an unsigned subtraction that would wrap to a huge count of spaces.
    // "320" in width 4 gets one space. The padding is written outside the value, so an output's
    // Value sees the bare text.
    return Spaces(P.Size < Width ? Width - P.Size : 0).Value(Field, P);
  }
  // Left-aligned in Width columns, as "{:<16}".
  Writer &Left(const char *Field, const Piece &P, uint32_t Width) {
    // A text as wide as the column or wider is written whole with no padding, so the caller must
    // supply its own separator after it.
    return Value(Field, P).Spaces(P.Size < Width ? Width - P.Size : 0);
  }
  // A code or table address: the number, or null.
  Writer &Address(const char *Field, uint32_t Address) {
    Piece P;
    return Value(Field, Address == 0 ? P.Add("null") : P.Hex(Address, 8), ValueKind::Address);
  }
  void End() { Out.EndLine(); }

  Output &Out;
};

// "Signature PGPO  Version 1": the characters where all four are printable, else the number.
void BlockHeader(Writer &W, uint32_t Signature, uint32_t Version) {
  Piece S, V;
  // The signature's characters are taken from the low byte up: 0x4F504750 gives 0x50, 0x47, 0x50,
  // 0x4F, which is "PGPO".
  for (uint32_t I = 0; I < 4; ++I) {
    const char C = static_cast<char>(Signature >> (8 * I));
    // Bytes from 0x80 up fail this test whether char is signed (negative, so below 0x20) or
    // unsigned (above 0x7F).
    if (C < 0x20 || C >= 0x7F) {
      // Drops the characters gathered before the unprintable one, since Hex would otherwise append
      // the number to them.
      S = Piece();
      S.Hex(Signature, 8);
      break;
    }
    S.Char(C);
  }
  W.Text("Signature ").Value("Signature", S).Text("  Version ").Value("Version", V.Dec(Version));
}

const char *const Indent = "      ";  // a block's lines

void Gpio(Writer &W, const BCP_GPIO_INIT_BLOCK &B) {
  const uint32_t Count = BcpGpioListLength(&B);
  // A list that fills every slot leaves no room for an end marker, so only a shorter count means
  // that one was found.
  const bool Terminated = Count < BCP_GPIO_ENTRY_COUNT;
  Piece N, End;
  W.Text(Indent);
  BlockHeader(W, B.Signature, B.Version);
  W.Text("  ").Value("registers", N.Dec(Count)).Text(" registers, ");
  W.Value("end marker", End.Add(Terminated ? "then the end marker" : "and no end marker in its 20 slots")).End();
  for (uint32_t I = 0; I < Count; ++I) {
    Piece Port, Value, PortField, ValueField;
    PortField.Add("register ").Dec(I).Add(" port");
    ValueField.Add("register ").Dec(I).Add(" value");
    // Four registers share a line: the first is indented, the next three are set off by two
    // spaces.
    W.Text(I % 4 == 0 ? Indent : "  ");
    W.Value(PortField.Text(), Port.Hex(B.Entries[I].Port, 4)).Text("=");
    W.Value(ValueField.Text(), Value.Hex(B.Entries[I].Value, 8));
    // Ends a full line, or a short last one. Six registers give lines of four and two; with none,
    // the loop writes no line at all.
    if (I % 4 == 3 || I + 1 == Count) {
      W.End();
    }
  }
}

void Clock(Writer &W, const BCP_CLOCK_GEN_BLOCK &B) {
  W.Text(Indent);
  BlockHeader(W, B.Signature, B.Version);
  W.End();
  Piece P0, P1, P2, P3, Bytes;
  W.Text(Indent).Text("Param0 ").Value("Param0", P0.Hex(B.Param0));
  W.Text("  Param1 ").Value("Param1", P1.Hex(B.Param1));
  W.Text("  Param2 ").Value("Param2", P2.Hex(B.Param2));
  W.Text("  Param3 ").Value("Param3", P3.Hex(B.Param3)).End();
  // The space goes before each byte but the first, so the row has none at its end.
  for (uint32_t I = 0; I < sizeof B.ClockBytes; ++I) {
    (I == 0 ? Bytes : Bytes.Char(' ')).Byte(B.ClockBytes[I]);
  }
  W.Text(Indent).Text("ClockBytes ").Value("ClockBytes", Bytes).End();
}

// Names and Values are parallel arrays of at least Count elements. Each name serves both as the
// printed label and as the field name given to the output.
void Addresses(Writer &W, uint32_t Signature, uint32_t Version, const char *const *Names, const uint32_t *Values,
               uint32_t Count) {
  W.Text(Indent);
  BlockHeader(W, Signature, Version);
  W.End();
  for (uint32_t I = 0; I < Count; ++I) {
    W.Text(Indent).Text(Names[I]).Text(" ").Address(Names[I], Values[I]).End();
  }
}

// A block the kit does not name, or of another size than its layout: its bytes, 32 a line.
void Bytes(Writer &W, const BCP_SKU_HOB_ENTRY_VIEW &E, BCP_BLOCK_KIND Kind) {
  Piece Size, Layout;
  W.Text(Indent);
  if (Kind == BCP_BLOCK_UNKNOWN) {
    W.Text("a block the system does not name, ").Value("bytes", Size.Dec(E.Size)).Text(" bytes").End();
  } else {
    W.Value("bytes", Size.Dec(E.Size)).Text(" bytes where the layout has ");
    W.Value("layout", Layout.Dec(BcpBlockSize(Kind))).End();
  }
  // Each row is named by the offset of its first byte: a 70-byte block gives rows from 0, 32 and
  // 64, the last with 6 bytes. A full row takes 95 characters, which fits a Piece.
  for (uint32_t At = 0; At < E.Size; At += 32) {
    Piece Row, Field;
    for (uint32_t I = At; I < E.Size && I < At + 32; ++I) {
      (I == At ? Row : Row.Char(' ')).Byte(E.Data[I]);
    }
    W.Text(Indent).Value(Field.Add("bytes from ").Dec(At).Text(), Row).End();
  }
}

void BlockFields(Writer &W, const BCP_SKU_HOB_ENTRY_VIEW &E) {
  BCP_BLOCK B;
  // B is not initialised here, and its Kind is used after a failed read too: it decides whether
  // Bytes reports an unnamed block or a size that differs from the layout.
  const BCP_STATUS Status = BcpSkuHobReadBlock(&E, &B);
  if (Status != BCP_SUCCESS) {
    Bytes(W, E, B.Kind);
    return;
  }
  switch (B.Kind) {
    case BCP_BLOCK_GPIO_INIT:
      Gpio(W, B.As.Gpio);
      return;
    case BCP_BLOCK_CLOCK_GEN:
      Clock(W, B.As.Clock);
      return;
    case BCP_BLOCK_PCD_HOOK:
      W.Text(Indent);
      BlockHeader(W, B.As.PcdHook.Signature, B.As.PcdHook.Version);
      W.Text("  Hook ").Address("Hook", B.As.PcdHook.Hook).End();
      return;
    case BCP_BLOCK_STRAP_TABLE:
      W.Text(Indent);
      BlockHeader(W, B.As.Straps.Signature, B.As.Straps.Version);
      W.Text("  Table ").Address("Table", B.As.Straps.Table).End();
      return;
    case BCP_BLOCK_CHIPSET_HOOK: {
      static const char *const Names[] = {"EarlyHook", "LateHook"};
      // The order must match Names, since Addresses pairs them by index.
      const uint32_t Values[] = {B.As.Chipset.EarlyHook, B.As.Chipset.LateHook};
      Addresses(W, B.As.Chipset.Signature, B.As.Chipset.Version, Names, Values, 2);
      return;
    }
    case BCP_BLOCK_LINK_CONFIG: {
      static const char *const Names[] = {"OverrideLinkSettings", "OptionalHook", "GetLinkTables", "GetShortLinkTable"};
      const uint32_t Values[] = {B.As.Link.OverrideLinkSettings, B.As.Link.OptionalHook, B.As.Link.GetLinkTables,
                                 B.As.Link.GetShortLinkTable};
      Addresses(W, B.As.Link.Signature, B.As.Link.Version, Names, Values, 4);
      return;
    }
    case BCP_BLOCK_UNKNOWN:
      break;
  }
}

// The board of the board list whose SKU this is, as the decode report names it.
const char *Owner(uint32_t SkuId) {
  // The first board with this SKU wins; a SKU that no board in the list has is still reported, as
  // "no board".
  for (const BoardListEntry &B : BoardList) {
    if (B.SkuId == SkuId) {
      return B.Name;
    }
  }
  return "no board";
}

// "DefaultSkuHob <guid>  HOB length 344, image 320 bytes", then the SKU's line.
void Header(Writer &W, const char *Label, const BCP_SKU_HOB_READER &R) {
  const BCP_SKU_HOB_IMAGE &H = R.Header;
  Piece Name, Length, Total;
  W.Text(Label).Text(" ").Value("HobName", Name.Guid(R.HobName));
  W.Text("  HOB length ").Value("HobLength", Length.Dec(R.HobLength));
  W.Text(", image ").Value("TotalSize", Total.Dec(H.TotalSize)).Text(" bytes").End();
  Piece Id, Sku, Guid, Board, Count;
  // Stops at the first zero or at the field's full size, so a name that fills the field needs no
  // terminator.
  for (uint32_t I = 0; I < BCP_SKU_NAME_SIZE && H.Name[I] != '\0'; ++I) {
    const auto C = static_cast<uint8_t>(H.Name[I]);
    if (C >= 0x20 && C < 0x7F) {
      Sku.Char(static_cast<char>(C));
    } else {
      // An unprintable byte is written as an escape, 0x1B as "\x1B", so that data from the HOB
      // cannot put control characters on the console.
      Sku.Add("\\x").Byte(C);
    }
  }
  W.Text("  SKU ").Value("SkuId", Id.Hex(H.SkuId, 8)).Text(" \"").Value("Name", Sku).Text("\"  ");
  W.Value("SkuGuid", Guid.Guid(H.SkuGuid), ValueKind::SkuGuid).Text("  ").Value("board", Board.Add(Owner(H.SkuId)));
  W.Text(", ").Value("entries", Count.Dec(H.EntryCount)).Text(" entries").End();
}

void Entry(Writer &W, const char *Label, const BCP_SKU_HOB_ENTRY_VIEW &E) {
  // The name is null for a GUID the kit does not know. The line then shows the GUID itself, while
  // Where receives the null.
  const char *Name = BcpBlockName(BcpBlockKindOf(&E.DataGuid));
  Piece Block, Offset, Size;
  if (Name != nullptr) {
    Block.Add(Name);
  } else {
    Block.Guid(E.DataGuid);
  }
  // Sets the place before anything is written, so an output that tracks it can tie the entry's
  // line and its block's fields to this label and index.
  W.Out.Where(Label, static_cast<int32_t>(E.Index), Name);
  W.Text("    ").Left("block", Block, 16).Text(" offset ").Right("DataOffset", Offset.Dec(E.DataOffset), 4);
  W.Text(", ").Right("Size", Size.Dec(E.Size), 3).Text(" bytes").End();
  BlockFields(W, E);
}

}  // namespace

// Returns null for any other status, which ReportEnd then prints as "EFI_STATUS" and the number.
const char *StatusName(BCP_STATUS Status) {
  switch (Status) {
    case BCP_SUCCESS:
      return "EFI_SUCCESS";
    case BCP_INVALID_PARAMETER:
      return "EFI_INVALID_PARAMETER";
    case BCP_NOT_FOUND:
      return "EFI_NOT_FOUND";
    case BCP_VOLUME_CORRUPTED:
      return "EFI_VOLUME_CORRUPTED";
    default:
      return nullptr;
  }
}

void ReportBegin(Output &Out, const void *HobList) {
  Writer W(Out);
  // Index -1 with null names means that the lines belong to no HOB and no entry.
  Out.Where(nullptr, -1, nullptr);
  if (HobList == nullptr) {
    W.Text(Prefix).Text("no HOB list in the system table's configuration table").End();
    return;
  }
  Piece At;
  W.Text(Prefix).Text("the SKU HOBs of the HOB list at ");
  // The pointer goes through uintptr_t because it cannot be cast straight to a narrower integer;
  // the low 32 bits are printed.
  W.Value("HOB list", At.Hex(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(HobList)), 8)).End();
}

void ReportEnd(Output &Out, BCP_STATUS Status) {
  Writer W(Out);
  Piece Name;
  const char *Known = StatusName(Status);
  Out.Where(nullptr, -1, nullptr);
  W.Text(Prefix).Value("status", Known != nullptr ? Name.Add(Known) : Name.Add("EFI_STATUS ").Hex(Status, 8)).End();
}

// Reports one HOB and gives its outcome: not found for a null Hob, corrupted when the reader
// refuses it, otherwise success after the header and the entries. Entries are read only once the
// open has succeeded.
BCP_STATUS ReportHob(Output &Out, const char *Label, const void *Hob, uint32_t Length) {
  Writer W(Out);
  Out.Where(Label, -1, nullptr);
  if (Hob == nullptr) {
    W.Text(Label).Text(" not found in the HOB list").End();
    return BCP_NOT_FOUND;
  }
  BCP_SKU_HOB_READER R;
  // Any failure to open becomes BCP_VOLUME_CORRUPTED for the caller; the details come from the
  // fault fields in R.
  if (BcpSkuHobOpen(&R, Hob, Length) != BCP_SUCCESS) {
    Piece Reason, Offset, Entry;
    W.Text(Label).Text(" refused: ").Value("reason", Reason.Add(BcpSkuHobReason(&R)));
    W.Text(" (at byte offset ").Value("offset", Offset.Dec(R.FaultOffset));
    // FaultEntry is printed only for faults that concern an entry.
    if (BcpSkuHobFaultNamesEntry(R.Fault)) {
      W.Text(", entry ").Value("entry", Entry.Dec(R.FaultEntry));
    }
    W.Text(")").End();
    return BCP_VOLUME_CORRUPTED;
  }
  Header(W, Label, R);
  for (uint32_t I = 0; I < BcpSkuHobEntryCount(&R); ++I) {
    BCP_SKU_HOB_ENTRY_VIEW E;
    if (BcpSkuHobGetEntry(&R, I, &E) == BCP_SUCCESS) {
      Entry(W, Label, E);
    }
  }
  return BCP_SUCCESS;
}

namespace {

// A HOB list as the firmware's DXE phase holds it: a copy of PEI's list whose hand-off HOB still
// gives the end of PEI's own copy (measured: the list at 0x1ebeb010, its EfiEndOfHobList at
// 0x1af9caa8), which the kit's walk, trusting that end, refuses. Such a list is walked by its HOBs'
// lengths to the end-of-list HOB instead, reading at most MaxLength bytes.
BCP_STATUS FindInCopiedList(const uint8_t *List, uint32_t MaxLength, const BCP_GUID *Name, BCP_HOB_FIND *Found) {
  // The size is tested first because MaxLength - BCP_HOB_HEADER_SIZE would wrap for a smaller
  // buffer. The second test then ensures that a whole header can be read at At.
  for (uint32_t At = 0; MaxLength >= BCP_HOB_HEADER_SIZE && At <= MaxLength - BCP_HOB_HEADER_SIZE;) {
    const uint32_t Type = BcpRead16(List + At), Length = BcpRead16(List + At + 2);
    // Tested before the length, so the end HOB stops the walk whatever its length field holds.
    // Found->Hob is left as the caller set it, which is why FindSkuHob clears Found first.
    if (Type == BCP_HOB_TYPE_END_OF_HOB_LIST) {
      Found->Offset = At;
      return BCP_NOT_FOUND;
    }
    // The minimum length guarantees progress, as a zero length would loop forever. The last test
    // keeps the HOB within the bytes given and At from passing MaxLength, so the addition below
    // cannot overflow.
    if (Length < BCP_HOB_HEADER_SIZE || Length % 8 != 0 || Length > MaxLength - At) {
      // The length field lies 2 bytes into the HOB, so a bad HOB at 0x40 is reported at offset
      // 0x42.
      return BcpHobListRefuse(Found, At + 2, "HOB length is below 8, not a multiple of 8 or beyond the bytes given");
    }
    BCP_GUID HobName;
    // The name is read only when the HOB is long enough to hold it; a shorter one is passed over.
    if (Type == BCP_HOB_TYPE_GUID_EXTENSION && Length >= BCP_GUID_HOB_HEADER_SIZE) {
      BcpReadGuid(List + At + BCP_HOB_HEADER_SIZE, &HobName);
      if (BcpGuidEqual(&HobName, Name)) {
        Found->Hob = List + At;
        Found->HobLength = Length;
        Found->Offset = At;
        return BCP_SUCCESS;
      }
    }
    At += Length;
  }
  // Also reached at once when MaxLength is too small for one header.
  return BcpHobListRefuse(Found, 0, "no end-of-list HOB within the bytes given");
}

BCP_STATUS FindSkuHob(const void *HobList, uint32_t MaxLength, const BCP_GUID *Name, BCP_HOB_FIND *Found) {
  // The kit's own walk comes first and its answer normally stands. Only a refusal located at the
  // hand-off HOB's end-of-list field leads to the second walk; a missing HOB or a fault elsewhere
  // is returned unchanged.
  const BCP_STATUS Status = BcpFindGuidHob(HobList, MaxLength, Name, Found);
  if (Status != BCP_INVALID_PARAMETER || Found->Offset != BCP_HANDOFF_END_OF_HOB_LIST_OFFSET) {
    return Status;
  }
  *Found = BCP_HOB_FIND{};
  return FindInCopiedList(static_cast<const uint8_t *>(HobList), MaxLength, Name, Found);
}

}  // namespace

// Reports both SKU HOBs and returns the worse outcome. A null list prints nothing here, because
// ReportBegin has already said so.
BCP_STATUS ReportHobList(Output &Out, const void *HobList, uint32_t MaxLength) {
  if (HobList == nullptr) {
    return BCP_NOT_FOUND;
  }
  const struct {
    const char *Label;
    const BCP_GUID *Name;
  } Hobs[] = {{"DefaultSkuHob", &BcpDefaultSkuHobGuid}, {"CurrentSkuHob", &BcpCurrentSkuHobGuid}};
  BCP_STATUS Worst = BCP_SUCCESS;
  // Each HOB is searched for from the start of the list, so trouble with the first does not keep
  // the second from being reported.
  for (const auto &H : Hobs) {
    BCP_HOB_FIND Found;
    // This value stands when the list itself is refused; otherwise ReportHob's result replaces it.
    BCP_STATUS Status = BCP_VOLUME_CORRUPTED;
    if (FindSkuHob(HobList, MaxLength, H.Name, &Found) == BCP_INVALID_PARAMETER) {
      Writer W(Out);
      Piece Reason, Offset;
      Out.Where(H.Label, -1, nullptr);
      W.Text(H.Label).Text(" not looked for: the HOB list is refused: ").Value("reason", Reason.Add(Found.Reason));
      W.Text(" (at byte offset ").Value("offset", Offset.Dec(Found.Offset)).Text(")").End();
    } else {
      Status = ReportHob(Out, H.Label, Found.Hob, Found.HobLength);
    }
    // Corrupted outranks not found, which outranks success. A missing default HOB with a good
    // current one gives not found; a missing default with a refused current one gives corrupted.
    if (Status == BCP_VOLUME_CORRUPTED || (Status == BCP_NOT_FOUND && Worst == BCP_SUCCESS)) {
      Worst = Status;
    }
  }
  return Worst;
}

}  // namespace sku_report

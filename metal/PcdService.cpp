/*
 * Keeps the PCD values in a table indexed by token number minus PcdFirstToken and serves them
 * through a PCD_PPI function table. The setters of all widths meet in Set, which logs the call,
 * asks PcdCheckSet for a verdict and stores the value only on success. PcdInit must run before the
 * interface is used, since it fills both the values and the function pointers.
 */
#include "metal/PcdService.h"

#include "platform/Memory.h"

namespace metal {
namespace {

constexpr uint32_t MaxSets = 512;

PcdValue Tokens[PcdTokenCount];
PcdSetRecord Sets[MaxSets];
// Goes on counting past MaxSets. Later sets still take effect but leave no record, and PcdSetCount
// caps the number it returns.
uint32_t SetsMade = 0;
PCD_PPI Interface;

// The set is recorded whatever its outcome; the shared rules decide the status.
EFI_STATUS Set(PcdDatumType Operation, uint32_t Token, uint32_t *Size, const void *Bytes, uint32_t Caller) {
  PcdSetRecord *Record = SetsMade < MaxSets ? &Sets[SetsMade] : nullptr;
  ++SetsMade;
  // Taken before PcdCheckSet, which gets the pointer itself, so the record keeps the size the
  // caller offered.
  const uint32_t Offered = Size != nullptr ? *Size : 0;
  if (Record != nullptr) {
    *Record = PcdSetRecord{Operation, Token, Offered, {}, EFI_SUCCESS, Caller};
    if (Size != nullptr && Bytes != nullptr) {
      // A 100-byte value is recorded with Size 100 but only its first 64 bytes.
      CopyMem(Record->Bytes, Bytes, Offered < PcdSetBytesKept ? Offered : PcdSetBytesKept);
    }
  }
  const EFI_STATUS Status = PcdCheckSet(Token, Operation, Size, Bytes != nullptr);
  if (Status == EFI_SUCCESS) {
    // The index and the copy have no checks of their own; they rely on PcdCheckSet's verdict.
    PcdValue &V = Tokens[Token - PcdFirstToken];
    // Cleared first so that a shorter value leaves no tail of the old one.
    ZeroMem(V.Bytes, sizeof V.Bytes);
    CopyMem(V.Bytes, Bytes, *Size);
    V.Size = *Size;
  }
  if (Record != nullptr) {
    Record->Status = Status;
  }
  return Status;
}

template <typename T>
EFI_STATUS SetValue(PcdDatumType Operation, UINTN Token, T Value, uint32_t Caller) {
  uint32_t Size = sizeof Value;
  return Set(Operation, Token, &Size, &Value, Caller);
}

// A macro, because the return address must be taken in the PPI entry itself; inside a helper it
// would point back into this service.
#define CALLER reinterpret_cast<uint32_t>(__builtin_return_address(0))

// Copies the smaller of the two sizes into a zeroed value: Get32 on a one-byte token holding 0x5A
// returns 0x0000005A, Get8 on a wider one its low byte. An unknown token reads as 0.
template <typename T>
T Get(UINTN Token) {
  T Value{};
  if (const PcdTokenInfo *Info = FindPcdToken(Token)) {
    const PcdValue &V = Tokens[Info->Number - PcdFirstToken];
    CopyMem(&Value, V.Bytes, sizeof Value < V.Size ? sizeof Value : V.Size);
  }
  return Value;
}

void EFIAPI SetSku(UINTN) {}
EFI_STATUS EFIAPI Unused() {
  return EFI_UNSUPPORTED;
}
uint8_t EFIAPI Get8(UINTN T) {
  return Get<uint8_t>(T);
}
uint16_t EFIAPI Get16(UINTN T) {
  return Get<uint16_t>(T);
}
uint32_t EFIAPI Get32(UINTN T) {
  return Get<uint32_t>(T);
}
uint64_t EFIAPI Get64(UINTN T) {
  return Get<uint64_t>(T);
}
BOOLEAN EFIAPI GetBool(UINTN T) {
  return Get<uint8_t>(T);
}
// Points into the live table, so a later set of the token changes the bytes under the holder.
void *EFIAPI GetPtr(UINTN T) {
  return FindPcdToken(T) != nullptr ? Tokens[T - PcdFirstToken].Bytes : nullptr;
}
UINTN EFIAPI GetSize(UINTN T) {
  return FindPcdToken(T) != nullptr ? Tokens[T - PcdFirstToken].Size : 0;
}
EFI_STATUS EFIAPI Set8(UINTN T, uint8_t V) {
  return SetValue(PcdDatumType::U8, T, V, CALLER);
}
EFI_STATUS EFIAPI Set16(UINTN T, uint16_t V) {
  return SetValue(PcdDatumType::U16, T, V, CALLER);
}
EFI_STATUS EFIAPI Set32(UINTN T, uint32_t V) {
  return SetValue(PcdDatumType::U32, T, V, CALLER);
}
EFI_STATUS EFIAPI Set64(UINTN T, uint64_t V) {
  return SetValue(PcdDatumType::U64, T, V, CALLER);
}
EFI_STATUS EFIAPI SetBool(UINTN T, BOOLEAN V) {
  return SetValue(PcdDatumType::Bool, T, V, CALLER);
}
EFI_STATUS EFIAPI SetPtr(UINTN T, UINTN *Size, void *Buffer) {
  return Set(PcdDatumType::Ptr, T, Size, Buffer, CALLER);
}

}  // namespace

void PcdInit() {
  for (uint32_t t = PcdFirstToken; t <= PcdLastToken; ++t) {
    // Dereferenced without a test, so the token declaration must have no gaps between the first
    // and last number.
    const PcdTokenInfo &Info = *FindPcdToken(t);
    PcdValue &V = Tokens[t - PcdFirstToken];
    // A Ptr token starts with size 1, the others at their full size; bytes after the first are
    // zero.
    V = PcdValue{Info.Type, Info.Type == PcdDatumType::Ptr ? 1u : Info.MaxSize, {}};
    V.Bytes[0] = Info.InitialValue;
  }
  // Treats the table as an array of pointers, which holds only while PCD_PPI has nothing but
  // function pointers. This pass must precede the assignments below; slots they don't name answer
  // EFI_UNSUPPORTED.
  auto *Slots = reinterpret_cast<void **>(&Interface);
  for (uint32_t i = 0; i < sizeof(Interface) / sizeof(void *); ++i) {
    Slots[i] = reinterpret_cast<void *>(&Unused);
  }
  Interface.SetSku = &SetSku;
  Interface.Get8 = &Get8;
  Interface.Get16 = &Get16;
  Interface.Get32 = &Get32;
  Interface.Get64 = &Get64;
  Interface.GetPtr = &GetPtr;
  Interface.GetBool = &GetBool;
  Interface.GetSize = &GetSize;
  Interface.Set8 = &Set8;
  Interface.Set16 = &Set16;
  Interface.Set32 = &Set32;
  Interface.Set64 = &Set64;
  Interface.SetPtr = &SetPtr;
  Interface.SetBool = &SetBool;
}

PCD_PPI *PcdInterface() {
  return &Interface;
}

// Token must lie between PcdFirstToken and PcdLastToken; there is no check.
const PcdValue &PcdToken(uint32_t Token) {
  return Tokens[Token - PcdFirstToken];
}

uint32_t PcdSetCount() {
  return SetsMade < MaxSets ? SetsMade : MaxSets;
}

const PcdSetRecord &PcdSet(uint32_t Index) {
  return Sets[Index];
}

}  // namespace metal

#include "pei/PcdService.h"

// Byte copies go through the compiler, as in the rest of the core.

namespace pei {
namespace {

PcdStore *ActiveStore = nullptr;

template <typename T>
EFI_STATUS SetValue(PcdDatumType Operation, UINTN Token, T Value, uintptr_t Caller) {
  // A local, so a size written back through the pointer goes no further for a numeric set.
  uint32_t Size = sizeof Value;
  return ActiveStore != nullptr ? ActiveStore->Set(Operation, Token, &Size, &Value, Caller) : EFI_NOT_FOUND;
}

// The set operations note where they were called from, so a report can name the hook.
#define CALLER reinterpret_cast<uintptr_t>(__builtin_return_address(0))

template <typename T>
T Get(UINTN Token) {
  T Value{};
  if (const PcdValue *V = ActiveStore != nullptr ? ActiveStore->Token(Token) : nullptr) {
    // Copies the smaller of the two sizes into a zeroed value: on a little-endian processor, Get32
    // on a one-byte token holding 5 gives 5, and Get8 on a four-byte token gives its lowest byte.
    __builtin_memcpy(&Value, V->Bytes, sizeof Value < V->Size ? sizeof Value : V->Size);
  }
  return Value;
}

void EFIAPI SetSku(UINTN) {}
// The operations no module uses: harmless when called all the same.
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
void *EFIAPI GetPtr(UINTN T) {
  // The pointer leads into the store itself, not to a copy, so a later set of the token shows
  // through it.
  const PcdValue *V = ActiveStore != nullptr ? ActiveStore->Token(T) : nullptr;
  return V != nullptr ? const_cast<uint8_t *>(V->Bytes) : nullptr;
}
UINTN EFIAPI GetSize(UINTN T) {
  const PcdValue *V = ActiveStore != nullptr ? ActiveStore->Token(T) : nullptr;
  return V != nullptr ? V->Size : 0;
}
EFI_STATUS EFIAPI Set8(UINTN T, uint8_t V) {
  // CALLER has to expand in the entry function: inside SetValue the return address could be one in
  // this file.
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
  return ActiveStore != nullptr ? ActiveStore->Set(PcdDatumType::Ptr, T, Size, Buffer, CALLER) : EFI_NOT_FOUND;
}

}  // namespace

void PcdStore::Init(const PcdHooks &NewHooks) {
  Hooks = NewHooks;
  for (uint32_t t = PcdFirstToken; t <= PcdLastToken; ++t) {
    const PcdTokenInfo &Info = *FindPcdToken(t);
    PcdValue &V = Values[t - PcdFirstToken];
    // A pointer token starts one byte long, a numeric one at its full width, where the zeroed
    // bytes after the first complete the initial value.
    V = PcdValue{Info.Type, Info.MaxSize, Info.Type == PcdDatumType::Ptr ? 1u : Info.MaxSize, {}};
    V.Bytes[0] = Info.InitialValue;
  }
  auto *Slots = reinterpret_cast<void **>(&Ppi);
  for (uint32_t i = 0; i < sizeof(Ppi) / sizeof(void *); ++i) {
    Slots[i] = reinterpret_cast<void *>(&Unused);
  }
  Ppi.SetSku = &SetSku;
  Ppi.Get8 = &Get8;
  Ppi.Get16 = &Get16;
  Ppi.Get32 = &Get32;
  Ppi.Get64 = &Get64;
  Ppi.GetPtr = &GetPtr;
  Ppi.GetBool = &GetBool;
  Ppi.GetSize = &GetSize;
  Ppi.Set8 = &Set8;
  Ppi.Set16 = &Set16;
  Ppi.Set32 = &Set32;
  Ppi.Set64 = &Set64;
  Ppi.SetPtr = &SetPtr;
  Ppi.SetBool = &SetBool;
  Previous = ActiveStore;
  ActiveStore = this;
}

void PcdStore::Deactivate() {
  if (ActiveStore == this) {
    ActiveStore = Previous;
  }
}

const PcdValue *PcdStore::Token(uint32_t Number) const {
  return FindPcdToken(Number) != nullptr ? &Values[Number - PcdFirstToken] : nullptr;
}

void PcdStore::LimitSize(uint32_t Number, uint32_t MaxSize) {
  if (FindPcdToken(Number) != nullptr) {
    // Set's copy relies on MaxSize staying within the Bytes array, hence the cap.
    Values[Number - PcdFirstToken].MaxSize = MaxSize < PcdValueCapacity ? MaxSize : PcdValueCapacity;
  }
}

EFI_STATUS PcdStore::Set(PcdDatumType Operation, uint32_t Number, uint32_t *Size, const void *Bytes, uintptr_t Caller) {
  // Read before PcdCheckSet, which can change *Size, so the stored size and the hook's report use
  // the caller's figure.
  const uint32_t Offered = Size != nullptr ? *Size : 0;
  const PcdValue *Current = Token(Number);
  const EFI_STATUS Status =
      PcdCheckSet(Number, Operation, Size, Bytes != nullptr, Current != nullptr ? Current->MaxSize : 0);
  if (Status == EFI_SUCCESS) {
    PcdValue &V = Values[Number - PcdFirstToken];
    // Clears the remains of a longer value: after 10 bytes, a set of 3 leaves bytes 3 to 9 zero.
    __builtin_memset(V.Bytes, 0, sizeof V.Bytes);
    if (Offered != 0) {
      __builtin_memcpy(V.Bytes, Bytes, Offered);
    }
    V.Size = Offered;
  }
  if (Hooks.SetMade != nullptr) {
    Hooks.SetMade(Hooks.Context,
                  PcdSetMade{Operation, Number, Offered, Size != nullptr ? Bytes : nullptr, Status, Caller});
  }
  return Status;
}

}  // namespace pei

// The PCD service both targets host: the token store (tokens 1 to 76 as the shared token
// declaration defines them), the PCD_PPI table over it, and a hook that hears of every set.
// Freestanding. The table's entries carry no context, so they act on the active store: the most
// recently initialised one that is still active.
#pragma once

#include <stdint.h>

#include "PcdPpi.h"
#include "PcdTokens.h"

namespace pei {

inline constexpr uint32_t PcdValueCapacity = PcdStringMaxSize;  // the largest token holds this much

struct PcdValue {
  PcdDatumType Type;
  uint32_t MaxSize;  // the database's maximum: the declared one unless lowered
  uint32_t Size;     // current size; for numeric tokens the datum size
  uint8_t Bytes[PcdValueCapacity];
};

// What a set looked like, as the host records it: Offered bytes at Bytes (null when none was
// passed), before the store wrote any maximum back.
struct PcdSetMade {
  PcdDatumType Operation;
  uint32_t Token;
  uint32_t Offered;
  const void *Bytes;
  EFI_STATUS Status;
  uintptr_t Caller;  // code address the set was called from
};

struct PcdHooks {
  void *Context = nullptr;
  void (*SetMade)(void *Context, const PcdSetMade &Set) = nullptr;
};

class PcdStore {
 public:
  // Gives every token its declared type, maximum and initial value, fills the PPI table and makes
  // this the active store. Deactivate restores the one active before.
  void Init(const PcdHooks &Hooks);
  void Deactivate();

  PCD_PPI *Interface() { return &Ppi; }
  // Null for a number outside the database.
  const PcdValue *Token(uint32_t Number) const;
  // Lowers (or raises, up to the capacity) a token's maximum, as another platform's database may.
  void LimitSize(uint32_t Number, uint32_t MaxSize);

  // The set operations' one rule: PcdCheckSet decides, a success stores the bytes, the hook hears
  // of every set whatever its outcome.
  EFI_STATUS Set(PcdDatumType Operation, uint32_t Number, uint32_t *Size, const void *Bytes, uintptr_t Caller);

 private:
  PcdValue Values[PcdTokenCount]{};
  PCD_PPI Ppi{};
  PcdHooks Hooks{};
  PcdStore *Previous = nullptr;
};

}  // namespace pei

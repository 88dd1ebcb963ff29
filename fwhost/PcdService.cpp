#include "fwhost/PcdService.h"

// Byte copies go through the compiler, as in the PEI core: memcpy comes from the C library on the
// host and from the memory routines each firmware-side host links.

namespace fwhost {
namespace {

constexpr uint32_t MaxSets = 512;

pei::PcdStore Store;
PcdSetRecord Sets[MaxSets];
uint32_t SetsMade = 0;

void Record(void *, const pei::PcdSetMade &Set) {
  if (SetsMade < MaxSets) {
    PcdSetRecord &R = Sets[SetsMade];
    R = PcdSetRecord{Set.Operation, Set.Token, Set.Offered, {}, Set.Status, static_cast<uint32_t>(Set.Caller)};
    if (Set.Bytes != nullptr) {
      __builtin_memcpy(R.Bytes, Set.Bytes, Set.Offered < PcdSetBytesKept ? Set.Offered : PcdSetBytesKept);
    }
  }
  ++SetsMade;
}

}  // namespace

void PcdInit() {
  Store.Init(pei::PcdHooks{nullptr, &Record});
}

PCD_PPI *PcdInterface() {
  return Store.Interface();
}

const PcdValue &PcdToken(uint32_t Token) {
  return *Store.Token(Token);
}

uint32_t PcdSetCount() {
  return SetsMade < MaxSets ? SetsMade : MaxSets;
}

const PcdSetRecord &PcdSet(uint32_t Index) {
  return Sets[Index];
}

}  // namespace fwhost

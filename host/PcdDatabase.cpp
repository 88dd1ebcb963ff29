/*
 * Keeps the host's PCD tokens in the core's store and logs the sets the store reports. Sets pass
 * straight through to the store, whose hook, registered at construction with this object as its
 * context, appends a copy to the trace. Reads copy a token's current bytes, and the numeric, text
 * and whole-table views build on that copy.
 */
#include "host/PcdDatabase.h"

#include <cstring>
#include <stdexcept>

namespace host {

const char *pcdTypeName(PcdType type) {
  switch (type) {
    case PcdType::U8:
      return "Set8";
    case PcdType::U16:
      return "Set16";
    case PcdType::U32:
      return "Set32";
    case PcdType::U64:
      return "Set64";
    case PcdType::Bool:
      return "SetBool";
    case PcdType::Ptr:
      return "SetPtr";
  }
  return "?";
}

uint32_t pcdTypeSize(PcdType type) {
  return PcdDatumSize(type);
}

PcdDatabase::PcdDatabase() {
  store_.Init(pei::PcdHooks{this, &PcdDatabase::record});
}

PcdDatabase::~PcdDatabase() {
  store_.Deactivate();
}

void PcdDatabase::record(void *context, const pei::PcdSetMade &set) {
  PcdSet entry{set.Operation, set.Token, set.Offered, {}, set.Status, set.Caller};
  if (set.Bytes != nullptr) {
    const auto *b = static_cast<const uint8_t *>(set.Bytes);
    entry.bytes.assign(b, b + set.Offered);
  }
  static_cast<PcdDatabase *>(context)->trace_.push_back(std::move(entry));
}

EFI_STATUS PcdDatabase::set(PcdType op, uint32_t number, uint32_t *size, const void *bytes, uintptr_t caller) {
  return store_.Set(op, number, size, bytes, caller);
}

PcdToken PcdDatabase::token(uint32_t number) const {
  const pei::PcdValue *v = store_.Token(number);
  if (v == nullptr) {
    throw std::out_of_range("no PCD token " + std::to_string(number));
  }
  return PcdToken{v->Type, v->MaxSize, std::vector<uint8_t>(v->Bytes, v->Bytes + v->Size)};
}

std::map<uint32_t, PcdToken> PcdDatabase::tokens() const {
  std::map<uint32_t, PcdToken> all;
  for (uint32_t t = PcdFirstToken; t <= PcdLastToken; ++t) {
    // A number in the range without a value makes token() throw, so the range must have no gaps.
    all.emplace(t, token(t));
  }
  return all;
}

void PcdDatabase::limitSize(uint32_t number, uint32_t maxSize) {
  if (!has(number)) {
    throw std::out_of_range("no PCD token " + std::to_string(number));
  }
  store_.LimitSize(number, maxSize);
}

uint64_t PcdDatabase::numeric(uint32_t number) const {
  uint64_t value = 0;
  const auto bytes = token(number).value;
  // The target starts at zero, so a shorter value is widened: bytes 34 12 give 0x1234 on a
  // little-endian host. Bytes past the eighth are dropped.
  std::memcpy(&value, bytes.data(), std::min(sizeof value, bytes.size()));
  return value;
}

std::string PcdDatabase::text(uint32_t number) const {
  const auto bytes = token(number).value;
  std::string s(bytes.begin(), bytes.end());
  // Without a NUL, find gives npos and the whole value is kept.
  return s.substr(0, s.find('\0'));
}

}  // namespace host

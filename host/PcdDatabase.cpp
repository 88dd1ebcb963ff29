#include "host/PcdDatabase.h"

#include <cstring>
#include <stdexcept>

namespace host {
namespace {

PcdDatabase *activeDatabase = nullptr;

// The token's type, maximum and initial value, from the shared token declaration.
PcdToken makeToken(uint32_t number) {
  const PcdTokenInfo &info = *FindPcdToken(number);
  if (info.Type == PcdType::Ptr) {
    return PcdToken{info.Type, info.MaxSize, std::vector<uint8_t>(1, 0)};
  }
  std::vector<uint8_t> value(info.MaxSize, 0);
  value[0] = info.InitialValue;
  return PcdToken{info.Type, info.MaxSize, value};
}

template <typename T>
EFI_STATUS setValue(PcdType op, UINTN token, T value, uintptr_t caller) {
  uint32_t size = sizeof value;
  return PcdDatabase::active().set(op, token, &size, &value, caller);
}

// The set operations note where they were called from, so a report can name the hook.
#define CALLER reinterpret_cast<uintptr_t>(__builtin_return_address(0))

void EFIAPI SetSku(UINTN) {}
// The operations no module uses: harmless when called all the same.
EFI_STATUS EFIAPI Unused() { return EFI_UNSUPPORTED; }
template <typename T>
T get(UINTN token) {
  T value{};
  PcdDatabase &db = PcdDatabase::active();
  if (db.has(token)) {
    const auto &bytes = db.token(token).value;
    std::memcpy(&value, bytes.data(), std::min(sizeof value, bytes.size()));
  }
  return value;
}
uint8_t EFIAPI Get8(UINTN t) {
  return get<uint8_t>(t);
}
uint16_t EFIAPI Get16(UINTN t) {
  return get<uint16_t>(t);
}
uint32_t EFIAPI Get32(UINTN t) {
  return get<uint32_t>(t);
}
uint64_t EFIAPI Get64(UINTN t) {
  return get<uint64_t>(t);
}
BOOLEAN EFIAPI GetBool(UINTN t) {
  return get<uint8_t>(t);
}
void *EFIAPI GetPtr(UINTN t) {
  PcdDatabase &db = PcdDatabase::active();
  return db.has(t) ? const_cast<uint8_t *>(db.token(t).value.data()) : nullptr;
}
UINTN EFIAPI GetSize(UINTN t) {
  PcdDatabase &db = PcdDatabase::active();
  return db.has(t) ? static_cast<UINTN>(db.token(t).value.size()) : 0;
}
EFI_STATUS EFIAPI Set8(UINTN t, uint8_t v) {
  return setValue(PcdType::U8, t, v, CALLER);
}
EFI_STATUS EFIAPI Set16(UINTN t, uint16_t v) {
  return setValue(PcdType::U16, t, v, CALLER);
}
EFI_STATUS EFIAPI Set32(UINTN t, uint32_t v) {
  return setValue(PcdType::U32, t, v, CALLER);
}
EFI_STATUS EFIAPI Set64(UINTN t, uint64_t v) {
  return setValue(PcdType::U64, t, v, CALLER);
}
EFI_STATUS EFIAPI SetBool(UINTN t, BOOLEAN v) {
  return setValue(PcdType::Bool, t, v, CALLER);
}
EFI_STATUS EFIAPI SetPtr(UINTN t, UINTN *size, void *buffer) {
  return PcdDatabase::active().set(PcdType::Ptr, t, size, buffer, CALLER);
}

}  // namespace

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

PcdDatabase::PcdDatabase() : previous_(activeDatabase) {
  for (uint32_t t = PcdFirstToken; t <= PcdLastToken; ++t) {
    tokens_.emplace(t, makeToken(t));
  }
  auto *slots = reinterpret_cast<void **>(&ppi_);
  for (size_t i = 0; i < sizeof(ppi_) / sizeof(void *); ++i) {
    slots[i] = reinterpret_cast<void *>(&Unused);
  }
  ppi_.SetSku = &SetSku;
  ppi_.Get8 = &Get8;
  ppi_.Get16 = &Get16;
  ppi_.Get32 = &Get32;
  ppi_.Get64 = &Get64;
  ppi_.GetPtr = &GetPtr;
  ppi_.GetBool = &GetBool;
  ppi_.GetSize = &GetSize;
  ppi_.Set8 = &Set8;
  ppi_.Set16 = &Set16;
  ppi_.Set32 = &Set32;
  ppi_.Set64 = &Set64;
  ppi_.SetPtr = &SetPtr;
  ppi_.SetBool = &SetBool;
  activeDatabase = this;
}

PcdDatabase::~PcdDatabase() {
  activeDatabase = previous_;
}

PcdDatabase &PcdDatabase::active() {
  if (activeDatabase == nullptr) {
    throw std::logic_error("PCD service called with no PCD database alive");
  }
  return *activeDatabase;
}

EFI_STATUS PcdDatabase::set(PcdType op, uint32_t number, uint32_t *size, const void *bytes, uintptr_t caller) {
  PcdSet entry{op, number, size != nullptr ? *size : 0, {}, EFI_SUCCESS, caller};
  if (size != nullptr && bytes != nullptr) {
    const auto *b = static_cast<const uint8_t *>(bytes);
    entry.bytes.assign(b, b + *size);
  }
  entry.status = PcdCheckSet(number, op, size, bytes != nullptr, has(number) ? tokens_.at(number).maxSize : 0);
  if (entry.status == EFI_SUCCESS) {
    tokens_.at(number).value = entry.bytes;
  }
  trace_.push_back(std::move(entry));
  return trace_.back().status;
}

uint64_t PcdDatabase::numeric(uint32_t number) const {
  uint64_t value = 0;
  const auto &bytes = tokens_.at(number).value;
  std::memcpy(&value, bytes.data(), std::min(sizeof value, bytes.size()));
  return value;
}

std::string PcdDatabase::text(uint32_t number) const {
  const auto &bytes = tokens_.at(number).value;
  std::string s(bytes.begin(), bytes.end());
  return s.substr(0, s.find('\0'));
}

}  // namespace host

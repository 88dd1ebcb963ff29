#include "host/PcdDatabase.h"

#include <cstring>
#include <stdexcept>

namespace host {
namespace {

PcdDatabase *activeDatabase = nullptr;

// Datum type and maximum size per token. Tokens the system does not name are 32-bit.
PcdToken makeToken(uint32_t number) {
  auto sized = [](PcdType type, uint32_t max = 0) {
    uint32_t size = type == PcdType::Ptr ? max : pcdTypeSize(type);
    return PcdToken{type, size, std::vector<uint8_t>(type == PcdType::Ptr ? 1 : size, 0)};
  };
  switch (number) {
    case 1:
    case 2:
    case 73:
      return sized(PcdType::Ptr, 32);
    case 46:
      return sized(PcdType::Ptr, 16);
    case 6:
    case 7:
    case 47:
      return sized(PcdType::U16);
    case 8:
    case 9:
    case 10:
      return sized(PcdType::U32);
    case 11:
      return sized(PcdType::Bool);
    case 48:
      return sized(PcdType::U8);
    case 74:
    case 75:
      return sized(PcdType::U64);
    case 76: {
      PcdToken t = sized(PcdType::Bool);
      t.value[0] = 1;  // the database's own value: TRUE
      return t;
    }
    default:
      if (number >= 12 && number <= 45) {
        return sized(PcdType::U16);
      }
      return sized(PcdType::U32);
  }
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
  switch (type) {
    case PcdType::U8:
    case PcdType::Bool:
      return 1;
    case PcdType::U16:
      return 2;
    case PcdType::U32:
      return 4;
    case PcdType::U64:
      return 8;
    case PcdType::Ptr:
      return 0;
  }
  return 0;
}

PcdDatabase::PcdDatabase() : previous_(activeDatabase) {
  for (uint32_t t = kFirstToken; t <= kLastToken; ++t) {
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
  auto it = tokens_.find(number);
  if (it == tokens_.end() || size == nullptr || (bytes == nullptr && *size != 0)) {
    entry.status = EFI_NOT_FOUND;
    if (it != tokens_.end()) {
      entry.status = EFI_INVALID_PARAMETER;
    }
  } else if (it->second.type != op) {
    entry.status = EFI_INVALID_PARAMETER;
  } else if (*size > it->second.maxSize) {
    entry.status = EFI_INVALID_PARAMETER;
    *size = it->second.maxSize;  // tell the caller what the token holds at most
  } else {
    it->second.value = entry.bytes;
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

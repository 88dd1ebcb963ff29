// The platform's PCD token database as the board layer sees it: tokens 1 to 76, each with its
// datum type, its maximum size and, where the board layer knows what a token holds, a name.
// One declaration, read by the host's PCD database, the bare-metal PCD service and the board data.
#pragma once

#include <stdint.h>

#include "Uefi.h"

enum class PcdDatumType : uint8_t { U8, U16, U32, U64, Bool, Ptr };
inline constexpr uint32_t PcdDatumTypeCount = 6;

// The word for each datum type in the reports, the bare-metal image's records among them.
constexpr const char *PcdDatumTypeWord(PcdDatumType Type) {
  constexpr const char *Words[PcdDatumTypeCount] = {"u8", "u16", "u32", "u64", "bool", "string"};
  return static_cast<uint32_t>(Type) < PcdDatumTypeCount ? Words[static_cast<uint32_t>(Type)] : "?";
}

struct PcdTokenInfo {
  uint32_t Number;
  PcdDatumType Type;
  uint8_t MaxSize;       // bytes: the datum size, or a string token's largest value
  uint8_t InitialValue;  // the database's own value before any set (numeric tokens)
  const char *Name;      // what the token holds, or null when it is known only by number
};

inline constexpr uint32_t PcdFirstToken = 1;
inline constexpr uint32_t PcdLastToken = 76;
inline constexpr uint32_t PcdTokenCount = PcdLastToken - PcdFirstToken + 1;
inline constexpr uint32_t PcdStringMaxSize = 32;

constexpr uint32_t PcdDatumSize(PcdDatumType Type) {
  switch (Type) {
    case PcdDatumType::U8:
    case PcdDatumType::Bool:
      return 1;
    case PcdDatumType::U16:
      return 2;
    case PcdDatumType::U32:
      return 4;
    case PcdDatumType::U64:
      return 8;
    case PcdDatumType::Ptr:
      return 0;
  }
  return 0;
}

namespace pcd_tokens_detail {

// Tokens the board layer does not set are 32-bit in this database.
constexpr PcdTokenInfo Describe(uint32_t Number) {
  auto Numeric = [Number](PcdDatumType Type, uint8_t Initial = 0) {
    return PcdTokenInfo{Number, Type, static_cast<uint8_t>(PcdDatumSize(Type)), Initial, nullptr};
  };
  auto String = [Number](uint8_t Max, const char *Name) {
    return PcdTokenInfo{Number, PcdDatumType::Ptr, Max, 0, Name};
  };
  switch (Number) {
    case 1:
      return String(PcdStringMaxSize, "BoardName");
    case 2:
      return String(PcdStringMaxSize, "ModelString");
    case 46:
      return String(16, "PlatformId");
    case 73:
      return String(PcdStringMaxSize, "SataDescription");
    case 6: {
      PcdTokenInfo Info = Numeric(PcdDatumType::U16);
      Info.Name = "BoardSku";  // the board's own SKU id (0 on the default SKU)
      return Info;
    }
    case 7:
    case 47:
      return Numeric(PcdDatumType::U16);
    case 8:
    case 9:
    case 10:
      return Numeric(PcdDatumType::U32);
    case 11:
      return Numeric(PcdDatumType::Bool);
    case 48:
      return Numeric(PcdDatumType::U8);
    case 74: {
      PcdTokenInfo Info = Numeric(PcdDatumType::U64);
      Info.Name = "OemId";
      return Info;
    }
    case 75: {
      PcdTokenInfo Info = Numeric(PcdDatumType::U64);
      Info.Name = "OemTableId";
      return Info;
    }
    case 76:
      return Numeric(PcdDatumType::Bool, 1);  // TRUE, so a board that leaves it alone shows
    default:
      return Numeric(Number >= 12 && Number <= 45 ? PcdDatumType::U16 : PcdDatumType::U32);
  }
}

struct Table {
  PcdTokenInfo Tokens[PcdTokenCount];
};

constexpr Table Build() {
  Table T{};
  for (uint32_t i = 0; i < PcdTokenCount; ++i) {
    T.Tokens[i] = Describe(PcdFirstToken + i);
  }
  return T;
}

inline constexpr Table Database = Build();

}  // namespace pcd_tokens_detail

// The token's entry, or null for a number outside the database.
constexpr const PcdTokenInfo *FindPcdToken(uint32_t Number) {
  if (Number < PcdFirstToken || Number > PcdLastToken) {
    return nullptr;
  }
  return &pcd_tokens_detail::Database.Tokens[Number - PcdFirstToken];
}

// How the database answers a set, on every target: an unknown token is EFI_NOT_FOUND; a missing size
// or buffer, or another datum type than the token's, EFI_INVALID_PARAMETER; a value over the
// maximum EFI_INVALID_PARAMETER with the maximum written back into *Size. EFI_SUCCESS: store it.
// MaxSize is the token's maximum as the database holds it (the declared one unless a test lowers it).
constexpr EFI_STATUS PcdCheckSet(uint32_t Number, PcdDatumType Operation, uint32_t *Size, bool HasBytes,
                                 uint32_t MaxSize) {
  const PcdTokenInfo *Info = FindPcdToken(Number);
  if (Info == nullptr) {
    return EFI_NOT_FOUND;
  }
  if (Size == nullptr || (!HasBytes && *Size != 0) || Info->Type != Operation) {
    return EFI_INVALID_PARAMETER;
  }
  if (*Size > MaxSize) {
    *Size = MaxSize;  // tell the caller what the token holds at most
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

constexpr EFI_STATUS PcdCheckSet(uint32_t Number, PcdDatumType Operation, uint32_t *Size, bool HasBytes) {
  const PcdTokenInfo *Info = FindPcdToken(Number);
  return PcdCheckSet(Number, Operation, Size, HasBytes, Info != nullptr ? Info->MaxSize : 0);
}

// The number of the token with this name, or 0 when no token has it.
constexpr uint32_t PcdTokenNamed(const char *Name) {
  for (const PcdTokenInfo &Info : pcd_tokens_detail::Database.Tokens) {
    if (Info.Name == nullptr) {
      continue;
    }
    uint32_t I = 0;
    while (Name[I] != 0 && Name[I] == Info.Name[I]) {
      ++I;
    }
    if (Name[I] == Info.Name[I]) {
      return Info.Number;
    }
  }
  return 0;
}

static_assert(FindPcdToken(1)->Type == PcdDatumType::Ptr && FindPcdToken(1)->MaxSize == 32);
static_assert(FindPcdToken(46)->MaxSize == 16);
static_assert(FindPcdToken(75)->Type == PcdDatumType::U64);
static_assert(FindPcdToken(76)->InitialValue == 1);
static_assert(PcdTokenNamed("ModelString") == 2 && PcdTokenNamed("BoardSku") == 6 && PcdTokenNamed("None") == 0);
static_assert(FindPcdToken(0) == nullptr && FindPcdToken(77) == nullptr);

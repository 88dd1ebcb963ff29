// The PCD set rules as a table of datum type x size x token, each with the answer every PCD service
// of ours must give: the status and, for a string set, the count left in the size afterwards (the
// maximum, when the value was too long). The answers are written out here from the token list the
// board layer relies on, not taken from the token declaration the services read.
#pragma once

#include <stdint.h>

#include "PcdTokens.h"

namespace pcd_rules {

struct Case {
  PcdDatumType Operation;
  uint32_t Token;
  uint32_t Size;  // bytes offered: the datum size of a numeric set, the count of a string set
  EFI_STATUS Status;
  uint32_t SizeAfter;  // string sets only: the count the service left
};

using T = PcdDatumType;
inline constexpr EFI_STATUS Ok = EFI_SUCCESS, Invalid = EFI_INVALID_PARAMETER, NotFound = EFI_NOT_FOUND;

inline constexpr Case Cases[] = {
    // Each datum type on a token of that type.
    {T::U8, 48, 1, Ok, 0},
    {T::U16, 6, 2, Ok, 0},
    {T::U16, 12, 2, Ok, 0},
    {T::U16, 45, 2, Ok, 0},
    {T::U32, 8, 4, Ok, 0},
    {T::U32, 49, 4, Ok, 0},
    {T::U64, 74, 8, Ok, 0},
    {T::U64, 75, 8, Ok, 0},
    {T::Bool, 11, 1, Ok, 0},
    {T::Bool, 76, 1, Ok, 0},
    // Another datum type than the token's, also where the value would fit.
    {T::U8, 6, 1, Invalid, 0},
    {T::U16, 8, 2, Invalid, 0},
    {T::U32, 74, 4, Invalid, 0},
    {T::U8, 11, 1, Invalid, 0},
    {T::Bool, 48, 1, Invalid, 0},
    {T::U64, 8, 8, Invalid, 0},
    {T::U16, 1, 2, Invalid, 0},
    {T::Ptr, 8, 4, Invalid, 4},
    // Strings: up to the token's maximum, and one byte over (the maximum comes back).
    {T::Ptr, 1, 1, Ok, 1},
    {T::Ptr, 1, 32, Ok, 32},
    {T::Ptr, 1, 33, Invalid, 32},
    {T::Ptr, 2, 32, Ok, 32},
    {T::Ptr, 2, 48, Invalid, 32},
    {T::Ptr, 46, 15, Ok, 15},
    {T::Ptr, 46, 16, Ok, 16},
    {T::Ptr, 46, 17, Invalid, 16},
    {T::Ptr, 73, 32, Ok, 32},
    {T::Ptr, 73, 33, Invalid, 32},
    // Tokens outside the database.
    {T::U32, 0, 4, NotFound, 0},
    {T::U32, 77, 4, NotFound, 0},
    {T::Ptr, 77, 4, NotFound, 4},
};
inline constexpr uint32_t CaseCount = sizeof Cases / sizeof Cases[0];

// The probe sets this 32-bit token to the count a string set left, right after that set.
inline constexpr uint32_t SizeReportToken = 50;
inline constexpr uint32_t LongestString = 48;

}  // namespace pcd_rules

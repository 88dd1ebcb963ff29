/* Finding a GUID-extension HOB in a HOB list, as a later phase receives the list: its first HOB is
 * the hand-off HOB, whose EfiEndOfHobList gives the address of the end-of-list HOB. The walk reads
 * nothing at or past that end, nor past the bytes the caller allows. */
#ifndef BCP_HOB_LIST_H
#define BCP_HOB_LIST_H

#include "Base.h"

#define BCP_HOB_TYPE_HANDOFF 0x0001u
#define BCP_HOB_TYPE_GUID_EXTENSION 0x0004u
#define BCP_HOB_TYPE_END_OF_HOB_LIST 0xFFFFu
#define BCP_HOB_HEADER_SIZE 8u       /* type (16 bits), length (16 bits), reserved (32 bits) */
#define BCP_GUID_HOB_HEADER_SIZE 24u /* the header and the name GUID; the data follows */
#define BCP_HANDOFF_HOB_SIZE 56u
#define BCP_HANDOFF_END_OF_HOB_LIST_OFFSET 48u /* EfiEndOfHobList, 64 bits */

/* The configuration-table entry of the system table that holds the HOB list's address. */
#define BCP_HOB_LIST_GUID_INIT                       \
  {                                                  \
    0x7739f24c, 0x93d7, 0x11d4, {                    \
      0x9a, 0x3a, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d \
    }                                                \
  }
static const BCP_GUID BcpHobListGuid = BCP_HOB_LIST_GUID_INIT;

typedef struct {
  const uint8_t *Hob; /* the GUID HOB found, or null */
  uint32_t HobLength; /* its length, header included */
  uint32_t Offset;    /* from the list's first byte: of the HOB found, or of the field the walk refused */
  const char *Reason; /* null, or what is wrong with the list (a static string) */
} BCP_HOB_FIND;

static inline BCP_STATUS BcpHobListRefuse(BCP_HOB_FIND *Found, uint32_t Offset, const char *Reason) {
  Found->Offset = Offset;
  Found->Reason = Reason;
  return BCP_INVALID_PARAMETER;
}

/* Finds the first GUID HOB named Name in the list at HobList, reading at most MaxLength bytes from
 * it (the list's capacity where it is known; 0xFFFFFFFF where the hand-off HOB is the only bound).
 * BCP_SUCCESS with Found->Hob, HobLength and Offset; BCP_NOT_FOUND when the list ends without one;
 * BCP_INVALID_PARAMETER for a null argument or a list that cannot be walked, with Found->Offset and
 * Found->Reason. A GUID HOB too short to hold a name is passed over. */
static inline BCP_STATUS BcpFindGuidHob(const void *HobList, uint32_t MaxLength, const BCP_GUID *Name,
                                        BCP_HOB_FIND *Found) {
  const uint8_t *List = BCP_CAST(const uint8_t *, HobList);
  uint64_t EndAddress;
  uint64_t Start;
  uint32_t End;
  uint32_t At;
  if (Found == BCP_NULL) {
    return BCP_INVALID_PARAMETER;
  }
  Found->Hob = BCP_NULL;
  Found->HobLength = 0;
  Found->Offset = 0;
  Found->Reason = BCP_NULL;
  if (List == BCP_NULL || Name == BCP_NULL) {
    return BcpHobListRefuse(Found, 0, "no HOB list or no name given");
  }
  if (MaxLength < BCP_HANDOFF_HOB_SIZE || BcpRead16(List) != BCP_HOB_TYPE_HANDOFF) {
    return BcpHobListRefuse(Found, 0, "the list does not begin with a hand-off HOB (type 1)");
  }
  if (BcpRead16(List + 2) < BCP_HANDOFF_HOB_SIZE || BcpRead16(List + 2) > MaxLength) {
    return BcpHobListRefuse(Found, 2, "hand-off HOB length is below 56 or beyond the bytes given");
  }
  EndAddress = BcpRead64(List + BCP_HANDOFF_END_OF_HOB_LIST_OFFSET);
  Start = BCP_POINTER_CAST(uintptr_t, List);
  if (EndAddress < Start || EndAddress - Start > MaxLength - BCP_HOB_HEADER_SIZE ||
      EndAddress > BCP_CAST(uint64_t, UINTPTR_MAX) - BCP_HOB_HEADER_SIZE) {
    return BcpHobListRefuse(Found, BCP_HANDOFF_END_OF_HOB_LIST_OFFSET,
                            "EfiEndOfHobList lies before the list or beyond the bytes given");
  }
  End = BCP_CAST(uint32_t, EndAddress - Start);
  for (At = 0; At < End;) {
    const uint32_t Type = BcpRead16(List + At);
    const uint32_t Length = BcpRead16(List + At + 2);
    if (Type == BCP_HOB_TYPE_END_OF_HOB_LIST) {
      break;
    }
    if (Length < BCP_HOB_HEADER_SIZE || Length % 8 != 0) {
      return BcpHobListRefuse(Found, At + 2, "HOB length is below 8 or not a multiple of 8");
    }
    if (Length > End - At) {
      return BcpHobListRefuse(Found, At + 2, "HOB runs past the end the hand-off HOB states");
    }
    if (Type == BCP_HOB_TYPE_GUID_EXTENSION && Length >= BCP_GUID_HOB_HEADER_SIZE) {
      BCP_GUID HobName;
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
  Found->Offset = At;
  return BCP_NOT_FOUND;
}

#endif /* BCP_HOB_LIST_H */

// The one walk of a HOB list, for the PEI core, its hosts and the modules that read the list: from
// the hand-off HOB to the end-of-list HOB whose address the hand-off HOB states. Freestanding. A
// list that cannot be walked safely ends the walk where it breaks, so a broken list can neither loop
// nor lead outside it: a first HOB that is no hand-off HOB or is shorter than one, an end before the
// list or beyond the bytes allowed, a HOB whose length is below its header, not a multiple of 8 or
// runs past the end.
#pragma once

#include "PiPei.h"

// The capacity to give for a list that only its hand-off HOB bounds (a foreign core's, or the list
// as a module finds it): its end may lie anywhere in the 4 GiB after its first byte.
inline constexpr uint32_t HobListUnbounded = UINT32_MAX;

// What a visitor of the walk answers for one HOB: whether the walk ends there, and with what.
template <typename Result>
struct HobVisit {
  bool Stop;
  Result Value;
};

// Calls Visit(Hob, Length) with every HOB of the list at List (at most Capacity bytes, the
// end-of-list HOB included), in list order, until it answers Stop; returns its Value then, or
// Result{} when the list ends (or breaks) first.
template <typename Result, typename Visitor>
Result WalkHobsIn(const void *List, uint32_t Capacity, Visitor Visit) {
  const auto *Start = static_cast<const uint8_t *>(List);
  const auto *Handoff = static_cast<const EFI_HOB_HANDOFF_INFO_TABLE *>(List);
  const uint64_t Base = reinterpret_cast<uintptr_t>(Start);
  const uint64_t LastEnd = Capacity == HobListUnbounded ? UINT32_MAX : Capacity - sizeof(EFI_HOB_GENERIC_HEADER);
  if (Handoff->Header.HobType != EFI_HOB_TYPE_HANDOFF || Handoff->Header.HobLength < sizeof(*Handoff) ||
      Handoff->EfiEndOfHobList < Base || Handoff->EfiEndOfHobList - Base > LastEnd) {
    return Result{};
  }
  const uint32_t End = static_cast<uint32_t>(Handoff->EfiEndOfHobList - Base);
  for (uint32_t At = 0; At < End;) {
    const auto *Header = reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(Start + At);
    const uint32_t Length = Header->HobLength;
    const uint32_t Type = Header->HobType;
    if (Length < sizeof(EFI_HOB_GENERIC_HEADER) || Type == EFI_HOB_TYPE_END_OF_HOB_LIST || Length % 8 != 0 ||
        Length > End - At) {
      return Result{};
    }
    if (const HobVisit<Result> Answer = Visit(Header, Length); Answer.Stop) {
      return Answer.Value;
    }
    At += Length;
  }
  return Result{};
}

// Whether the HOB (of Length bytes) is a GUID-extension HOB named Name, long enough to hold the name.
inline bool IsGuidHob(const EFI_HOB_GENERIC_HEADER *Hob, uint32_t Length, const EFI_GUID &Name) {
  return Length >= sizeof(EFI_HOB_GUID_TYPE) && Hob->HobType == EFI_HOB_TYPE_GUID_EXTENSION &&
         GuidEqual(reinterpret_cast<const EFI_HOB_GUID_TYPE *>(Hob)->Name, Name);
}

// The first GUID-extension HOB named Name; null when there is none, or when it is shorter than
// MinLength (too short to hold what its reader wants from it: such a HOB has nothing to give).
inline const EFI_HOB_GUID_TYPE *FindGuidHobIn(const void *List, uint32_t Capacity, const EFI_GUID &Name,
                                              uint32_t MinLength = 0) {
  using Found = const EFI_HOB_GUID_TYPE *;
  return WalkHobsIn<Found>(List, Capacity, [&](const EFI_HOB_GENERIC_HEADER *H, uint32_t Length) {
    return HobVisit<Found>{IsGuidHob(H, Length, Name), Length >= MinLength ? reinterpret_cast<Found>(H) : nullptr};
  });
}

// Calls Visit with every HOB of the list, in list order.
template <typename Visitor>
void ForEachHobIn(const void *List, uint32_t Capacity, Visitor Visit) {
  WalkHobsIn<bool>(List, Capacity, [&](const EFI_HOB_GENERIC_HEADER *H, uint32_t) {
    Visit(H);
    return HobVisit<bool>{false, false};
  });
}

// Calls Visit with every GUID-extension HOB named Name, in list order.
template <typename Visitor>
void ForEachGuidHobIn(const void *List, uint32_t Capacity, const EFI_GUID &Name, Visitor Visit) {
  WalkHobsIn<bool>(List, Capacity, [&](const EFI_HOB_GENERIC_HEADER *H, uint32_t Length) {
    if (IsGuidHob(H, Length, Name)) {
      Visit(reinterpret_cast<const EFI_HOB_GUID_TYPE *>(H));
    }
    return HobVisit<bool>{false, false};
  });
}

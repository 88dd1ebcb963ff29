// Every GUID the system names.
#pragma once

#include "GuidText.h"
#include "Uefi.h"

namespace guid_detail {
// Not constexpr: reaching it while building a GUID at compile time is a compile error.
void GuidTextIsMalformed();
}  // namespace guid_detail

// Builds a GUID from its registry form "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx".
consteval EFI_GUID MakeGuid(const char (&Text)[GuidTextLength + 1]) {
  EFI_GUID G{};
  if (!ParseGuidText(Text, &G)) {
    guid_detail::GuidTextIsMalformed();
  }
  return G;
}

// Store, selection and publication.
inline constexpr EFI_GUID SkuConfigStorePpiGuid = MakeGuid("c1176733-159f-42d5-bcb9-320660b17310");
// Its first group equals DefaultSkuId in SkuConfigStorePpi.h, so change the two together.
inline constexpr EFI_GUID DefaultSkuGuid = MakeGuid("a55aa55a-a55a-a55a-a5a5-a5a5a5a5a5a5");
inline constexpr EFI_GUID DefaultSkuHobGuid = MakeGuid("8abd8cb4-f7d3-4dd0-a0d1-2a8be782b221");
inline constexpr EFI_GUID CurrentSkuHobGuid = MakeGuid("e4b2025b-c7db-4e5d-a65e-2b257eb1058e");
inline constexpr EFI_GUID SkuSelectorPpiGuid = MakeGuid("a825d50a-f517-4c18-81e6-6a9606723879");
inline constexpr EFI_GUID PlatformInfoGuid = MakeGuid("1e2acc41-e26a-483d-afc7-a056c34e087b");

// PEI Foundation and PCD service.
inline constexpr EFI_GUID EndOfPeiPhasePpiGuid = MakeGuid("605ea650-c65c-42e1-ba80-91a52ab618c6");
inline constexpr EFI_GUID PcdPpiGuid = MakeGuid("06e81c58-4ad7-44bc-8390-f10265f72480");

// Data GUIDs of the configuration blocks.
inline constexpr EFI_GUID GpioInitBlockGuid = MakeGuid("e02c2982-0009-46f6-af19-df52bb9742bf");
inline constexpr EFI_GUID ClockGenBlockGuid = MakeGuid("cf3845b1-7eb0-44ef-9d67-a80ece6fed73");
inline constexpr EFI_GUID PcdHookBlockGuid = MakeGuid("d5081573-b3b6-4a1f-9fbc-c3deda04cd49");
inline constexpr EFI_GUID StrapTableBlockGuid = MakeGuid("f06383fe-54bd-4ae1-9c99-1dc83b6a7277");
inline constexpr EFI_GUID ChipsetHookBlockGuid = MakeGuid("1763f1d2-6a47-43f8-8279-3765a6929060");
inline constexpr EFI_GUID LinkConfigBlockGuid = MakeGuid("cf096741-c445-49f7-9992-63d2e92ac239");

static_assert(DefaultSkuGuid.Data1 == 0xA55AA55A && DefaultSkuGuid.Data4[7] == 0xA5);
// The group "bcb9" must put 0xBC first; reading it as a little-endian number would fail here.
static_assert(SkuConfigStorePpiGuid.Data4[0] == 0xBC && SkuConfigStorePpiGuid.Data4[7] == 0x10);

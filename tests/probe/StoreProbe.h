// What the store probe registers: the answer of each of the store's eleven operations, called on a
// SKU of the probe's own, as one block under that SKU.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "Uefi.h"

namespace store_probe {

inline constexpr uint32_t ProbeSku = 0x77;
inline constexpr uint32_t BoardSku = 0x30;  // the board the test boots, made current again at the end
inline constexpr EFI_GUID ProbeSkuGuid = {0x5ca1ab1e, 0x0077, 0x4f00, {0x8a, 0x11, 0x57, 0x0e, 0x00, 0x00, 0x00, 0x01}};
inline constexpr EFI_GUID ProbeDataGuid = {
    0x5ca1ab1e, 0x0077, 0x4f00, {0x8a, 0x11, 0x57, 0x0e, 0x00, 0x00, 0x00, 0x02}};
inline constexpr EFI_GUID AnswersGuid = {0x5ca1ab1e, 0x0077, 0x4f00, {0x8a, 0x11, 0x57, 0x0e, 0x00, 0x00, 0x00, 0x03}};
inline constexpr uint32_t AnswersSignature = Signature32('P', 'R', 'B', 'S');

// The calls, in the order the probe makes them.
enum Call : uint32_t {
  DefineSku,
  GetSkuInfo,
  AddData,
  AddDataBySkuGuid,
  GetSkuData,
  UpdateDataById,
  SetSkuData,
  SelectSku,
  GetData,
  GetNextData,
  GetNextDataPastLast,
  RemoveDataById,
  RemoveDataByIdAgain,
  SelectBoardAgain,
  CallCount
};

struct Answers {
  uint32_t Signature;
  uint32_t Version;
  EFI_STATUS Status[CallCount];
  EFI_GUID InfoGuid;       // GetSkuInfo's GUID
  char InfoName[16];       // GetSkuInfo's name
  uint32_t FirstEntryId;   // the entry AddData made
  uint32_t SecondEntryId;  // GetSkuData's cursor after the first match past the first entry
  uint32_t SkuDataSize;    // GetSkuData's size
  uint8_t SkuData[12];     // GetSkuData's block
  uint32_t DataSize;       // GetData's size (after UpdateDataById and SetSkuData)
  uint8_t Data[12];        // GetData's block
  uint32_t NextCursor;     // GetNextData's cursor
  uint32_t NextSize;
  uint8_t NextData[12];
};
static_assert(offsetof(Answers, Status) == 8 && offsetof(Answers, InfoGuid) == 8 + 4 * CallCount);
static_assert(sizeof(Answers) == 8 + 4 * CallCount + 16 + 16 + 3 * 4 + 12 + 4 + 12 + 8 + 12);

}  // namespace store_probe

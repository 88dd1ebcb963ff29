// A module for the tests only: at its dispatch it makes every set of the PCD rule table through the
// PCD service it finds, and after each string set reports the count the service left by setting
// a 32-bit token to it, so a report of the sets shows every answer.
#include "platform/Pcd.h"
#include "platform/PeiServices.h"
#include "tests/probe/PcdRuleCases.h"

namespace {

constexpr uint8_t Pattern[pcd_rules::LongestString] = {'P', 'R', 'O', 'B', 'E'};

void MakeSet(const PCD_PPI *Pcd, const pcd_rules::Case &C) {
  switch (C.Operation) {
    case PcdDatumType::U8:
      PcdSet8(Pcd, C.Token, 0x5A);
      return;
    case PcdDatumType::U16:
      PcdSet16(Pcd, C.Token, 0x5A5A);
      return;
    case PcdDatumType::U32:
      PcdSet32(Pcd, C.Token, 0x5A5A5A5A);
      return;
    case PcdDatumType::U64:
      PcdSet64(Pcd, C.Token, 0x5A5A5A5A5A5A5A5Aull);
      return;
    case PcdDatumType::Bool:
      PcdSetBool(Pcd, C.Token, 1);
      return;
    case PcdDatumType::Ptr: {
      UINTN Count = C.Size;
      PcdSetPtr(Pcd, C.Token, &Count, const_cast<uint8_t *>(Pattern));
      PcdSet32(Pcd, pcd_rules::SizeReportToken, Count);
      return;
    }
  }
}

EFI_STATUS EFIAPI SetEveryCase(EFI_PEI_FILE_HANDLE, EFI_PEI_SERVICES_REF) {
  const PCD_PPI *Pcd = nullptr;
  EFI_STATUS Status = LocatePcdPpi(&Pcd);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  for (const pcd_rules::Case &C : pcd_rules::Cases) {
    MakeSet(Pcd, C);
  }
  return EFI_SUCCESS;
}

}  // namespace

PEI_MODULE_ENTRY_POINT(SetEveryCase)

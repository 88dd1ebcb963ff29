// A module for the tests only: at its dispatch it calls each of the store's eleven operations on a
// SKU of its own, then registers what they answered as one block, so that the store's report on any
// target shows every answer. It leaves the board's SKU current, as it found it.
#include "tests/probe/StoreProbe.h"

#include "Guids.h"
#include "SkuConfigStorePpi.h"
#include "platform/Memory.h"
#include "platform/PeiServices.h"

namespace {

using namespace store_probe;

constexpr uint8_t First[8] = {'F', 'I', 'R', 'S', 'T', 0, 0, 1};
constexpr uint8_t Second[12] = {'S', 'E', 'C', 'O', 'N', 'D', 0, 0, 0, 0, 0, 2};
constexpr uint8_t Updated[8] = {'U', 'P', 'D', 'A', 'T', 'E', 'D', 3};
constexpr uint8_t Replaced[4] = {'S', 'E', 'T', 4};

EFI_STATUS EFIAPI CallEveryOperation(EFI_PEI_FILE_HANDLE, EFI_PEI_SERVICES_REF) {
  SkuConfigStorePpi *Store = nullptr;
  EFI_STATUS Status = PeiLocate(SkuConfigStorePpiGuid, &Store);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Answers A;  // on the stack: the module's image is read-only
  ZeroMem(&A, sizeof A);
  A.Signature = AnswersSignature;
  A.Version = 1;
  A.Status[DefineSku] = Store->DefineSku(Store, ProbeSku, &ProbeSkuGuid, "PROBE");
  A.Status[GetSkuInfo] = Store->GetSkuInfo(Store, ProbeSku, &A.InfoGuid, A.InfoName);
  A.Status[AddData] = Store->AddData(Store, ProbeSku, &ProbeDataGuid, First, sizeof First);
  A.Status[AddDataBySkuGuid] = Store->AddDataBySkuGuid(Store, &ProbeSkuGuid, &ProbeDataGuid, Second, sizeof Second);
  uint32_t Cursor = 0;
  uint8_t Buffer[16] = {};
  Store->GetSkuData(Store, &ProbeSkuGuid, &ProbeDataGuid, &Cursor, Buffer, &A.SkuDataSize);
  A.FirstEntryId = Cursor;
  A.Status[GetSkuData] = Store->GetSkuData(Store, &ProbeSkuGuid, &ProbeDataGuid, &Cursor, Buffer, &A.SkuDataSize);
  A.SecondEntryId = Cursor;
  CopyMem(A.SkuData, Buffer, sizeof A.SkuData);
  A.Status[UpdateDataById] = Store->UpdateDataById(Store, A.FirstEntryId, Updated, sizeof Updated);
  A.Status[SetSkuData] =
      Store->SetSkuData(Store, &ProbeSkuGuid, &ProbeDataGuid, A.SecondEntryId, Replaced, sizeof Replaced);
  A.Status[SelectSku] = Store->SelectSku(Store, ProbeSku, &ProbeSkuGuid, nullptr);
  A.DataSize = sizeof A.Data;
  A.Status[GetData] = Store->GetData(Store, &ProbeDataGuid, A.Data, &A.DataSize);
  A.NextCursor = A.FirstEntryId;
  A.Status[GetNextData] = Store->GetNextData(Store, &ProbeDataGuid, &A.NextCursor, A.NextData, &A.NextSize);
  uint32_t PastLast = A.NextCursor, Size = 0;
  A.Status[GetNextDataPastLast] = Store->GetNextData(Store, &ProbeDataGuid, &PastLast, Buffer, &Size);
  A.Status[RemoveDataById] = Store->RemoveDataById(Store, A.FirstEntryId);
  A.Status[RemoveDataByIdAgain] = Store->RemoveDataById(Store, A.FirstEntryId);
  A.Status[SelectBoardAgain] = Store->SelectSku(Store, BoardSku, nullptr, nullptr);
  return Store->AddData(Store, ProbeSku, &AnswersGuid, &A, sizeof A);
}

}  // namespace

PEI_MODULE_ENTRY_POINT(CallEveryOperation)

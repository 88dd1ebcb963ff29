#include "metal/VolumeDispatch.h"

#include "SkuConfigStorePpi.h"
#include "StoreRecordReader.h"
#include "fwhost/Line.h"
#include "fwhost/TracedCpu.h"
#include "metal/Machine.h"
#include "metal/PeiCore.h"
#include "pei/Dispatcher.h"

// The volume file of the build, as EmbeddedVolume.S includes it.
extern "C" const uint8_t EmbeddedVolumeStart[];
extern "C" const uint8_t EmbeddedVolumeEnd[];

namespace metal {
using fwhost::ErrorAt;
using fwhost::ErrorLine;
using fwhost::Line;
using fwhost::Options;
using fwhost::TextEqual;
using fwhost::TracedCpu;
using fwhost::TraceFlush;
using fwhost::TracePhase;

namespace {

pei::Dispatcher Volume;
const Options *Scenario = nullptr;
uint32_t NextPage = ImageAreaBase;
uint32_t RegisteredCount = 0;
bool HeapMoved = false;

uint32_t PageDown(uint32_t Address) {
  return Address & ~(pei::ImagePageSize - 1);
}

uint32_t PageUp(uint32_t Address) {
  return PageDown(Address + pei::ImagePageSize - 1);
}

uint32_t CountSkuHobs(const EFI_GUID &Name) {
  uint32_t Count = 0;
  ForEachGuidHob(Name, [&](const EFI_HOB_GUID_TYPE *) { ++Count; });
  return Count;
}

// What the module just dispatched left in the store and the HOB list.
void ReportRegistered(const char *Name) {
  ++RegisteredCount;
  uint32_t Skus = 0, NextEntryId = 0;
  void *Ppi = nullptr;
  StoreRecordReader Records;
  const pei::PoolHeap &Heap = TheCore().Heap();
  if (LocatePpi(&SkuConfigStorePpiGuid, 0, nullptr, &Ppi) == EFI_SUCCESS &&
      Records.OpenHeader(StoreMemory::InPlace(Heap.Base, Heap.Capacity), static_cast<SkuConfigStorePpi *>(Ppi)) ==
          EFI_SUCCESS) {
    Skus = Records.SkuCount();
    NextEntryId = Records.NextEntryId();
  }
  Line("registered")
      .Word(Name)
      .Hex(Skus)
      .Hex(NextEntryId)
      .Hex(CountSkuHobs(DefaultSkuHobGuid))
      .Hex(CountSkuHobs(CurrentSkuHobGuid));
}

uint8_t *AllocateImage(void *, const pei::DispatchRecord &, uint32_t Size, uint32_t) {
  const uint32_t Page = NextPage;
  if (Size > ImageAreaEnd - Page) {
    return nullptr;
  }
  NextPage = PageUp(Page + Size);
  return reinterpret_cast<uint8_t *>(Page);
}

const HOST_CPU *CpuTable(void *) {
  return Scenario->Traced ? TracedCpu() : nullptr;
}

bool Protect(void *, const pei::DispatchRecord &R) {
  const uint32_t First = PageDown(R.Image.Start);
  MakeReadOnly(First, PageUp(R.Image.End) - First);
  return true;
}

bool CallEntry(void *, pei::DispatchRecord &R, EFI_PEIM_ENTRY_POINT Entry, EFI_PEI_SERVICES_REF Services) {
  TracePhase(R.Name);
  Line("running").Word(R.Name);  // a report that ends before its registered line names who never returned
  R.Status = Entry(R.Handle, Services);
  TraceFlush();
  return true;
}

bool AfterModule(void *, const pei::DispatchRecord &R) {
  if (R.State == pei::DispatchState::Refused) {
    ErrorAt(R.Error.Reason, R.Name, R.Error.Offset);
    return true;
  }
  ReportRegistered(R.Name);
  const Options &O = *Scenario;
  if (O.MigrateDistance != 0 && !HeapMoved && TextEqual(R.Name, O.MigrateAfter)) {
    HeapMoved = true;
    const char *Refused = Migrate(O.MigrateDistance);
    Line("migration").Word(R.Name).Signed(O.MigrateDistance).Word(Refused != nullptr ? Refused : "ok");
    if (Refused != nullptr) {
      ErrorLine(Refused, "memory migration refused");
    }
  }
  if (O.PlatformInfoAfter && TextEqual(R.Name, "SkuSelector")) {
    ProducePlatformInfo(O.BoardType);
  }
  return true;
}

}  // namespace

const uint8_t *EmbeddedVolume() {
  return EmbeddedVolumeStart;
}

uint32_t EmbeddedVolumeSize() {
  return static_cast<uint32_t>(EmbeddedVolumeEnd - EmbeddedVolumeStart);
}

bool DispatchVolume(const uint8_t *Bytes, uint32_t Size, const Options &O) {
  if (!Volume.Open(Bytes, Size)) {
    if (Volume.TooManyFiles()) {
      ErrorLine("the firmware volume holds more PEIMs than the dispatcher takes", nullptr);
    } else {
      ErrorAt(FvFaultText(Volume.Reader().Fault()), "the firmware volume was refused", Volume.Reader().FaultOffset());
    }
    return false;
  }
  Scenario = &O;
  pei::DispatchHost Host;
  Host.AllocateImage = &AllocateImage;
  Host.CpuTable = &CpuTable;
  Host.Protect = &Protect;
  Host.CallEntry = &CallEntry;
  Host.AfterModule = &AfterModule;
  Volume.Run(TheCore(), Host);
  return true;
}

bool Migrated() {
  return HeapMoved;
}

uint32_t Registrations() {
  return RegisteredCount;
}

uint32_t ModuleCount() {
  return Volume.Count();
}

uint32_t ReportModules() {
  uint32_t Failed = 0;
  for (uint32_t i = 0; i < Volume.Count(); ++i) {
    const pei::DispatchRecord &R = Volume.Record(i);
    const bool Ran = R.State == pei::DispatchState::Ran;
    const bool Loaded = R.Image.Start != 0;
    Line L("module");
    L.Word(R.Name).Hex(Loaded ? R.Image.ImageBase : 0).Hex(Loaded ? R.Image.End : 0).Hex(Ran ? 1 : 0);
    if (Ran) {
      L.Hex(R.Status);
    } else {
      L.Word("-");
    }
    L.Hex(R.State == pei::DispatchState::Pending ? 0 : 1).Bytes(R.Depex, R.DepexSize);
    Failed += !Ran || EFI_ERROR(R.Status) ? 1 : 0;
  }
  for (uint32_t i = 0; i < Volume.Count(); ++i) {
    const pei::DispatchRecord &R = Volume.Record(i);
    if (R.State == pei::DispatchState::Ran && EFI_ERROR(R.Status)) {
      ErrorLine("entry point failed", R.Name);
    }
  }
  return Failed;
}

const char *ModuleNameAt(uint32_t Address) {
  const pei::DispatchRecord *R = Volume.RecordAt(Address);
  return R != nullptr ? R->Name : nullptr;
}

}  // namespace metal

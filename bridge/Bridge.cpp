// The bridge PEIM: runs the board layer under the QEMU UEFI firmware's own PEI core. At its entry
// (before the board layer's modules) it reads the scenario from fw_cfg, puts the project's PCD
// service in front of the firmware's and produces the platform information; at End-of-PEI, after
// the store has published its HOBs, it gives the firmware its PCD service back, runs the consumer,
// reports everything on the serial console in the bare-metal report's format and ends the run, or,
// told to go on, gives back what it changed for the consumer and lets the firmware's DXE phase run.
#include "Guids.h"
#include "StoreRecordReader.h"
#include "bridge/FwCfg.h"
#include "bridge/Images.h"
#include "bridge/PcdFront.h"
#include "bridge/Scenario.h"
#include "fwhost/Consumer.h"
#include "fwhost/Line.h"
#include "fwhost/Options.h"
#include "fwhost/PcdService.h"
#include "fwhost/PlatformInfo.h"
#include "fwhost/Ports.h"
#include "fwhost/ReportFormat.h"
#include "fwhost/ReportWriters.h"
#include "fwhost/Summary.h"
#include "pei/PeiCore.h"
#include "platform/Instructions.h"
#include "platform/Memory.h"
#include "platform/PeiServices.h"

namespace bridge {
namespace {

using fwhost::ErrorLine;
using fwhost::Line;
using fwhost::Summary;

constexpr const char *ScenarioItem = "opt/pei/scenario";
constexpr uint32_t MaxScenario = 256;

fwhost::Options S;  // the bridge's words only (fwhost/CommandWords.h): the rest keep their defaults
ExtraModule Extra;
char ScenarioText[MaxScenario];

EFI_STATUS ReInstallPpi(const EFI_PEI_PPI_DESCRIPTOR *Old, const EFI_PEI_PPI_DESCRIPTOR *New) {
  EFI_PEI_SERVICES_REF Services = GetPeiServicesRef();
  return (*Services)->ReInstallPpi(Services, Old, New);
}

// The PCD service the firmware had, and ours in front of it.
EFI_PEI_PPI_DESCRIPTOR *FirmwarePcdDescriptor = nullptr;
PCD_PPI *FirmwarePcd = nullptr;
EFI_PEI_PPI_DESCRIPTOR FrontDescriptor;
constexpr uint32_t FirmwareHostBridgeIdToken = 19;  // the firmware's own token, set by its platform PEIM

void PutPcdInFront() {
  void *Firmware = nullptr;
  fwhost::PcdInit();
  const bool Found = PeiLocatePpi(&PcdPpiGuid, 0, &FirmwarePcdDescriptor, &Firmware) == EFI_SUCCESS;
  FirmwarePcd = Found ? static_cast<PCD_PPI *>(Firmware) : nullptr;
  PCD_PPI *Front = PcdFrontInit(fwhost::PcdInterface(), FirmwarePcd, &InBoardLayer);
  FrontDescriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &PcdPpiGuid, Front};
  const EFI_STATUS Status =
      Found ? ReInstallPpi(FirmwarePcdDescriptor, &FrontDescriptor) : PeiInstallPpi(&FrontDescriptor);
  if (EFI_ERROR(Status)) {
    ErrorLine("the board layer's PCD service could not be installed", nullptr);
  }
}

// The firmware's own PEIMs go on with their service once the board layer is done.
void RestoreFirmwarePcd() {
  if (FirmwarePcdDescriptor == nullptr) {
    return;
  }
  EFI_PEI_PPI_DESCRIPTOR *Current = nullptr;
  void *Ppi = nullptr;
  if (PeiLocatePpi(&PcdPpiGuid, 0, &Current, &Ppi) == EFI_SUCCESS && Current != &FrontDescriptor) {
    return;  // the firmware has already put its own back
  }
  if (EFI_ERROR(ReInstallPpi(&FrontDescriptor, FirmwarePcdDescriptor))) {
    ErrorLine("the firmware's PCD service could not be restored", nullptr);
  }
}

pei::PlatformInfoProducer PlatformInfo;

// What the bridge changes for the consumer, as the firmware had it: the configuration window
// (registers 0x60/0x64 of 0/0/0), the root-complex base (0xF0 of 0/31/0) and the interrupt flag.
struct MachineSettings {
  uint32_t Window = 0, WindowHigh = 0, RootComplex = 0;
  bool InterruptsOn = false;
};
MachineSettings FirmwareSettings;

// The hooks address the configuration window at 0x80000000 and the root-complex block through
// register 0xF0 of 0/31/0: both are set as the bare-metal image meets them, now that the
// firmware's own PEIMs are done with the machine. The window moves last, so that 0xCF8 holds what
// the image's set-up leaves there (LateHook saves and restores it).
void PrepareMachine() {
  FirmwareSettings.Window = fwhost::PciConfigRead(HostBridgeFunction, PciWindowBaseRegister, 4);
  FirmwareSettings.WindowHigh = fwhost::PciConfigRead(HostBridgeFunction, PciWindowBaseHighRegister, 4);
  FirmwareSettings.RootComplex = fwhost::PciConfigRead(LpcFunction, RootComplexBaseRegister, 4);
  FirmwareSettings.InterruptsOn = (instructions::ReadEflags() & EFLAGS_IF) != 0;
  if ((FirmwareSettings.RootComplex & RootComplexEnable) == 0) {
    fwhost::PciConfigWrite(LpcFunction, RootComplexBaseRegister, 4, RootComplexDefault);
  }
  fwhost::MovePciWindow();
}

// The firmware's DXE phase expects the machine as its PEI phase left it: the window goes back
// (off while its base changes), the root-complex register too, and the interrupt flag.
void GiveBackMachine() {
  fwhost::PciConfigWrite(HostBridgeFunction, PciWindowBaseRegister, 4, 0);
  fwhost::PciConfigWrite(HostBridgeFunction, PciWindowBaseHighRegister, 4, FirmwareSettings.WindowHigh);
  fwhost::PciConfigWrite(HostBridgeFunction, PciWindowBaseRegister, 4, FirmwareSettings.Window);
  fwhost::PciConfigWrite(LpcFunction, RootComplexBaseRegister, 4, FirmwareSettings.RootComplex);
  Line("handback")
      .Hex(FirmwareSettings.Window)
      .Hex(fwhost::PciConfigRead(HostBridgeFunction, PciWindowBaseRegister, 4))
      .Hex(FirmwareSettings.RootComplex)
      .Hex(fwhost::PciConfigRead(LpcFunction, RootComplexBaseRegister, 4));
  if (FirmwareSettings.InterruptsOn) {
    instructions::EnableInterrupts();
  }
}

// A test's sabotage: one byte of the published CurrentSkuHob changed after the report showed it,
// so that only a reader after End-of-PEI can see the change.
void AlterCurrentHob(int64_t Offset) {
  void *List = nullptr;
  if (Offset < 0 || PeiGetHobList(&List) != EFI_SUCCESS) {
    return;
  }
  bool Done = false;
  pei::ForEachGuidHobIn(List, HobListUnbounded, CurrentSkuHobGuid, [&](const EFI_HOB_GUID_TYPE *Hob) {
    if (!Done && Offset < Hob->Header.HobLength) {
      const_cast<uint8_t *>(reinterpret_cast<const uint8_t *>(Hob))[Offset] ^= 0x01;
    }
    Done = true;
  });
}

uint32_t CountHobs(const EFI_GUID &Name) {
  void *List = nullptr;
  uint32_t Count = 0;
  if (PeiGetHobList(&List) == EFI_SUCCESS) {
    pei::ForEachGuidHobIn(List, HobListUnbounded, Name, [&](const EFI_HOB_GUID_TYPE *) { ++Count; });
  }
  return Count;
}

// The memory the firmware's core gives the PEI phase, as its hand-off HOB states it: its pool, and
// the store's records with it, lies there.
StoreMemory PeiMemory() {
  void *List = nullptr;
  if (PeiGetHobList(&List) != EFI_SUCCESS) {
    return {};
  }
  const auto *Handoff = static_cast<const EFI_HOB_HANDOFF_INFO_TABLE *>(List);
  const uint64_t Bottom = Handoff->EfiMemoryBottom, Top = Handoff->EfiMemoryTop;
  if (Handoff->Header.HobType != EFI_HOB_TYPE_HANDOFF || Top <= Bottom || Top > 0xFFFFFFFFull) {
    return {};
  }
  return StoreMemory::InPlace(static_cast<uintptr_t>(Bottom), static_cast<uint32_t>(Top - Bottom));
}

// Whether a block in the store holds an address inside the image: what a provider's entry point
// leaves (its hook, its table, its operations).
bool StorePointsInto(SkuConfigStorePpi *Store, const BoardImage &I) {
  StoreRecordReader Records;
  bool Found = false;
  if (Records.Open(PeiMemory(), Store) != EFI_SUCCESS) {
    return false;
  }
  Records.ForEachSku([&](const StoreSkuView &Sku) {
    Records.ForEachEntry(Sku, [&](const StoreEntryView &Entry) {
      for (uint32_t At = 0; !Found && At + 4 <= Entry.Size; At += 4) {
        uint32_t Word = 0;
        CopyMem(&Word, Entry.Data + At, sizeof Word);
        Found = Word >= I.Base && Word < I.End;
      }
    });
  });
  return Found;
}

bool IsInstalled(const EFI_GUID &Guid) {
  void *Ppi = nullptr;
  return PeiLocatePpi(&Guid, 0, nullptr, &Ppi) == EFI_SUCCESS;
}

// The firmware's core keeps a dispatch and an entry point's status to itself, so a module counts as
// dispatched ("-" for its status) on what its dispatch left: after memory, the copy the core makes
// only of a module it loads; in place, the store's and the selector's PPIs, and for a provider a
// block in the store that points into its image.
bool Dispatched(const BoardImage &I, SkuConfigStorePpi *Store) {
  if (I.Base == 0 || !I.InPlace) {
    return I.Base != 0;
  }
  if (fwhost::TextEqual(I.Name, "SkuConfigStore")) {
    return IsInstalled(SkuConfigStorePpiGuid);
  }
  if (fwhost::TextEqual(I.Name, "SkuSelector")) {
    return IsInstalled(SkuSelectorPpiGuid);
  }
  return Store != nullptr && StorePointsInto(Store, I);
}

uint32_t ReportModules(SkuConfigStorePpi *Store) {
  ImagesRefresh();
  bool Ran[MaxImages] = {};
  uint32_t Failed = 0;
  for (uint32_t i = 0; i < ImageCount(); ++i) {
    const BoardImage &I = Image(i);
    Ran[i] = Dispatched(I, Store);
    // The firmware's core tells no statuses: a module that left its evidence ran and succeeded, and
    // one that did not is reported with its DEPEX, as one whose DEPEX never held.
    Line("module")
        .Word(I.Name)
        .Hex(I.Base)
        .Hex(I.End)
        .Hex(Ran[i] ? 1 : 0)
        .Word(Ran[i] ? "0" : "-")
        .Hex(Ran[i] ? 1 : 0)
        .Bytes(I.Depex, I.DepexSize);
    Failed += Ran[i] ? 0 : 1;
  }
  return Failed;
}

// Reports the boot; true when it succeeded.
bool Report() {
  RestoreFirmwarePcd();
  const PcdFrontCounts Calls = PcdFrontCalls();
  Line("pcdfront")
      .Hex(Calls.ToOurs)
      .Hex(Calls.ToFirmware)
      .Hex(FirmwarePcd != nullptr ? FirmwarePcd->Get16(FirmwareHostBridgeIdToken) : 0);
  PrepareMachine();
  SkuConfigStorePpi *Store = nullptr;
  if (PeiLocate(SkuConfigStorePpiGuid, &Store) == EFI_SUCCESS) {
    fwhost::RunConsumer(Store, S.Consumer);
  }
  // The store's callback ran before this one; its status is not ours to see, so the published
  // default SKU's HOB stands for it.
  const bool Published = CountHobs(DefaultSkuHobGuid) != 0;
  if (Published) {
    Line("endofpei").Hex(EFI_SUCCESS);
  } else {
    Line("endofpei").Word("-");
  }
  instructions::DisableInterrupts();
  uint32_t Hobs = 0, Valid = 0;
  void *List = nullptr;
  if (PeiGetHobList(&List) == EFI_SUCCESS) {
    fwhost::ReportHobs(List, HobListUnbounded, &ErrorLine, &Hobs, &Valid);
  }
  const uint32_t Skus = Store != nullptr ? fwhost::ReportStore(Store, PeiMemory()) : 0;
  fwhost::ReportPcd();
  if (!Published) {
    ErrorLine(Store != nullptr ? metal_report::NoSkuHob : metal_report::EndOfPeiNeverRan, nullptr);
  }
  const uint32_t Failed = ReportModules(Store);
  if (S.GoOn) {
    GiveBackMachine();
  }
  AlterCurrentHob(S.AlterHob);
  const bool Ok = fwhost::ErrorLines() == 0 && Failed == 0;
  // The bridge does not run between two entry points: it writes no registered record.
  Summary(Ok)
      .Count(Summary::Field("modules"), ImageCount())
      .Count(Summary::Field("failedModules"), Failed)
      .Count(Summary::Field("skus"), Skus)
      .Count(Summary::Field("hobs"), Hobs)
      .Count(Summary::Field("validHobs"), Valid)
      .Count(Summary::Field("errors"), fwhost::ErrorLines())
      .Count(Summary::Field("pcdsets"), fwhost::PcdSetCount())
      .Count(Summary::Field("registered"), 0)
      .Write();
  return Ok;
}

// Ends the run through the debug exit, or with the firmware going on (its shell then ends it).
EFI_STATUS ReportAndEnd() {
  const bool Ok = Report();
  if (!S.GoOn) {
    fwhost::Exit(Ok ? metal_report::ExitSuccess : metal_report::ExitFailure);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI AtEndOfPei(EFI_PEI_SERVICES_REF, EFI_PEI_NOTIFY_DESCRIPTOR *, void *) {
  return ReportAndEnd();
}

// Registered once the selector has started, so that it comes after the store's own End-of-PEI
// callback (the core calls them in the order they were registered).
const EFI_PEI_NOTIFY_DESCRIPTOR EndOfPeiNotify = {
    EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &EndOfPeiPhasePpiGuid, &AtEndOfPei};

bool SelectorStarted = false;

EFI_STATUS EFIAPI AtSelector(EFI_PEI_SERVICES_REF, EFI_PEI_NOTIFY_DESCRIPTOR *, void *) {
  SelectorStarted = true;
  return PeiNotifyPpi(&EndOfPeiNotify);
}

// Without a selector (a volume without one) the run still ends and reports at End-of-PEI.
EFI_STATUS EFIAPI AtEndOfPeiWithoutSelector(EFI_PEI_SERVICES_REF, EFI_PEI_NOTIFY_DESCRIPTOR *, void *) {
  if (!SelectorStarted) {
    return ReportAndEnd();
  }
  return EFI_SUCCESS;
}

const EFI_PEI_NOTIFY_DESCRIPTOR Notifies[] = {
    {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK, &SkuSelectorPpiGuid, &AtSelector},
    {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &EndOfPeiPhasePpiGuid,
     &AtEndOfPeiWithoutSelector},
};

EFI_STATUS EFIAPI StartBridge(EFI_PEI_FILE_HANDLE, EFI_PEI_SERVICES_REF) {
  fwhost::SerialInit();
  const bool Found = FwCfgRead(ScenarioItem, ScenarioText, sizeof ScenarioText);
  const bool Good = Found && ParseScenario(ScenarioText, &S, &Extra);
  if (!Found) {
    ErrorLine("no scenario in fw_cfg", ScenarioItem);
  }
  fwhost::ReportBegin(S);  // what it does not take stays as it runs: info before, untraced, no move
  if (!Good) {
    Summary(false).Count(Summary::Field("errors"), fwhost::ErrorLines()).Count(Summary::Field("registered"), 0).Write();
    fwhost::Exit(metal_report::ExitFailure);
  }
  ImagesInit(Extra.Name[0] != '\0' ? Extra.Name : nullptr, Extra.File);
  PutPcdInFront();
  fwhost::ProducePlatformInfo(PlatformInfo, GetPeiServicesRef(), S.BoardType);
  return PeiNotifyPpi(Notifies);
}

}  // namespace
}  // namespace bridge

PEI_MODULE_ENTRY_POINT(bridge::StartBridge)

// The bare-metal boot: reads the scenario from the Multiboot command line, sets up the machine,
// dispatches the firmware volume (the embedded one, or one QEMU's loader placed in RAM), runs the
// consumer, signals End-of-PEI and reports everything on the serial console.
#include "Guids.h"
#include "SkuConfigStorePpi.h"
#include "fwhost/Consumer.h"
#include "fwhost/Line.h"
#include "fwhost/PcdService.h"
#include "fwhost/ReportFormat.h"
#include "fwhost/ReportWriters.h"
#include "fwhost/Summary.h"
#include "metal/CommandLine.h"
#include "metal/Machine.h"
#include "metal/PeiCore.h"
#include "metal/VolumeDispatch.h"
#include "platform/Instructions.h"

namespace metal {
using fwhost::ErrorLine;
using fwhost::ErrorLines;
using fwhost::Exit;
using fwhost::Line;
using fwhost::MovePciWindow;
using fwhost::Options;
using fwhost::PcdInit;
using fwhost::PcdInterface;
using fwhost::PcdSetCount;
using fwhost::PciConfigRead;
using fwhost::PciConfigWrite;
using fwhost::ReportBegin;
using fwhost::ReportHobs;
using fwhost::ReportPcd;
using fwhost::ReportStore;
using fwhost::RunConsumer;
using fwhost::SerialInit;
using fwhost::Summary;

namespace {

constexpr uint32_t MultibootBootloaderMagic = 0x2BADB002;

EFI_PEI_PPI_DESCRIPTOR PcdDescriptor;

// The machine as the modules meet it: our IDT with the services reference below it, paging, the
// configuration window moved, the PCD service installed. With the root-complex block's decoding
// off, nothing answers at its base: QEMU reads such memory as 0 and drops writes to it.
void SetUpMachine(bool RootComplexOff) {
  InstallIdt();
  CoreInit();
  SetServicesReference(reinterpret_cast<uint32_t>(ServicesRef()));
  SetAddressNamer(&ModuleNameAt);
  MaskLegacyInterrupts();
  EnablePaging();
  if (RootComplexOff) {
    PciConfigWrite(LpcFunction, RootComplexBaseRegister, 4,
                   PciConfigRead(LpcFunction, RootComplexBaseRegister, 4) & ~RootComplexEnable);
  }
  MovePciWindow();
  PcdInit();
  PcdDescriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &PcdPpiGuid, PcdInterface()};
  InstallPpi(&PcdDescriptor);
}

// The summary of a boot that ended before any module ran: only the errors are counted.
[[noreturn]] void EndUndispatched(const char *Modules) {
  Summary(false).Word(Summary::Field("modules"), Modules).Count(Summary::Field("errors"), ErrorLines()).Write();
  Exit(metal_report::ExitFailure);
}

// The volume to dispatch: the one QEMU's loader placed, read-only as flash is, or the embedded one.
void Dispatch(const Options &O) {
  const bool Loaded = O.VolumeAddress != 0;
  const auto *Bytes = Loaded ? reinterpret_cast<const uint8_t *>(O.VolumeAddress) : EmbeddedVolume();
  const uint32_t Size = Loaded ? O.VolumeSize : EmbeddedVolumeSize();
  if (Loaded) {
    MakeReadOnly(O.VolumeAddress, (O.VolumeSize + 0xFFF) & ~0xFFFu);
  }
  Line("volume").Word(Loaded ? "loaded" : "embedded").Hex(reinterpret_cast<uint32_t>(Bytes)).Hex(Size);
  if (!DispatchVolume(Bytes, Size, O)) {
    EndUndispatched("0");  // nothing was dispatched: there is no store to use or publish
  }
  if (O.MigrateDistance != 0 && !Migrated()) {
    ErrorLine("no such module was dispatched to migrate after", O.MigrateAfter);
  }
}

// The End-of-PEI callbacks' results; Ran false when none was registered.
void SignalEndOfPei(bool *Ran, EFI_STATUS *Status) {
  const uint32_t CallbacksBefore = CallbackCount();
  TheCore().SignalEndOfPei();
  *Ran = false;
  *Status = EFI_SUCCESS;
  for (uint32_t i = CallbacksBefore; i < CallbackCount(); ++i) {
    if (GuidEqual(*Callback(i).Guid, EndOfPeiPhasePpiGuid)) {
      Line("endofpei").Hex(Callback(i).Status);
      *Ran = true;
      *Status = EFI_ERROR(*Status) ? *Status : Callback(i).Status;
    }
  }
  if (!*Ran) {
    Line("endofpei").Word("-");
  }
}

void ReportCallbacks() {
  for (uint32_t i = 0; i < CallbackCount(); ++i) {
    Line("callback").Guid(*Callback(i).Guid).Hex(Callback(i).Status);
  }
  // A callback has failed when its last run failed: one that ran too early and succeeded later
  // (the selector before the platform information exists) did its work.
  for (uint32_t i = 0; i < CallbackCount(); ++i) {
    bool RanAgain = false;
    for (uint32_t j = i + 1; j < CallbackCount(); ++j) {
      RanAgain = RanAgain || Callback(j).Function == Callback(i).Function;
    }
    if (!RanAgain && EFI_ERROR(Callback(i).Status)) {
      ErrorLine("a notification callback failed", nullptr);
    }
  }
}

// A boot succeeds only when End-of-PEI ran, returned success and published the default SKU's HOB
// (the current SKU's follows only when a SKU was selected); each part that did not happen is an
// error of its own.
void CheckEndOfPei(bool Ran, EFI_STATUS Status) {
  if (!Ran) {
    ErrorLine(metal_report::EndOfPeiNeverRan, nullptr);
  } else if (EFI_ERROR(Status)) {
    ErrorLine(metal_report::EndOfPeiFailed, nullptr);
  }
  uint32_t DefaultHobs = 0;
  ForEachGuidHob(DefaultSkuHobGuid, [&](const EFI_HOB_GUID_TYPE *) { ++DefaultHobs; });
  if (DefaultHobs == 0) {
    ErrorLine(metal_report::NoSkuHob, nullptr);
  }
}

}  // namespace
}  // namespace metal

extern "C" void MetalMain(uint32_t Magic, const metal::MultibootInfo *Info) {
  using namespace metal;
  SerialInit();
  Options O;
  if (Magic != MultibootBootloaderMagic) {
    ErrorLine("not started by a Multiboot loader", nullptr);
    Exit(metal_report::ExitFailure);
  }
  const bool OptionsGood = ParseOptions(Info, &O);
  ReportBegin(O);
  if (!OptionsGood) {
    EndUndispatched("-");
  }

  SetUpMachine(O.RootComplexOff);
  if (!O.PlatformInfoAfter) {
    ProducePlatformInfo(O.BoardType);
  }
  instructions::EnableInterrupts();  // the hooks meet interrupts enabled, as on the host
  Dispatch(O);
  void *Ppi = nullptr;
  SkuConfigStorePpi *Store = nullptr;
  if (LocatePpi(&SkuConfigStorePpiGuid, 0, nullptr, &Ppi) == EFI_SUCCESS) {
    Store = static_cast<SkuConfigStorePpi *>(Ppi);
    RunConsumer(Store, O.Consumer);
  }
  bool EndOfPeiRan = false;
  EFI_STATUS EndOfPeiStatus = EFI_SUCCESS;
  SignalEndOfPei(&EndOfPeiRan, &EndOfPeiStatus);
  instructions::DisableInterrupts();

  uint32_t Published = 0, Valid = 0;
  ReportHobs(HobList(), HobListCapacity, &ErrorLine, &Published, &Valid);
  const pei::PoolHeap &Heap = TheCore().Heap();
  const uint32_t Skus = Store != nullptr ? ReportStore(Store, StoreMemory::InPlace(Heap.Base, Heap.Capacity)) : 0;
  ReportPcd();
  ReportCallbacks();
  CheckEndOfPei(EndOfPeiRan, EndOfPeiStatus);
  const uint32_t Failed = ReportModules();
  const bool Good = ErrorLines() == 0 && Failed == 0 && ModuleCount() != 0;
  Summary(Good)
      .Count(Summary::Field("modules"), ModuleCount())
      .Count(Summary::Field("failedModules"), Failed)
      .Count(Summary::Field("skus"), Skus)
      .Count(Summary::Field("hobs"), Published)
      .Count(Summary::Field("validHobs"), Valid)
      .Count(Summary::Field("errors"), ErrorLines())
      .Count(Summary::Field("pcdsets"), PcdSetCount())
      .Count(Summary::Field("registered"), Registrations())
      .Write();
  Exit(Good ? metal_report::ExitSuccess : metal_report::ExitFailure);
}

// The bare-metal boot: reads the scenario from the Multiboot command line, sets up the machine,
// dispatches the firmware volume, runs the consumer, signals End-of-PEI and reports everything on
// the serial console.
#include "Guids.h"
#include "SkuConfigStorePpi.h"
#include "metal/Consumer.h"
#include "metal/Line.h"
#include "metal/Loader.h"
#include "metal/Machine.h"
#include "metal/PcdService.h"
#include "metal/PeiCore.h"
#include "metal/ReportFormat.h"
#include "metal/ReportWriters.h"
#include "metal/TracedCpu.h"
#include "metal/Volume.h"
#include "pei/PlatformInfoProducer.h"
#include "platform/Memory.h"
#include "store/StoreRecords.h"

namespace metal {
namespace {

constexpr uint32_t MultibootBootloaderMagic = 0x2BADB002;
constexpr uint32_t MultibootCommandLine = 1u << 2;
constexpr uint32_t MaxCommandLine = 512;
constexpr uint32_t MaxModules = 48;

struct MultibootInfo {
  uint32_t Flags, MemLower, MemUpper, BootDevice, CommandLine;
};

struct Options {
  uint8_t BoardType = 0x30;
  bool PlatformInfoAfter = false;
  bool Traced = false;
  int32_t MigrateDistance = 0;  // 0: no move
  const char *MigrateAfter = "SkuSelector";
  const char *ExtraModule = nullptr;  // appended to the volume (test probes)
  ConsumerSettings Consumer;
};

char CommandLine[MaxCommandLine];
uint32_t Errors = 0;

// An error line: "<name>: <what>", or just what went wrong.
void Error(const char *What, const char *Name) {
  ++Errors;
  Line L("error");
  if (Name != nullptr) {
    L.Text(Name).Append(":");
  }
  L.Text(What);
}

// "key=value" words; the boot loader puts the image's own path first, which has no '='.
bool ParseOptions(const MultibootInfo *Info, Options *O) {
  if ((Info->Flags & MultibootCommandLine) == 0) {
    return true;
  }
  const char *Source = reinterpret_cast<const char *>(Info->CommandLine);
  uint32_t Length = 0;
  while (Source[Length] != '\0' && Length + 1 < MaxCommandLine) {
    CommandLine[Length] = Source[Length];
    ++Length;
  }
  CommandLine[Length] = '\0';
  bool Good = true;
  for (char *Word = CommandLine; *Word != '\0';) {
    char *End = Word;
    while (*End != '\0' && *End != ' ') {
      ++End;
    }
    const bool Last = *End == '\0';
    *End = '\0';
    char *Value = Word;
    while (*Value != '\0' && *Value != '=') {
      ++Value;
    }
    if (*Value == '=') {
      *Value++ = '\0';
      int64_t Number = 0;
      const bool IsNumber = ParseNumber(Value, &Number);
      if (TextEqual(Word, "info")) {
        O->PlatformInfoAfter = TextEqual(Value, "after");
        Good = Good && (O->PlatformInfoAfter || TextEqual(Value, "before"));
      } else if (TextEqual(Word, "after")) {
        O->MigrateAfter = Value;
      } else if (TextEqual(Word, "extra")) {
        O->ExtraModule = Value;
      } else if (!IsNumber) {
        Error("bad option value", Word);
        Good = false;
      } else if (TextEqual(Word, "board")) {
        O->BoardType = static_cast<uint8_t>(Number);
      } else if (TextEqual(Word, "trace")) {
        O->Traced = Number != 0;
      } else if (TextEqual(Word, "migrate")) {
        O->MigrateDistance = static_cast<int32_t>(Number);
      } else if (TextEqual(Word, "early")) {
        O->Consumer.EarlyHookByte = static_cast<uint8_t>(Number);
      } else if (TextEqual(Word, "sata")) {
        O->Consumer.SataByte = static_cast<uint8_t>(Number);
      } else if (TextEqual(Word, "sata2")) {
        O->Consumer.SecondSataByte = static_cast<uint8_t>(Number);
      } else if (TextEqual(Word, "selA")) {
        O->Consumer.SelectA = static_cast<uint8_t>(Number);
      } else if (TextEqual(Word, "selB")) {
        O->Consumer.SelectB = static_cast<uint8_t>(Number);
      } else {
        Error("unknown option", Word);
        Good = false;
      }
    }
    if (Last) {
      break;
    }
    Word = End + 1;
  }
  return Good;
}

// The enhanced configuration window moves to 0x80000000, where the hooks address it.
void MovePciWindow() {
  PciConfigWrite(0, 0, 0, 0x60, 4, 0);
  PciConfigWrite(0, 0, 0, 0x64, 4, 0);
  PciConfigWrite(0, 0, 0, 0x60, 4, 0x80000001);
  Line("window").Hex(PciConfigRead(0, 0, 0, 0x60, 4)).Hex(*reinterpret_cast<volatile uint32_t *>(0x80000000u));
}

pei::PlatformInfoProducer PlatformInfo;
EFI_PEI_PPI_DESCRIPTOR PcdDescriptor;
const uint32_t EndOfPeiInterface = 0;
const EFI_PEI_PPI_DESCRIPTOR EndOfPeiDescriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                                   &EndOfPeiPhasePpiGuid, const_cast<uint32_t *>(&EndOfPeiInterface)};

void ProducePlatformInfo(uint8_t BoardType) {
  PlatformInfo.Produce(TheCore(), BoardType);
  if (!PlatformInfo.HobMade()) {
    Error("platform information HOB could not be created", nullptr);
  }
}

struct Dispatched {
  const VolumeEntry *Entry;
  LoadedModule Module;
  bool Loaded;
  bool Ran;
  EFI_STATUS Status;
};
Dispatched Records[MaxModules];
uint32_t RecordCount = 0;
bool Migrated = false;

uint32_t CountSkuHobs(const EFI_GUID &Name) {
  uint32_t Count = 0;
  ForEachGuidHob(Name, [&](const EFI_HOB_GUID_TYPE *) { ++Count; });
  return Count;
}

uint32_t RegisteredCount = 0;  // registered records written

// What the module just dispatched left in the store and the HOB list.
void ReportRegistered(const char *Name) {
  ++RegisteredCount;
  uint32_t Skus = 0, NextEntryId = 0;
  void *Ppi = nullptr;
  if (LocatePpi(&SkuConfigStorePpiGuid, 0, nullptr, &Ppi) == EFI_SUCCESS) {
    const SkuStoreHeader *H = HeaderFromInterface(static_cast<SkuConfigStorePpi *>(Ppi));
    Skus = H->SkuCount;
    NextEntryId = H->NextEntryId;
  }
  Line("registered")
      .Word(Name)
      .Hex(Skus)
      .Hex(NextEntryId)
      .Hex(CountSkuHobs(DefaultSkuHobGuid))
      .Hex(CountSkuHobs(CurrentSkuHobGuid));
}

void AfterModule(const Options &O, const char *Name) {
  ReportRegistered(Name);
  if (O.MigrateDistance != 0 && !Migrated && TextEqual(Name, O.MigrateAfter)) {
    Migrated = true;
    const char *Refused = Migrate(O.MigrateDistance);
    Line("migration").Word(Name).Signed(O.MigrateDistance).Word(Refused != nullptr ? Refused : "ok");
    if (Refused != nullptr) {
      Error(Refused, "memory migration refused");
    }
  }
  if (O.PlatformInfoAfter && TextEqual(Name, "SkuSelector")) {
    ProducePlatformInfo(O.BoardType);
  }
}

// In order, each module once the PPIs it needs are installed, passing over the list again while a
// pass dispatched something; every image is made read-only before its entry point runs.
void Dispatch(const Options &O) {
  static VolumeEntry Extra;
  for (uint32_t i = 0; i < VolumeSize(); ++i) {
    Records[RecordCount++] = {&VolumeAt(i), {}, false, false, EFI_NOT_FOUND};
  }
  if (O.ExtraModule != nullptr) {
    Extra = {O.ExtraModule, false};
    Records[RecordCount++] = {&Extra, {}, false, false, EFI_NOT_FOUND};
  }
  for (bool Progress = true; Progress;) {
    Progress = false;
    for (uint32_t i = 0; i < RecordCount; ++i) {
      Dispatched &R = Records[i];
      if (R.Ran || R.Loaded || (R.Entry->NeedsStore && !IsInstalled(SkuConfigStorePpiGuid))) {
        continue;
      }
      const EmbeddedModule *File = FindEmbedded(R.Entry->Name);
      const char *Why = "module file not in the image";
      R.Loaded = true;
      if (File == nullptr || !LoadModule(*File, &R.Module, &Why)) {
        Error(Why, R.Entry->Name);
        continue;
      }
      if (O.Traced && R.Module.Bind != nullptr) {
        R.Module.Bind(TracedCpu());  // the one writable word, bound before the image turns read-only
      }
      MakeReadOnly(R.Module.Base, R.Module.End - R.Module.Base);
      TracePhase(R.Entry->Name);
      R.Status = R.Module.Entry(reinterpret_cast<EFI_PEI_FILE_HANDLE>(&R), ServicesRef());
      TraceFlush();
      R.Ran = true;
      Progress = true;
      AfterModule(O, R.Entry->Name);
    }
  }
}

uint32_t ReportModules() {
  uint32_t Failed = 0;
  for (uint32_t i = 0; i < RecordCount; ++i) {
    const Dispatched &R = Records[i];
    Line L("module");
    L.Word(R.Entry->Name).Hex(R.Module.Base).Hex(R.Module.End).Hex(R.Ran ? 1 : 0);
    if (R.Ran) {
      L.Hex(R.Status);
    } else {
      L.Word("-");
    }
    if (!R.Ran || EFI_ERROR(R.Status)) {
      ++Failed;
    }
  }
  for (uint32_t i = 0; i < RecordCount; ++i) {
    if (Records[i].Ran && EFI_ERROR(Records[i].Status)) {
      Error("entry point failed", Records[i].Entry->Name);
    } else if (!Records[i].Loaded) {
      Error("never dispatched: a PPI it needs was not installed", Records[i].Entry->Name);
    }
  }
  return Failed;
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
      Error("a notification callback failed", nullptr);
    }
  }
}

// A boot succeeds only when End-of-PEI ran, returned success and published the default SKU's HOB
// (the current SKU's follows only when a SKU was selected); each part that did not happen is an
// error of its own.
void CheckEndOfPei(bool Ran, EFI_STATUS Status) {
  if (!Ran) {
    Error(metal_report::EndOfPeiNeverRan, nullptr);
  } else if (EFI_ERROR(Status)) {
    Error(metal_report::EndOfPeiFailed, nullptr);
  }
  if (CountSkuHobs(DefaultSkuHobGuid) == 0) {
    Error(metal_report::NoSkuHob, nullptr);
  }
}

}  // namespace
}  // namespace metal

extern "C" void MetalMain(uint32_t Magic, const metal::MultibootInfo *Info) {
  using namespace metal;
  SerialInit();
  Options O;
  if (Magic != MultibootBootloaderMagic) {
    Error("not started by a Multiboot loader", nullptr);
    Exit(metal_report::ExitFailure);
  }
  const bool OptionsGood = ParseOptions(Info, &O);
  Line("begin")
      .Hex(metal_report::Version)
      .Hex(O.BoardType)
      .Word(O.PlatformInfoAfter ? "after" : "before")
      .Hex(O.Traced ? 1 : 0)
      .Signed(O.MigrateDistance)
      .Word(O.MigrateDistance != 0 ? O.MigrateAfter : "-")
      .Hex(O.Consumer.EarlyHookByte)
      .Hex(O.Consumer.SataByte)
      .Hex(O.Consumer.SecondSataByte)
      .Hex(O.Consumer.SelectA)
      .Hex(O.Consumer.SelectB);
  if (!OptionsGood) {
    Line("summary").Word("fail").Word("-").Word("-").Word("-").Word("-").Word("-").Count(Errors).Word("-").Count(
        RegisteredCount);
    Exit(metal_report::ExitFailure);
  }

  InstallIdt();
  CoreInit();
  SetServicesReference(reinterpret_cast<uint32_t>(ServicesRef()));
  SetAddressNamer(&ModuleNameAt);
  MaskLegacyInterrupts();
  EnablePaging();
  MovePciWindow();
  PcdInit();
  PcdDescriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &PcdPpiGuid, PcdInterface()};
  InstallPpi(&PcdDescriptor);
  if (!O.PlatformInfoAfter) {
    ProducePlatformInfo(O.BoardType);
  }
  __asm__ __volatile__("sti");  // the hooks meet interrupts enabled, as on the host

  Dispatch(O);
  if (O.MigrateDistance != 0 && !Migrated) {
    Error("no such module was dispatched to migrate after", O.MigrateAfter);
  }

  void *Ppi = nullptr;
  SkuConfigStorePpi *Store = nullptr;
  if (LocatePpi(&SkuConfigStorePpiGuid, 0, nullptr, &Ppi) == EFI_SUCCESS) {
    Store = static_cast<SkuConfigStorePpi *>(Ppi);
    RunConsumer(Store, O.Consumer);
  }

  const uint32_t CallbacksBefore = CallbackCount();
  InstallPpi(&EndOfPeiDescriptor);
  bool EndOfPeiRan = false;
  EFI_STATUS EndOfPeiStatus = EFI_SUCCESS;
  for (uint32_t i = CallbacksBefore; i < CallbackCount(); ++i) {
    if (GuidEqual(*Callback(i).Guid, EndOfPeiPhasePpiGuid)) {
      Line("endofpei").Hex(Callback(i).Status);
      EndOfPeiRan = true;
      EndOfPeiStatus = EFI_ERROR(EndOfPeiStatus) ? EndOfPeiStatus : Callback(i).Status;
    }
  }
  if (!EndOfPeiRan) {
    Line("endofpei").Word("-");
  }
  __asm__ __volatile__("cli");

  uint32_t Published = 0, Valid = 0;
  ReportHobs(HobList(), HobListCapacity, &Error, &Published, &Valid);
  const uint32_t Skus = Store != nullptr ? ReportStore(Store) : 0;
  ReportPcd();
  ReportCallbacks();
  CheckEndOfPei(EndOfPeiRan, EndOfPeiStatus);
  const uint32_t Failed = ReportModules();
  Line("summary")
      .Word(Errors == 0 && Failed == 0 ? "ok" : "fail")
      .Count(RecordCount)
      .Count(Failed)
      .Count(Skus)
      .Count(Published)
      .Count(Valid)
      .Count(Errors)
      .Count(PcdSetCount())
      .Count(RegisteredCount);
  Exit(Errors == 0 && Failed == 0 ? metal_report::ExitSuccess : metal_report::ExitFailure);
}

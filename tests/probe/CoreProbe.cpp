// Records what the PEI core does for the services the board layer calls, as "pc:" lines on COM1,
// so that one recording can be compared between PEI cores: notification order (several notifies
// of one PPI, a PPI installed before and after its notify is registered, an install nested in a
// callback), LocatePpi's instance order, ReInstallPpi and its notifications, CreateHob's lengths,
// alignment and the list's end, AllocatePool's alignment and refusal, End-of-PEI's notifications.
// Nothing here depends on addresses, so the lines are the same wherever the core puts things.
//
// The transmit register is written without waiting: the host records the bytes as port writes,
// and QEMU's serial device takes each byte at once.
#include "Guids.h"
#include "platform/Cpu.h"
#include "platform/PeiServices.h"

namespace {

constexpr uint16_t Com1 = 0x3F8;

void Put(const char *Text) {
  for (; *Text != '\0'; ++Text) {
    IoWrite8(Com1, static_cast<uint8_t>(*Text));
  }
}

void PutHex(uint32_t Value) {
  char Digits[11] = {'0', 'x'};
  int Length = 2;
  for (int Shift = 28; Shift >= 0; Shift -= 4) {
    const uint32_t Nibble = (Value >> Shift) & 0xF;
    if (Nibble != 0 || Length > 2 || Shift == 0) {
      Digits[Length++] = static_cast<char>(Nibble < 10 ? '0' + Nibble : 'a' + Nibble - 10);
    }
  }
  Digits[Length] = '\0';
  Put(Digits);
}

// One line: "pc:<what>", then each word after a space.
class Record {
 public:
  explicit Record(const char *What) {
    Put("pc:");
    Put(What);
  }
  ~Record() { Put("\n"); }
  Record(const Record &) = delete;
  Record &operator=(const Record &) = delete;
  Record &Word(const char *Text) {
    Put(" ");
    Put(Text);
    return *this;
  }
  Record &Hex(uint32_t Value) {
    Put(" ");
    PutHex(Value);
    return *this;
  }
};

// Each PPI's interface says which instance it is.
struct ProbeInterface {
  uint32_t Id;
};
constexpr ProbeInterface One{1}, Two{2}, Three{3};
constexpr void *Interface(const ProbeInterface &I) {
  return const_cast<ProbeInterface *>(&I);
}
uint32_t IdOf(const void *Ppi) {
  return static_cast<const ProbeInterface *>(Ppi)->Id;
}

// A call's status, on a line after those of the callbacks the call ran.
void Step(const char *What, EFI_STATUS Status) {
  Record(What).Hex(Status);
}

constexpr EFI_GUID OrderPpi = MakeGuid("0c3b9e55-5a2e-4d35-9d8f-5e1e0f4d3a01");
constexpr EFI_GUID EarlyPpi = MakeGuid("0c3b9e55-5a2e-4d35-9d8f-5e1e0f4d3a02");
constexpr EFI_GUID MixedPpi = MakeGuid("0c3b9e55-5a2e-4d35-9d8f-5e1e0f4d3a03");
constexpr EFI_GUID OuterPpi = MakeGuid("0c3b9e55-5a2e-4d35-9d8f-5e1e0f4d3a04");
constexpr EFI_GUID InnerPpi = MakeGuid("0c3b9e55-5a2e-4d35-9d8f-5e1e0f4d3a05");
constexpr EFI_GUID LocatedPpi = MakeGuid("0c3b9e55-5a2e-4d35-9d8f-5e1e0f4d3a06");
constexpr EFI_GUID ReplacedPpi = MakeGuid("0c3b9e55-5a2e-4d35-9d8f-5e1e0f4d3a07");

constexpr uint32_t Ppi = EFI_PEI_PPI_DESCRIPTOR_PPI;
constexpr uint32_t Callback = EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK;
constexpr uint32_t Last = EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;

// A callback per name: it says that it ran and with which instance.
template <char Name>
EFI_STATUS EFIAPI Note(EFI_PEI_SERVICES_REF, EFI_PEI_NOTIFY_DESCRIPTOR *, void *Ppi) {
  const char Text[2] = {Name, '\0'};
  Record Line("callback");
  Line.Word(Text);
  if (Ppi == nullptr) {
    Line.Word("null");
  } else {
    Line.Hex(IdOf(Ppi));
  }
  return EFI_SUCCESS;
}

constexpr EFI_PEI_PPI_DESCRIPTOR InnerDescriptor = {Ppi | Last, &InnerPpi, Interface(One)};
// Installs another PPI from inside its callback.
EFI_STATUS EFIAPI Nesting(EFI_PEI_SERVICES_REF, EFI_PEI_NOTIFY_DESCRIPTOR *, void *Ppi) {
  Record("callback").Word("n-begin").Hex(IdOf(Ppi));
  const EFI_STATUS Status = PeiInstallPpi(&InnerDescriptor);
  Record("callback").Word("n-end").Hex(Status);
  return EFI_SUCCESS;
}

// Three notifies of one PPI, two in one list and one on its own, then the PPI.
void NotificationOrder() {
  static constexpr EFI_PEI_NOTIFY_DESCRIPTOR Pair[] = {{Callback, &OrderPpi, &Note<'a'>},
                                                       {Callback | Last, &OrderPpi, &Note<'b'>}};
  static constexpr EFI_PEI_NOTIFY_DESCRIPTOR Single = {Callback | Last, &OrderPpi, &Note<'c'>};
  static constexpr EFI_PEI_PPI_DESCRIPTOR Order = {Ppi | Last, &OrderPpi, Interface(One)};
  Step("order-notify", PeiNotifyPpi(Pair));
  Step("order-notify", PeiNotifyPpi(&Single));
  Step("order-install", PeiInstallPpi(&Order));
}

// Two instances installed before their notify is registered; a third installed after.
void InstalledBeforeAndAfter() {
  static constexpr EFI_PEI_PPI_DESCRIPTOR Early[] = {{Ppi, &EarlyPpi, Interface(One)},
                                                     {Ppi | Last, &EarlyPpi, Interface(Two)}};
  static constexpr EFI_PEI_NOTIFY_DESCRIPTOR Notify = {Callback | Last, &EarlyPpi, &Note<'e'>};
  static constexpr EFI_PEI_PPI_DESCRIPTOR Later = {Ppi | Last, &EarlyPpi, Interface(Three)};
  Step("early-install", PeiInstallPpi(Early));
  Step("early-notify", PeiNotifyPpi(&Notify));
  Step("early-later", PeiInstallPpi(&Later));
  // One notify registered before, one after the first instance; then the second instance.
  static constexpr EFI_PEI_NOTIFY_DESCRIPTOR Before = {Callback | Last, &MixedPpi, &Note<'f'>};
  static constexpr EFI_PEI_NOTIFY_DESCRIPTOR After = {Callback | Last, &MixedPpi, &Note<'g'>};
  static constexpr EFI_PEI_PPI_DESCRIPTOR First = {Ppi | Last, &MixedPpi, Interface(One)};
  static constexpr EFI_PEI_PPI_DESCRIPTOR Second = {Ppi | Last, &MixedPpi, Interface(Two)};
  Step("mixed-before", PeiNotifyPpi(&Before));
  Step("mixed-first", PeiInstallPpi(&First));
  Step("mixed-after", PeiNotifyPpi(&After));
  Step("mixed-second", PeiInstallPpi(&Second));
}

// A callback that installs a PPI whose own notify was registered after it.
void NestedInstall() {
  static constexpr EFI_PEI_NOTIFY_DESCRIPTOR Notifies[] = {
      {Callback, &OuterPpi, &Nesting}, {Callback, &InnerPpi, &Note<'i'>}, {Callback | Last, &OuterPpi, &Note<'o'>}};
  static constexpr EFI_PEI_PPI_DESCRIPTOR Outer = {Ppi | Last, &OuterPpi, Interface(One)};
  Step("nested-notify", PeiNotifyPpi(Notifies));
  Step("nested-install", PeiInstallPpi(&Outer));
}

void LocateInstances() {
  static constexpr EFI_PEI_PPI_DESCRIPTOR Pair[] = {{Ppi, &LocatedPpi, Interface(One)},
                                                    {Ppi | Last, &LocatedPpi, Interface(Two)}};
  static constexpr EFI_PEI_PPI_DESCRIPTOR Third = {Ppi | Last, &LocatedPpi, Interface(Three)};
  Step("locate-install", PeiInstallPpi(Pair));
  Step("locate-install", PeiInstallPpi(&Third));
  for (uint32_t Instance = 0; Instance < 4; ++Instance) {
    EFI_PEI_PPI_DESCRIPTOR *Descriptor = nullptr;
    void *Found = nullptr;
    const EFI_STATUS Status = PeiLocatePpi(&LocatedPpi, Instance, &Descriptor, &Found);
    Record Line("locate");
    Line.Hex(Instance).Hex(Status);
    if (!EFI_ERROR(Status)) {
      Line.Hex(IdOf(Found)).Word(Descriptor->Ppi == Found ? "descriptor" : "other-descriptor");
    }
  }
}

EFI_STATUS ReInstall(const EFI_PEI_PPI_DESCRIPTOR *Old, const EFI_PEI_PPI_DESCRIPTOR *New) {
  EFI_PEI_SERVICES_REF Services = GetPeiServicesRef();
  return (*Services)->ReInstallPpi(Services, Old, New);
}

void ReInstallation() {
  static constexpr EFI_PEI_NOTIFY_DESCRIPTOR Notify = {Callback | Last, &ReplacedPpi, &Note<'r'>};
  static constexpr EFI_PEI_PPI_DESCRIPTOR Old = {Ppi | Last, &ReplacedPpi, Interface(One)};
  static constexpr EFI_PEI_PPI_DESCRIPTOR New = {Ppi | Last, &ReplacedPpi, Interface(Two)};
  static constexpr EFI_PEI_PPI_DESCRIPTOR Newer = {Ppi | Last, &ReplacedPpi, Interface(Three)};
  Step("reinstall-notify", PeiNotifyPpi(&Notify));
  Step("reinstall-install", PeiInstallPpi(&Old));
  Step("reinstall", ReInstall(&Old, &New));
  for (uint32_t Instance = 0; Instance < 2; ++Instance) {
    void *Found = nullptr;
    const EFI_STATUS Status = PeiLocatePpi(&ReplacedPpi, Instance, nullptr, &Found);
    Record Line("reinstall-locate");
    Line.Hex(Instance).Hex(Status);
    if (!EFI_ERROR(Status)) {
      Line.Hex(IdOf(Found));
    }
  }
  Step("reinstall-gone", ReInstall(&Old, &Newer));
}

// Each CreateHob: its status, the length it wrote, its alignment, and whether the hand-off HOB's
// end of the list and an end-of-list HOB lie right after it.
void CreateHobs() {
  static constexpr uint16_t Lengths[] = {9, 16, 20, 24};
  for (uint16_t Length : Lengths) {
    void *Hob = nullptr;
    const EFI_STATUS Status = PeiCreateHob(EFI_HOB_TYPE_GUID_EXTENSION, Length, &Hob);
    Record Line("createhob");
    Line.Hex(Length).Hex(Status);
    void *List = nullptr;
    if (EFI_ERROR(Status) || EFI_ERROR(PeiGetHobList(&List))) {
      continue;
    }
    const auto *Header = static_cast<const EFI_HOB_GENERIC_HEADER *>(Hob);
    const auto At = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(Hob));
    const auto *Handoff = static_cast<const EFI_HOB_HANDOFF_INFO_TABLE *>(List);
    const uint32_t Next = At + Header->HobLength;
    const auto *End = reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(static_cast<uintptr_t>(Next));
    Line.Hex(Header->HobType).Hex(Header->HobLength).Hex(At % 8);
    Line.Word(Handoff->EfiEndOfHobList == Next ? "end-follows" : "end-elsewhere");
    Line.Word(End->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST ? "end-hob" : "no-end-hob");
  }
}

// Each allocation: its status, its alignment, and whether it keeps clear of the one before.
void AllocatePools() {
  uint32_t Previous = 0, PreviousSize = 0;
  static constexpr uint32_t Sizes[] = {1, 7, 8, 13};
  for (uint32_t Size : Sizes) {
    void *Buffer = nullptr;
    const EFI_STATUS Status = PeiAllocatePool(Size, &Buffer);
    Record Line("allocate");
    Line.Hex(Size).Hex(Status);
    if (EFI_ERROR(Status)) {
      continue;
    }
    const auto At = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(Buffer));
    const bool Clear = Previous == 0 || At >= Previous + PreviousSize || At + Size <= Previous;
    Line.Hex(At % 8).Word(Clear ? "clear" : "overlaps");
    Previous = At;
    PreviousSize = Size;
  }
  // More than one pool allocation can hold: refused without taking anything.
  void *Buffer = nullptr;
  Step("allocate-oversize", PeiAllocatePool(0x10000, &Buffer));
}

void EndOfPeiNotifies() {
  static constexpr EFI_PEI_NOTIFY_DESCRIPTOR Pair[] = {{Callback, &EndOfPeiPhasePpiGuid, &Note<'x'>},
                                                       {Callback | Last, &EndOfPeiPhasePpiGuid, &Note<'y'>}};
  static constexpr EFI_PEI_NOTIFY_DESCRIPTOR Single = {Callback | Last, &EndOfPeiPhasePpiGuid, &Note<'z'>};
  Step("endofpei-notify", PeiNotifyPpi(Pair));
  Step("endofpei-notify", PeiNotifyPpi(&Single));
}

EFI_STATUS EFIAPI StartCoreProbe(EFI_PEI_FILE_HANDLE, EFI_PEI_SERVICES_REF) {
  Record("begin");
  NotificationOrder();
  InstalledBeforeAndAfter();
  NestedInstall();
  LocateInstances();
  ReInstallation();
  CreateHobs();
  AllocatePools();
  EndOfPeiNotifies();
  Record("entry-end");
  return EFI_SUCCESS;
}

}  // namespace

PEI_MODULE_ENTRY_POINT(StartCoreProbe)

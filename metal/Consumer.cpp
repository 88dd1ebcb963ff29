/*
 * Plays the module that reads the configuration store: it fetches one block after another by GUID,
 * applies its data or calls its functions, and prints the results as report lines. RunConsumer
 * fixes the order of the five reports. A block that can't be fetched still gets its main line,
 * with zeros in place of its data. Calls into a block's functions are bracketed by TracePhase, and
 * the phase returns to "consumer" before the remaining register reads and lines.
 */
#include "metal/Consumer.h"

#include "BoardSettingsBlocks.h"
#include "ChipsetHookBlock.h"
#include "Guids.h"
#include "LinkConfigBlock.h"
#include "metal/Line.h"
#include "metal/Machine.h"
#include "metal/TracedCpu.h"
#include "pei/ConsumerSteps.h"
#include "platform/Memory.h"

namespace metal {
namespace {

using pei::ChipsetSettingsSize;
using pei::LinkSettingsSize;
using pei::MaxStrapEntries;
using pei::StrapWordCount;
constexpr uint32_t PciWindow = 0x80000000;

uint8_t ChipsetSettings[ChipsetSettingsSize];
uint8_t LinkSettings[LinkSettingsSize];
uint8_t LinkBefore[LinkSettingsSize];

// Size goes in as the size of Block and must still equal it after the call, so an entry of another
// length counts as absent.
template <typename Block>
bool Fetch(SkuConfigStorePpi *Store, const EFI_GUID &Guid, Block *Out) {
  uint32_t Size = sizeof(Block);
  return Store->GetData(Store, &Guid, Out, &Size) == EFI_SUCCESS && Size == sizeof(Block);
}

// The bus bits stay 0. Device 31, function 2, register 0x90 gives 0x80000000 + 0xF8000 + 0x2000 +
// 0x90 = 0x800FA090.
uint32_t PciAddress(uint32_t Device, uint32_t Function, uint32_t Register) {
  return PciWindow + (Device << 15) + (Function << 12) + Register;
}
uint16_t Mmio16(uint32_t Address) {
  return *reinterpret_cast<volatile uint16_t *>(Address);
}
uint32_t Mmio32(uint32_t Address) {
  return *reinterpret_cast<volatile uint32_t *>(Address);
}

void ReportGpio(SkuConfigStorePpi *Store) {
  GpioInitBlock Gpio;
  const bool Present = Fetch(Store, GpioInitBlockGuid, &Gpio);
  Line("gpio").Hex(Present ? 1 : 0);
  // Present is tested first because Gpio is uninitialized after a failed fetch. The list ends at
  // the GpioListEnd marker or, without one, after GpioEntryCount entries.
  for (uint32_t i = 0; Present && i < GpioEntryCount && Gpio.Entries[i].Port != GpioListEnd; ++i) {
    Line("gpioentry").Hex(Gpio.Entries[i].Port).Hex(Gpio.Entries[i].Value);
  }
}

void ReportClock(SkuConfigStorePpi *Store) {
  ClockGenBlock Clock;
  if (!Fetch(Store, ClockGenBlockGuid, &Clock)) {
    // Keeps the columns of the full line, with an empty byte list at the end.
    Line("clock").Hex(0).Hex(0).Hex(0).Hex(0).Hex(0).Bytes(nullptr, 0);
    return;
  }
  Line("clock")
      .Hex(1)
      .Hex(Clock.Param0)
      .Hex(Clock.Param1)
      .Hex(Clock.Param2)
      .Hex(Clock.Param3)
      .Bytes(Clock.ClockBytes, sizeof Clock.ClockBytes);
}

void ReportStraps(SkuConfigStorePpi *Store) {
  StrapTableBlock Block;
  if (!Fetch(Store, StrapTableBlockGuid, &Block)) {
    Line("straps").Hex(0).Hex(0);
    return;
  }
  uint32_t Words[StrapWordCount] = {};
  const uint32_t Count = pei::ApplyStrapTable(Block, Words, [](const StrapEntry &E) {
    Line("strapfield").Hex(E.StrapIndex).Hex(E.BitOffset).Hex(E.BitWidth).Hex(E.Value);
  });
  // The last number is 0 when the count reaches MaxStrapEntries and 1 when the table stopped
  // earlier.
  Line("straps").Hex(1).Hex(Count == MaxStrapEntries ? 0 : 1);
  for (uint32_t w = 0; w < StrapWordCount; ++w) {
    Line("strapword").Hex(w).Hex(Words[w]);
  }
}

uint32_t RootComplexBase() {
  return Mmio32(PciAddress(31, 0, 0xF0));
}

void ReportChipset(SkuConfigStorePpi *Store, const ConsumerSettings &S) {
  ChipsetHookBlock Block;
  if (!Fetch(Store, ChipsetHookBlockGuid, &Block)) {
    Line("hook").Word("early").Hex(0).Hex(0).Hex(0);
    Line("hook").Word("late").Hex(0).Hex(0).Hex(0);
    return;
  }
  // Both hooks get this one buffer and it isn't refilled between them, so whatever EarlyHook
  // changes in it is what LateHook sees.
  pei::FillChipsetSettings(ChipsetSettings, {S.EarlyHookByte, S.SataByte, S.SecondSataByte});

  // Read before the hook runs, so the line shows the base EarlyHook started with. The second read,
  // before LateHook, picks up a base that EarlyHook may have changed.
  uint32_t Base = RootComplexBase();
  TracePhase("EarlyHook");
  EFI_STATUS Status = Block.EarlyHook(ChipsetSettings);
  TraceFlush();
  Line("hook").Word("early").Hex(1).Hex(Status).Hex(Base);

  // The SATA function reports bits 7:6 of register 0x90 as 10b, so LateHook's 0x9C step runs.
  const uint32_t Control = PciAddress(31, 2, 0x90);
  *reinterpret_cast<volatile uint16_t *>(Control) = static_cast<uint16_t>((Mmio16(Control) & ~0xC0u) | 0x80u);
  // Prints what the register holds after the write, not the computed value: an old 0x00C5 is
  // written as 0x0085, and bits that didn't take would show here.
  Line("readback").Word("sata90").Hex(Mmio16(Control));
  Base = RootComplexBase();
  TracePhase("LateHook");
  Status = Block.LateHook(ChipsetSettings);
  TraceFlush();
  Line("hook").Word("late").Hex(1).Hex(Status).Hex(Base);
  TracePhase("consumer");
  Line("readback").Word("sata9c").Hex(Mmio16(PciAddress(31, 2, 0x9C)));
  Line("readback").Word("lpcb8").Hex(Mmio32(PciAddress(31, 0, 0xB8)));
}

void ReportLink(SkuConfigStorePpi *Store, const ConsumerSettings &S) {
  LinkConfigBlock Block;
  if (!Fetch(Store, LinkConfigBlockGuid, &Block)) {
    Line("link").Hex(0).Hex(0).Hex(0).Hex(0).Hex(S.SelectA).Hex(S.SelectB).Hex(0);
    return;
  }
  // Both buffers start at zero, so the comparison below yields what the override changed from
  // zero. A zero it writes shows no change.
  ZeroMem(LinkSettings, sizeof LinkSettings);
  ZeroMem(LinkBefore, sizeof LinkBefore);
  TracePhase("OverrideLinkSettings");
  const EFI_STATUS Override = Block.OverrideLinkSettings(LinkSettings);
  pei::ForEachLinkChange(LinkBefore, LinkSettings, [](uint32_t Offset, uint32_t Width, uint32_t Was, uint32_t Now) {
    Line("linkchange").Hex(Offset).Hex(Width).Hex(Was).Hex(Now);
  });
  // Stays EFI_SUCCESS when there is no hook; the presence number in the "link" line tells that
  // case from a hook that succeeded.
  EFI_STATUS Optional = EFI_SUCCESS;
  if (Block.OptionalHook != nullptr) {
    TracePhase("OptionalHook");
    Optional = Block.OptionalHook();
  }
  // Null pointers and zero sizes going in mean that a table the block leaves unset prints as
  // empty; the lines below also ignore a size that comes with a null pointer.
  const LinkWideRecord *LinkWide = nullptr;
  const PerLaneRecord *PerLane = nullptr;
  uint32_t LinkWideSize = 0, PerLaneSize = 0;
  TracePhase("GetLinkTables");
  Block.GetLinkTables(S.SelectA, S.SelectB, &LinkWide, &LinkWideSize, &PerLane, &PerLaneSize);
  const ShortLinkRecord *Short = nullptr;
  uint32_t ShortSize = 0;
  TracePhase("GetShortLinkTable");
  Block.GetShortLinkTable(&Short, &ShortSize);
  TracePhase("consumer");
  Line("link")
      .Hex(1)
      .Hex(Override)
      .Hex(Block.OptionalHook != nullptr ? 1 : 0)
      .Hex(Optional)
      .Hex(S.SelectA)
      .Hex(S.SelectB)
      .Hex(PerLane != nullptr ? 1 : 0);
  Line("linktable").Word("linkWide").Bytes(LinkWide, LinkWide != nullptr ? LinkWideSize : 0);
  Line("linktable").Word("perLane").Bytes(PerLane, PerLane != nullptr ? PerLaneSize : 0);
  Line("linktable").Word("short").Bytes(Short, Short != nullptr ? ShortSize : 0);
}

}  // namespace

void RunConsumer(SkuConfigStorePpi *Store, const ConsumerSettings &S) {
  TracePhase("consumer");
  ReportGpio(Store);
  ReportClock(Store);
  ReportStraps(Store);
  ReportChipset(Store, S);
  ReportLink(Store, S);
}

}  // namespace metal

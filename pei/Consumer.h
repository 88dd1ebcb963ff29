// The silicon-initialisation consumer's steps, written once: fetch the current board's blocks,
// apply the straps, call the chipset hooks with their phase marks, call the link operations and
// diff the link settings. Each target gives an output that does what it wants with each step.
#pragma once

#include <stdint.h>

#include "Guids.h"
#include "SkuConfigStorePpi.h"
#include "pei/ConsumerSteps.h"

namespace pei {

inline constexpr const char *ConsumerPhase = "consumer";  // the consumer's own accesses

struct ConsumerChoices {
  ChipsetHookSettings Hooks;
  uint8_t SelectA = 0;  // link-table selectors
  uint8_t SelectB = 0;
};
// What the consumer chooses when it is told nothing, on every target: the defaults of peisim's
// options and of the scenario words.
inline constexpr ConsumerChoices DefaultConsumerChoices{};

// The settings structures the consumer lends the hooks and the link operation.
struct ConsumerBuffers {
  uint8_t Chipset[ChipsetSettingsSize];
  uint8_t Link[LinkSettingsSize];
  uint8_t LinkBefore[LinkSettingsSize];
};

// What the link operations gave, filled as they run.
struct LinkOutcome {
  EFI_STATUS Override = EFI_SUCCESS;
  bool HasOptionalHook = false;
  EFI_STATUS Optional = EFI_SUCCESS;
  const LinkWideRecord *LinkWide = nullptr;
  uint32_t LinkWideSize = 0;
  const PerLaneRecord *PerLane = nullptr;
  uint32_t PerLaneSize = 0;
  const ShortLinkRecord *Short = nullptr;
  uint32_t ShortSize = 0;
};

template <typename Block>
bool FetchBlock(SkuConfigStorePpi *Store, const EFI_GUID &Guid, Block *Out) {
  uint32_t Size = sizeof(Block);
  return Store->GetData(Store, &Guid, Out, &Size) == EFI_SUCCESS && Size == sizeof(Block);
}

// Output has: Phase(Name); Gpio(Block or null), GpioEntry(Entry); Clock(Block or null);
// StrapFieldRead(Entry), Straps(Words or null, Unterminated); ChipsetBlock(Block or null),
// RootComplexBase(), HookStarting(Name), HookReturned(Early, Status, Base), BetweenHooks(),
// AfterHooks(); LinkBlock(Block or null), LinkOverridden(Outcome), LinkChange(Offset, Width, Was,
// Now), OptionalHookRan(Outcome), LinkTablesAsked(), LinkDone(Outcome).
template <typename Output>
void RunConsumerSteps(SkuConfigStorePpi *Store, const ConsumerChoices &C, ConsumerBuffers &B, Output &Out) {
  Out.Phase(ConsumerPhase);
  GpioInitBlock Gpio{};
  const bool HasGpio = FetchBlock(Store, GpioInitBlockGuid, &Gpio);
  Out.Gpio(HasGpio ? &Gpio : nullptr);
  for (uint32_t i = 0; HasGpio && i < GpioEntryCount && Gpio.Entries[i].Port != GpioListEnd; ++i) {
    Out.GpioEntry(Gpio.Entries[i]);
  }
  ClockGenBlock Clock{};
  Out.Clock(FetchBlock(Store, ClockGenBlockGuid, &Clock) ? &Clock : nullptr);

  StrapTableBlock Straps{};
  if (FetchBlock(Store, StrapTableBlockGuid, &Straps)) {
    uint32_t Words[StrapWordCount] = {};
    const uint32_t Count = ApplyStrapTable(Straps, Words, [&](const StrapEntry &E) { Out.StrapFieldRead(E); });
    Out.Straps(Words, Count == MaxStrapEntries);
  } else {
    Out.Straps(nullptr, false);
  }

  ChipsetHookBlock Hooks{};
  const bool HasHooks = FetchBlock(Store, ChipsetHookBlockGuid, &Hooks);
  Out.ChipsetBlock(HasHooks ? &Hooks : nullptr);
  if (HasHooks) {
    FillChipsetSettings(B.Chipset, C.Hooks);
    auto Run = [&](const char *Name, bool Early, CHIPSET_HOOK Hook) {
      const uint32_t Base = Out.RootComplexBase();
      Out.HookStarting(Name);
      const EFI_STATUS Status = Hook(B.Chipset);
      Out.HookReturned(Early, Status, Base);
    };
    Run("EarlyHook", true, Hooks.EarlyHook);
    Out.BetweenHooks();
    Run("LateHook", false, Hooks.LateHook);
    Out.AfterHooks();
  }

  LinkConfigBlock Link{};
  const bool HasLink = FetchBlock(Store, LinkConfigBlockGuid, &Link);
  Out.LinkBlock(HasLink ? &Link : nullptr);
  if (!HasLink) {
    return;
  }
  __builtin_memset(B.Link, 0, sizeof B.Link);
  __builtin_memset(B.LinkBefore, 0, sizeof B.LinkBefore);
  LinkOutcome R;
  Out.Phase("OverrideLinkSettings");
  R.Override = Link.OverrideLinkSettings(B.Link);
  R.HasOptionalHook = Link.OptionalHook != nullptr;
  Out.LinkOverridden(R);
  ForEachLinkChange(B.LinkBefore, B.Link, [&](uint32_t Offset, uint32_t Width, uint32_t Was, uint32_t Now) {
    Out.LinkChange(Offset, Width, Was, Now);
  });
  if (R.HasOptionalHook) {
    Out.Phase("OptionalHook");
    R.Optional = Link.OptionalHook();
    Out.OptionalHookRan(R);
  }
  Out.LinkTablesAsked();
  Out.Phase("GetLinkTables");
  Link.GetLinkTables(C.SelectA, C.SelectB, &R.LinkWide, &R.LinkWideSize, &R.PerLane, &R.PerLaneSize);
  Out.Phase("GetShortLinkTable");
  Link.GetShortLinkTable(&R.Short, &R.ShortSize);
  Out.Phase(ConsumerPhase);
  Out.LinkDone(R);
}

}  // namespace pei

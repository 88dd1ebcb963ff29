/*
 * Turns the consumer's steps into report records. RunConsumer hands pei::RunConsumerSteps a
 * ReportOutput, whose methods take the result of each step and print it, together with the one
 * file-wide set of Buffers. Besides printing, ReportOutput touches the hardware itself: it
 * supplies the root-complex base, sets a SATA register between the two hooks and reads registers
 * back after them. An absent block still gives its full record, filled with zeros; for a present
 * hook or link block the record is left to HookReturned or LinkDone, which have the results.
 */
#include "fwhost/Consumer.h"

#include "BoardSettingsBlocks.h"
#include "ChipsetHookBlock.h"
#include "ChipsetRegisters.h"
#include "Guids.h"
#include "LinkConfigBlock.h"
#include "fwhost/Line.h"
#include "fwhost/Ports.h"
#include "fwhost/TracedCpu.h"
#include "pei/Consumer.h"

namespace fwhost {
namespace {

pei::ConsumerBuffers Buffers;

// The volatile access makes the read happen each time, at exactly this width, which device
// registers need.
uint16_t Mmio16(uint32_t Address) {
  return *reinterpret_cast<volatile uint16_t *>(Address);
}
uint32_t Mmio32(uint32_t Address) {
  return *reinterpret_cast<volatile uint32_t *>(Address);
}

// Each step as report lines.
struct ReportOutput {
  const pei::ConsumerChoices &S;

  void Phase(const char *Name) { TracePhase(Name); }
  void Gpio(const GpioInitBlock *Block) { Line("gpio").Hex(Block != nullptr ? 1 : 0); }
  void GpioEntry(const GpioRegisterEntry &E) { Line("gpioentry").Hex(E.Port).Hex(E.Value); }
  // Both branches write the same six fields, since readers of the report check the count; the null
  // byte string comes out as "-".
  void Clock(const ClockGenBlock *Clock) {
    if (Clock == nullptr) {
      Line("clock").Hex(0).Hex(0).Hex(0).Hex(0).Hex(0).Bytes(nullptr, 0);
      return;
    }
    Line("clock")
        .Hex(1)
        .Hex(Clock->Param0)
        .Hex(Clock->Param1)
        .Hex(Clock->Param2)
        .Hex(Clock->Param3)
        .Bytes(Clock->ClockBytes, sizeof Clock->ClockBytes);
  }
  void StrapFieldRead(const StrapEntry &E) {
    Line("strapfield").Hex(E.StrapIndex).Hex(E.BitOffset).Hex(E.BitWidth).Hex(E.Value);
  }
  // The second field is the inverse of Unterminated: 1 means the table's end was found. The words
  // are listed in either case.
  void Straps(const uint32_t *Words, bool Unterminated) {
    if (Words == nullptr) {
      Line("straps").Hex(0).Hex(0);
      return;
    }
    Line("straps").Hex(1).Hex(Unterminated ? 0 : 1);
    for (uint32_t w = 0; w < pei::StrapWordCount; ++w) {
      Line("strapword").Hex(w).Hex(Words[w]);
    }
  }
  // Only absence is reported here, one record for each hook; a present block gets its records from
  // HookReturned.
  void ChipsetBlock(const ChipsetHookBlock *Block) {
    if (Block == nullptr) {
      Line("hook").Word("early").Hex(0).Hex(0).Hex(0);
      Line("hook").Word("late").Hex(0).Hex(0).Hex(0);
    }
  }
  uint32_t RootComplexBase() { return Mmio32(PciExpressAddress(LpcFunction, RootComplexBaseRegister)); }
  void HookStarting(const char *Name) { TracePhase(Name); }
  void HookReturned(bool Early, EFI_STATUS Status, uint32_t Base) {
    // Flushed first, so that accesses still held by the trace come out ahead of the hook's own
    // record.
    TraceFlush();
    Line("hook").Word(Early ? "early" : "late").Hex(1).Hex(Status).Hex(Base);
  }
  // The SATA function reports bits 7:6 of register 0x90 as 10b, so LateHook's 0x9C step runs.
  void BetweenHooks() {
    // Only bits 7:6 change: 0x0041 becomes 0x0081. The line below reads the register again, so it
    // shows what the device kept, not what was written.
    const uint32_t Control = PciExpressAddress(SataFunction, SataModeRegister);
    *reinterpret_cast<volatile uint16_t *>(Control) = static_cast<uint16_t>((Mmio16(Control) & ~0xC0u) | 0x80u);
    Line("readback").Word("sata90").Hex(Mmio16(Control));
  }
  // The phase goes back to the consumer first, so that the reads below are not put down to a hook.
  void AfterHooks() {
    TracePhase(pei::ConsumerPhase);
    Line("readback").Word("sata9c").Hex(Mmio16(PciExpressAddress(SataFunction, SataSettingRegister)));
    Line("readback").Word("lpcb8").Hex(Mmio32(PciExpressAddress(LpcFunction, LpcRegisterB8)));
    // The sideband interface as the hooks left it: busy still set when its last operation never
    // completed, the address register naming that operation's address. Where the hooks are not
    // traced (under the UEFI firmware) this is what tells that their sideband entries timed out.
    const uint32_t Base = RootComplexBase() & ~RootComplexEnable;
    Line("readback").Word("sidebandStatus").Hex(Mmio16(Base + SidebandStatusRegister));
    Line("readback").Word("sidebandAddress").Hex(Mmio32(Base + SidebandAddressRegister));
  }
  // The selections are real even without a block; the other fields are zero.
  void LinkBlock(const LinkConfigBlock *Block) {
    if (Block == nullptr) {
      Line("link").Hex(0).Hex(0).Hex(0).Hex(0).Hex(S.SelectA).Hex(S.SelectB).Hex(0);
    }
  }
  void LinkOverridden(const pei::LinkOutcome &) {}
  void LinkChange(uint32_t Offset, uint32_t Width, uint32_t Was, uint32_t Now) {
    Line("linkchange").Hex(Offset).Hex(Width).Hex(Was).Hex(Now);
  }
  void OptionalHookRan(const pei::LinkOutcome &) {}
  void LinkTablesAsked() {}
  void LinkDone(const pei::LinkOutcome &R) {
    Line("link")
        .Hex(1)
        .Hex(R.Override)
        .Hex(R.HasOptionalHook ? 1 : 0)
        .Hex(R.Optional)
        .Hex(S.SelectA)
        .Hex(S.SelectB)
        .Hex(R.PerLane != nullptr ? 1 : 0);
    // A size counts only when its pointer is set; a missing table is passed as length 0 and prints
    // "-".
    Line("linktable").Word("linkWide").Bytes(R.LinkWide, R.LinkWide != nullptr ? R.LinkWideSize : 0);
    Line("linktable").Word("perLane").Bytes(R.PerLane, R.PerLane != nullptr ? R.PerLaneSize : 0);
    Line("linktable").Word("short").Bytes(R.Short, R.Short != nullptr ? R.ShortSize : 0);
  }
};

}  // namespace

void RunConsumer(SkuConfigStorePpi *Store, const pei::ConsumerChoices &Choices) {
  ReportOutput Out{Choices};
  pei::RunConsumerSteps(Store, Choices, Buffers, Out);
}

}  // namespace fwhost

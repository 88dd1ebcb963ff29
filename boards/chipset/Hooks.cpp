// EarlyHook and LateHook in their per-board forms.
#include "boards/chipset/ChipsetBoard.h"
#include "boards/chipset/Sideband.h"
#include "platform/Cpu.h"

namespace {

constexpr uint32_t SataAt = PciExpressAddress(SataFunction, 0);
constexpr uint32_t SecondSataAt = PciExpressAddress(SecondSataFunction, 0);
constexpr uint32_t RootComplexBaseAt = PciExpressAddress(LpcFunction, RootComplexBaseRegister);
constexpr uint32_t LpcB8ConfigAddress = PciConfigAddress(LpcFunction, LpcRegisterB8);
constexpr uint16_t GpioPort538 = 0x538;
constexpr uint16_t Port528 = 0x528;

uint8_t SettingsByte(const void *Settings, uint32_t Offset) {
  return static_cast<const uint8_t *>(Settings)[Offset];
}

// Register 0x9C bits 7:6 of a function whose register 0x90 reads 10b there: 10b for a settings byte
// of 1, 01b otherwise.
void ProgramSataBits(const MmioAccess &Mmio, uint32_t FunctionAt, uint8_t Setting) {
  uint16_t Control = Mmio.Read16(FunctionAt + SataModeRegister);
  if ((Control & 0xC0) != 0x80) {
    return;
  }
  uint16_t Value = Mmio.Read16(FunctionAt + SataSettingRegister);
  Value = static_cast<uint16_t>((Value & ~0xC0u) | (Setting == 1 ? 0x80u : 0x40u));
  Mmio.Write16(FunctionAt + SataSettingRegister, Value);
}

uint32_t RootComplexBase(const MmioAccess &Mmio) {
  return Mmio.Read32(RootComplexBaseAt) & ~RootComplexEnable;
}

void LateHookCommon(const MmioAccess &Mmio, void *Settings) {
  ProgramSataBits(Mmio, SataAt, SettingsByte(Settings, SataSettingsOffset));
  ProgramSataBits(Mmio, SecondSataAt, SettingsByte(Settings, SecondSataSettingsOffset));
  const uint32_t Base = RootComplexBase(Mmio);
  ApplySidebandTable(Mmio, Base, ThisChipsetBoard.Primary.Entries, ThisChipsetBoard.Primary.Count);
}

// Saves the interrupt flag and disables interrupts; returns whether they were enabled.
bool SaveAndDisableInterrupts() {
  const bool Enabled = (CpuReadEflags() & EFLAGS_IF) != 0;
  CpuDisableInterrupts();
  return Enabled;
}

void RestoreInterrupts(bool Enabled) {
  if (Enabled) {
    CpuEnableInterrupts();
  }
}

}  // namespace

uint32_t GuardedLegacyRead(uint32_t Address) {
  const bool Enabled = SaveAndDisableInterrupts();
  const uint32_t Saved = IoRead32(PciConfigAddressPort);
  IoWrite32(PciConfigAddressPort, Address);
  const uint32_t Value = IoRead32(PciConfigDataPort);
  IoWrite32(PciConfigAddressPort, Saved);
  RestoreInterrupts(Enabled);
  return Value;
}

void GuardedLegacyWrite(uint32_t Address, uint32_t Value) {
  const bool Enabled = SaveAndDisableInterrupts();
  const uint32_t Saved = IoRead32(PciConfigAddressPort);
  IoWrite32(PciConfigAddressPort, Address);
  IoWrite32(PciConfigDataPort, Value);
  IoWrite32(PciConfigAddressPort, Saved);
  RestoreInterrupts(Enabled);
}

EFI_STATUS EFIAPI EarlyHookRewrite(void *Settings) {
  if (SettingsByte(Settings, EarlyHookSettingsOffset) != 0) {
    return EFI_SUCCESS;
  }
  // Written back unchanged: the write itself is what the board needs.
  IoWrite32(GpioPort538, IoRead32(GpioPort538));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI EarlyHookEmpty(void *) {
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LateHookShort(void *Settings) {
  LateHookCommon(CpuMmio(), Settings);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LateHookFull(void *Settings) {
  const MmioAccess Mmio = CpuMmio();
  LateHookCommon(Mmio, Settings);
  const uint32_t Base = RootComplexBase(Mmio);
  ApplySidebandTable(Mmio, Base, ThisChipsetBoard.Secondary.Entries, ThisChipsetBoard.Secondary.Count);
  GuardedLegacyWrite(LpcB8ConfigAddress, GuardedLegacyRead(LpcB8ConfigAddress) | 0x30);
  IoWrite16(Port528, static_cast<uint16_t>(IoRead16(Port528) | 0x4));
  return EFI_SUCCESS;
}

// EarlyHook and LateHook in their per-board forms.
#include "boards/chipset/ChipsetBoard.h"
#include "boards/chipset/Sideband.h"
#include "platform/Cpu.h"

namespace {

// Build-time base of the memory-mapped PCI configuration window; addresses use its low 32 bits.
constexpr uint64_t PciExpressBase = 0x80000000;

constexpr uint32_t PciAddress(uint32_t Bus, uint32_t Device, uint32_t Function, uint32_t Register) {
  return static_cast<uint32_t>(PciExpressBase) + (Bus << 20) + (Device << 15) + (Function << 12) + Register;
}

constexpr uint32_t SataFunction = PciAddress(0, 31, 2, 0);
constexpr uint32_t SecondSataFunction = PciAddress(0, 17, 4, 0);
constexpr uint32_t RootComplexBaseRegister = PciAddress(0, 31, 0, 0xF0);
static_assert(SataFunction == 0x800FA000 && SecondSataFunction == 0x8008C000 && RootComplexBaseRegister == 0x800F80F0);

constexpr uint16_t LegacyAddressPort = 0xCF8;
constexpr uint16_t LegacyDataPort = 0xCFC;
constexpr uint32_t LpcRegisterB8 = 0x8000F8B8;  // enable, bus 0, device 31, function 0, register 0xB8
constexpr uint16_t GpioPort538 = 0x538;
constexpr uint16_t Port528 = 0x528;

uint8_t SettingsByte(const void *Settings, uint32_t Offset) {
  return static_cast<const uint8_t *>(Settings)[Offset];
}

// Register 0x9C bits 7:6 of a function whose register 0x90 reads 10b there: 10b for a settings byte
// of 1, 01b otherwise.
void ProgramSataBits(const MmioAccess &Mmio, uint32_t Function, uint8_t Setting) {
  uint16_t Control = Mmio.Read16(Function + 0x90);
  if ((Control & 0xC0) != 0x80) {
    return;
  }
  uint16_t Value = Mmio.Read16(Function + 0x9C);
  Value = static_cast<uint16_t>((Value & ~0xC0u) | (Setting == 1 ? 0x80u : 0x40u));
  Mmio.Write16(Function + 0x9C, Value);
}

uint32_t RootComplexBase(const MmioAccess &Mmio) {
  return Mmio.Read32(RootComplexBaseRegister) & ~1u;
}

void LateHookCommon(const MmioAccess &Mmio, void *Settings) {
  ProgramSataBits(Mmio, SataFunction, SettingsByte(Settings, SataSettingsOffset));
  ProgramSataBits(Mmio, SecondSataFunction, SettingsByte(Settings, SecondSataSettingsOffset));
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
  const uint32_t Saved = IoRead32(LegacyAddressPort);
  IoWrite32(LegacyAddressPort, Address);
  const uint32_t Value = IoRead32(LegacyDataPort);
  IoWrite32(LegacyAddressPort, Saved);
  RestoreInterrupts(Enabled);
  return Value;
}

void GuardedLegacyWrite(uint32_t Address, uint32_t Value) {
  const bool Enabled = SaveAndDisableInterrupts();
  const uint32_t Saved = IoRead32(LegacyAddressPort);
  IoWrite32(LegacyAddressPort, Address);
  IoWrite32(LegacyDataPort, Value);
  IoWrite32(LegacyAddressPort, Saved);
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
  GuardedLegacyWrite(LpcRegisterB8, GuardedLegacyRead(LpcRegisterB8) | 0x30);
  IoWrite16(Port528, static_cast<uint16_t>(IoRead16(Port528) | 0x4));
  return EFI_SUCCESS;
}

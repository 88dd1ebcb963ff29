#include "boards/chipset/Sideband.h"

#include "platform/Cpu.h"

namespace {

constexpr uint8_t BusyBit = 0x01;
constexpr uint8_t CompletionStatusBits = 0x06;

// Polls the low byte of the status register until busy clears; false when it never does.
bool WaitWhileBusy(uint32_t Base, uint8_t *Status) {
  for (uint32_t Poll = 0; Poll < SidebandPollLimit; ++Poll) {
    *Status = MmioRead8(Base + SidebandStatusRegister);
    if ((*Status & BusyBit) == 0) {
      return true;
    }
  }
  return false;
}

void SetOpcode(uint32_t Base, uint8_t Opcode) {
  uint16_t Command = MmioRead16(Base + SidebandStatusRegister);
  MmioWrite16(Base + SidebandStatusRegister, static_cast<uint16_t>((Command & 0x00FF) | (Opcode << 8)));
}

// Starts the operation and waits for it; the completion status decides the result.
EFI_STATUS StartAndWait(uint32_t Base) {
  uint16_t Command = MmioRead16(Base + SidebandStatusRegister);
  MmioWrite16(Base + SidebandStatusRegister, static_cast<uint16_t>(Command | BusyBit));
  uint8_t Status = 0;
  if (!WaitWhileBusy(Base, &Status) || (Status & CompletionStatusBits) != 0) {
    return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS SidebandRead(uint32_t Base, uint32_t Address, uint32_t *Value) {
  uint8_t Status = 0;
  if (!WaitWhileBusy(Base, &Status)) {
    return EFI_DEVICE_ERROR;
  }
  MmioWrite32(Base + SidebandAddressRegister, Address);
  SetOpcode(Base, SidebandOpcodeRead);
  MmioWrite16(Base + SidebandRoutingRegister, SidebandRouting);
  EFI_STATUS Result = StartAndWait(Base);
  if (EFI_ERROR(Result)) {
    return Result;
  }
  *Value = MmioRead32(Base + SidebandDataRegister);
  return EFI_SUCCESS;
}

EFI_STATUS SidebandReadModifyWrite(uint32_t Base, uint32_t Address, uint32_t AndMask, uint32_t OrValue) {
  uint32_t Value = 0;
  EFI_STATUS Status = SidebandRead(Base, Address, &Value);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The write reuses the address the read left in the address register.
  SetOpcode(Base, SidebandOpcodeWrite);
  MmioWrite32(Base + SidebandDataRegister, (Value & AndMask) | OrValue);
  MmioWrite16(Base + SidebandRoutingRegister, SidebandRouting);
  return StartAndWait(Base);
}

void ApplySidebandTable(uint32_t Base, const SidebandTableEntry *Table, uint32_t Count) {
  for (uint32_t Index = 0; Index < Count; ++Index) {
    SidebandReadModifyWrite(Base, Table[Index].Address, Table[Index].AndMask, Table[Index].OrValue);
  }
}

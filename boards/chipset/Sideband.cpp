#include "boards/chipset/Sideband.h"

namespace {

// Polls the low byte of the status register until busy clears, at most SidebandPollLimit times;
// the last value read, with busy still set when it never cleared.
__attribute__((always_inline)) inline uint8_t WaitWhileBusy(const MmioAccess &Mmio, uint32_t Status) {
  uint8_t Value;
  uint32_t Polls = SidebandPollLimit;
  do {
    Value = Mmio.Read8(Status);
  } while ((Value & SidebandBusy) != 0 && --Polls != 0);
  return Value;
}

__attribute__((always_inline)) inline void SetOpcode(const MmioAccess &Mmio, uint32_t Status, uint8_t Opcode) {
  Mmio.Write16(Status, static_cast<uint16_t>((Mmio.Read16(Status) & 0x00FF) | (Opcode << 8)));
}

// Starts the operation and waits for it; busy left set or a completion status is a failure.
__attribute__((always_inline)) inline EFI_STATUS StartAndWait(const MmioAccess &Mmio, uint32_t Status) {
  Mmio.Write16(Status, static_cast<uint16_t>(Mmio.Read16(Status) | SidebandBusy));
  return (WaitWhileBusy(Mmio, Status) & (SidebandBusy | SidebandCompletionStatus)) == 0 ? EFI_SUCCESS
                                                                                        : EFI_DEVICE_ERROR;
}

}  // namespace

EFI_STATUS SidebandRead(const MmioAccess &Mmio, uint32_t Base, uint32_t Address, uint32_t *Value) {
  const uint32_t Status = Base + SidebandStatusRegister;
  if ((WaitWhileBusy(Mmio, Status) & SidebandBusy) != 0) {
    return EFI_DEVICE_ERROR;
  }
  Mmio.Write32(Base + SidebandAddressRegister, Address);
  SetOpcode(Mmio, Status, SidebandOpcodeRead);
  Mmio.Write16(Base + SidebandRoutingRegister, SidebandRouting);
  EFI_STATUS Result = StartAndWait(Mmio, Status);
  if (EFI_ERROR(Result)) {
    return Result;
  }
  *Value = Mmio.Read32(Base + SidebandDataRegister);
  return EFI_SUCCESS;
}

EFI_STATUS SidebandReadModifyWrite(const MmioAccess &Mmio, uint32_t Base, uint32_t Address, uint32_t AndMask,
                                   uint32_t OrValue) {
  uint32_t Value = 0;
  EFI_STATUS Status = SidebandRead(Mmio, Base, Address, &Value);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The write reuses the address the read left in the address register.
  SetOpcode(Mmio, Base + SidebandStatusRegister, SidebandOpcodeWrite);
  Mmio.Write32(Base + SidebandDataRegister, (Value & AndMask) | OrValue);
  Mmio.Write16(Base + SidebandRoutingRegister, SidebandRouting);
  return StartAndWait(Mmio, Base + SidebandStatusRegister);
}

void ApplySidebandTable(const MmioAccess &Mmio, uint32_t Base, const SidebandTableEntry *Table, uint32_t Count) {
  for (uint32_t Index = 0; Index < Count; ++Index) {
    SidebandReadModifyWrite(Mmio, Base, Table[Index].Address, Table[Index].AndMask, Table[Index].OrValue);
  }
}

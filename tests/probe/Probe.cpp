/*
 * Wraps the platform library's memory, port, MMIO, CPU and PEI service calls in EFIAPI functions
 * and gathers them in one constant table. At dispatch the entry point fills a heap record with the
 * IDT base, a time stamp and a PPI descriptor that points to that table. It then writes the POST
 * code, publishes the same time stamp in a GUID HOB and installs the descriptor last, so a failed
 * allocation or HOB leaves no PPI behind.
 */
#include "tests/probe/ProbePpi.h"

#include "platform/Cpu.h"
#include "platform/Memory.h"
#include "platform/PeiServices.h"

namespace {

EFI_PEI_SERVICES_REF EFIAPI ServicesRef() {
  return GetPeiServicesRef();
}
void *EFIAPI Copy(void *D, const void *S, UINTN L) {
  return CopyMem(D, S, L);
}
void *EFIAPI Fill(void *B, UINTN L, uint8_t V) {
  return SetMem(B, L, V);
}
void *EFIAPI Zero(void *B, UINTN L) {
  return ZeroMem(B, L);
}
void *EFIAPI Fill32(void *B, UINTN L, uint32_t V) {
  return SetMem32(B, L, V);
}
void *EFIAPI Fill64(void *B, UINTN L, uint64_t V) {
  return SetMem64(B, L, V);
}
// A plain struct assignment leaves the copy of the 256 bytes to the compiler; going through
// CopyMem would no longer exercise that path.
void EFIAPI AssignBlob(ProbeBlob *D, const ProbeBlob *S) {
  *D = *S;
}
void EFIAPI ClearBlob(ProbeBlob *D) {
  *D = ProbeBlob{};
}

// Width counts bytes; whatever is neither 1 nor 2 becomes a 32-bit access.
uint32_t EFIAPI PortRead(uint16_t Port, uint32_t Width) {
  return Width == 1 ? IoRead8(Port) : Width == 2 ? IoRead16(Port) : IoRead32(Port);
}
void EFIAPI PortWrite(uint16_t Port, uint32_t Width, uint32_t Value) {
  if (Width == 1) {
    // The cast keeps the low byte: 0x1234 at width 1 writes 0x34.
    IoWrite8(Port, static_cast<uint8_t>(Value));
  } else if (Width == 2) {
    IoWrite16(Port, static_cast<uint16_t>(Value));
  } else {
    IoWrite32(Port, Value);
  }
}
uint32_t EFIAPI MemRead(uint32_t A, uint32_t Width) {
  return Width == 1 ? MmioRead8(A) : Width == 2 ? MmioRead16(A) : MmioRead32(A);
}
void EFIAPI MemWrite(uint32_t A, uint32_t Width, uint32_t Value) {
  if (Width == 1) {
    MmioWrite8(A, static_cast<uint8_t>(Value));
  } else if (Width == 2) {
    MmioWrite16(A, static_cast<uint16_t>(Value));
  } else {
    MmioWrite32(A, Value);
  }
}
uint64_t EFIAPI Tsc() {
  return CpuReadTsc();
}
uint32_t EFIAPI Eflags() {
  return CpuReadEflags();
}
void EFIAPI Cli() {
  CpuDisableInterrupts();
}
void EFIAPI Sti() {
  CpuEnableInterrupts();
}
EFI_STATUS EFIAPI Allocate(UINTN Size, void **Buffer) {
  return PeiAllocatePool(Size, Buffer);
}
// Length covers the HOB's header too, and the caller fills in the GUID.
EFI_STATUS EFIAPI MakeHob(uint16_t Length, void **Hob) {
  return PeiCreateHob(EFI_HOB_TYPE_GUID_EXTENSION, Length, Hob);
}
EFI_STATUS EFIAPI Locate(const EFI_GUID *Guid, void **Ppi) {
  return PeiLocatePpi(Guid, 0, nullptr, Ppi);
}

// Filled by position, so the order must follow ProbePpi; Cli and Sti share a type, and swapping
// them would still compile.
const ProbePpi Probe = {ProbeSignature, &ServicesRef, &Copy,     &Fill,      &Zero,    &Fill32,   &Fill64,
                        &AssignBlob,    &ClearBlob,   &PortRead, &PortWrite, &MemRead, &MemWrite, &Tsc,
                        &Eflags,        &Cli,         &Sti,      &Allocate,  &MakeHob, &Locate};

// Records what it saw in a heap record, reports a POST code, publishes a HOB and installs its PPI.
EFI_STATUS EFIAPI ProbeEntry(EFI_PEI_FILE_HANDLE, EFI_PEI_SERVICES_REF) {
  ProbeRecord *Record = nullptr;
  EFI_STATUS Status = PeiAllocatePool(sizeof(ProbeRecord), reinterpret_cast<void **>(&Record));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Pool memory comes with no promise of being zero.
  ZeroMem(Record, sizeof(*Record));
  Record->Signature = ProbeSignature;
  Record->IdtBase = CpuReadIdtBase();
  Record->Tsc = CpuReadTsc();
  Record->Descriptor.Flags = EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
  Record->Descriptor.Guid = &ProbePpiGuid;
  Record->Descriptor.Ppi = const_cast<ProbePpi *>(&Probe);

  IoWrite8(ProbePostPort, ProbePostCode);

  EFI_HOB_GUID_TYPE *Hob = nullptr;
  // 24 bytes of header and GUID plus 8 of data: 32.
  Status = PeiCreateHob(EFI_HOB_TYPE_GUID_EXTENSION, sizeof(EFI_HOB_GUID_TYPE) + sizeof(uint64_t),
                        reinterpret_cast<void **>(&Hob));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  CopyMem(&Hob->Name, &ProbeHobGuid, sizeof(EFI_GUID));
  CopyMem(Hob + 1, &Record->Tsc, sizeof(uint64_t));

  return PeiInstallPpi(&Record->Descriptor);
}

}  // namespace

PEI_MODULE_ENTRY_POINT(ProbeEntry)

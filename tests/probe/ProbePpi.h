// A test-only module that exposes the platform library to the tests from inside a module binary.
#pragma once

#include "Guids.h"
#include "PiPei.h"

inline constexpr EFI_GUID ProbePpiGuid = MakeGuid("7f1d3b52-9c4e-4a8b-b2d6-0e5f1a3c7d91");
inline constexpr EFI_GUID ProbeHobGuid = MakeGuid("3a9e6c10-58d2-4b7f-a1e4-96c0d2b8f573");
inline constexpr uint32_t ProbeSignature = Signature32('P', 'R', 'B', 'E');
inline constexpr uint16_t ProbePostPort = 0x80;
inline constexpr uint8_t ProbePostCode = 0x42;

// What the entry point leaves in the heap; the installed descriptor is part of it.
struct ProbeRecord {
  uint32_t Signature;
  uint32_t IdtBase;
  uint64_t Tsc;
  EFI_PEI_PPI_DESCRIPTOR Descriptor;
};

struct ProbeBlob {
  uint8_t Bytes[256];
};

struct ProbePpi {
  uint32_t Signature;
  EFI_PEI_SERVICES_REF(EFIAPI *ServicesRef)();
  void *(EFIAPI *Copy)(void *Destination, const void *Source, UINTN Length);
  void *(EFIAPI *Fill)(void *Buffer, UINTN Length, uint8_t Value);
  void *(EFIAPI *Zero)(void *Buffer, UINTN Length);
  void *(EFIAPI *Fill32)(void *Buffer, UINTN Length, uint32_t Value);
  void *(EFIAPI *Fill64)(void *Buffer, UINTN Length, uint64_t Value);
  void(EFIAPI *AssignBlob)(ProbeBlob *Destination, const ProbeBlob *Source);  // compiler's memcpy
  void(EFIAPI *ClearBlob)(ProbeBlob *Destination);                            // compiler's memset
  uint32_t(EFIAPI *PortRead)(uint16_t Port, uint32_t Width);
  void(EFIAPI *PortWrite)(uint16_t Port, uint32_t Width, uint32_t Value);
  uint32_t(EFIAPI *MemRead)(uint32_t Address, uint32_t Width);
  void(EFIAPI *MemWrite)(uint32_t Address, uint32_t Width, uint32_t Value);
  uint64_t(EFIAPI *Tsc)();
  uint32_t(EFIAPI *Eflags)();
  void(EFIAPI *Cli)();
  void(EFIAPI *Sti)();
  EFI_STATUS(EFIAPI *Allocate)(UINTN Size, void **Buffer);
  EFI_STATUS(EFIAPI *MakeHob)(uint16_t Length, void **Hob);
  EFI_STATUS(EFIAPI *Locate)(const EFI_GUID *Guid, void **Ppi);
};

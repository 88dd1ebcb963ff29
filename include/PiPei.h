// The PEI Foundation interfaces the modules use: services table, PPI and notify descriptors, HOBs.
#pragma once

#include "Uefi.h"

// Fixes the binary interface between PEI modules and the Foundation that loads them. A module's
// entry point receives a pointer to the services table pointer, calls through it, and passes that
// same reference back as the first argument. With it the module publishes and finds PPIs by GUID,
// registers notify functions that run when a PPI appears, and creates or walks HOBs, the records
// that carry data onward. Both sides are built separately, so the assertions pin the 32-bit
// layouts.
struct EFI_PEI_SERVICES;
typedef const EFI_PEI_SERVICES **EFI_PEI_SERVICES_REF;

// InstallPpi takes an array of these with no count, so the last one must carry the terminate flag.
// The descriptors are kept by reference, so they and what they point to must outlive the call.
struct EFI_PEI_PPI_DESCRIPTOR {
  uint32_t Flags;
  const EFI_GUID *Guid;
  void *Ppi;
};
static_assert(sizeof(EFI_PEI_PPI_DESCRIPTOR) == 12);

struct EFI_PEI_NOTIFY_DESCRIPTOR;
typedef EFI_STATUS(EFIAPI *EFI_PEIM_NOTIFY_ENTRY_POINT)(EFI_PEI_SERVICES_REF PeiServices,
                                                        EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor, void *Ppi);
// Notify receives this descriptor back together with the interface that triggered it, so one
// function can serve several registrations.
struct EFI_PEI_NOTIFY_DESCRIPTOR {
  uint32_t Flags;
  const EFI_GUID *Guid;
  EFI_PEIM_NOTIFY_ENTRY_POINT Notify;
};
static_assert(sizeof(EFI_PEI_NOTIFY_DESCRIPTOR) == 12);
// Matching layouts let code read Flags and Guid before it knows which of the two kinds of
// descriptor it holds.
static_assert(offsetof(EFI_PEI_NOTIFY_DESCRIPTOR, Notify) == offsetof(EFI_PEI_PPI_DESCRIPTOR, Ppi));

inline constexpr uint32_t EFI_PEI_PPI_DESCRIPTOR_PPI = 0x00000010;
inline constexpr uint32_t EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK = 0x00000020;
inline constexpr uint32_t EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH = 0x00000040;
// Mask of both notify kinds, 0x20 | 0x40; a nonzero result tells a notify descriptor from a PPI
// one.
inline constexpr uint32_t EFI_PEI_PPI_DESCRIPTOR_NOTIFY_TYPES = 0x00000060;
// Without this bit on the last entry, a walk over the list runs past the end of the array.
inline constexpr uint32_t EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST = 0x80000000;

// HOBs.
inline constexpr uint16_t EFI_HOB_TYPE_HANDOFF = 0x0001;
inline constexpr uint16_t EFI_HOB_TYPE_GUID_EXTENSION = 0x0004;
inline constexpr uint16_t EFI_HOB_TYPE_END_OF_HOB_LIST = 0xFFFF;

// HobLength counts this header too, so the next HOB starts HobLength bytes after the current one.
// The walk ends at the type 0xFFFF.
struct EFI_HOB_GENERIC_HEADER {
  uint16_t HobType;
  uint16_t HobLength;
  uint32_t Reserved;
};
static_assert(sizeof(EFI_HOB_GENERIC_HEADER) == 8);

// The data begins 24 bytes in. For PlatformInfoHobDataSize, 0x80 bytes, the whole HOB is 24 + 128
// = 152 bytes long.
struct EFI_HOB_GUID_TYPE {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_GUID Name;
  // Data follows.
};
static_assert(sizeof(EFI_HOB_GUID_TYPE) == 24);

// First HOB in the list. Its addresses are 64-bit even on a 32-bit platform, so they need
// narrowing before use as pointers.
struct EFI_HOB_HANDOFF_INFO_TABLE {
  EFI_HOB_GENERIC_HEADER Header;
  uint32_t Version;
  uint32_t BootMode;
  uint64_t EfiMemoryTop;
  uint64_t EfiMemoryBottom;
  uint64_t EfiFreeMemoryTop;
  uint64_t EfiFreeMemoryBottom;
  uint64_t EfiEndOfHobList;
} __attribute__((packed));
static_assert(sizeof(EFI_HOB_HANDOFF_INFO_TABLE) == 56);

// PEI services table. Only the services the system calls are typed (and ReInstallPpi, which the
// bridge calls on the foreign core); the other slots keep their places at their fixed offsets.
struct EFI_TABLE_HEADER {
  uint64_t Signature;
  uint32_t Revision;
  uint32_t HeaderSize;
  uint32_t CRC32;
  uint32_t Reserved;
} __attribute__((packed));
static_assert(sizeof(EFI_TABLE_HEADER) == 24);

// Stored little-endian, the low byte 0x50 comes first, so memory reads 'P', 'E', 'I' and so on.
inline constexpr uint64_t PEI_SERVICES_SIGNATURE = 0x5652455320494550ull;  // "PEI SERV"

typedef EFI_STATUS(EFIAPI *EFI_PEI_INSTALL_PPI)(EFI_PEI_SERVICES_REF PeiServices,
                                                const EFI_PEI_PPI_DESCRIPTOR *PpiList);
typedef EFI_STATUS(EFIAPI *EFI_PEI_REINSTALL_PPI)(EFI_PEI_SERVICES_REF PeiServices,
                                                  const EFI_PEI_PPI_DESCRIPTOR *OldPpi,
                                                  const EFI_PEI_PPI_DESCRIPTOR *NewPpi);
typedef EFI_STATUS(EFIAPI *EFI_PEI_LOCATE_PPI)(EFI_PEI_SERVICES_REF PeiServices, const EFI_GUID *Guid, UINTN Instance,
                                               EFI_PEI_PPI_DESCRIPTOR **PpiDescriptor, void **Ppi);
typedef EFI_STATUS(EFIAPI *EFI_PEI_NOTIFY_PPI)(EFI_PEI_SERVICES_REF PeiServices,
                                               const EFI_PEI_NOTIFY_DESCRIPTOR *NotifyList);
typedef EFI_STATUS(EFIAPI *EFI_PEI_GET_HOB_LIST)(EFI_PEI_SERVICES_REF PeiServices, void **HobList);
typedef EFI_STATUS(EFIAPI *EFI_PEI_CREATE_HOB)(EFI_PEI_SERVICES_REF PeiServices, uint16_t Type, uint16_t Length,
                                               void **Hob);
typedef EFI_STATUS(EFIAPI *EFI_PEI_ALLOCATE_POOL)(EFI_PEI_SERVICES_REF PeiServices, UINTN Size, void **Buffer);
typedef EFI_STATUS(EFIAPI *EFI_PEI_UNUSED_SERVICE)();

struct EFI_PEI_SERVICES {
  EFI_TABLE_HEADER Hdr;
  EFI_PEI_INSTALL_PPI InstallPpi;             // 0x18
  EFI_PEI_REINSTALL_PPI ReInstallPpi;         // 0x1C
  EFI_PEI_LOCATE_PPI LocatePpi;               // 0x20
  EFI_PEI_NOTIFY_PPI NotifyPpi;               // 0x24
  EFI_PEI_UNUSED_SERVICE GetBootMode;         // 0x28
  EFI_PEI_UNUSED_SERVICE SetBootMode;         // 0x2C
  EFI_PEI_GET_HOB_LIST GetHobList;            // 0x30
  EFI_PEI_CREATE_HOB CreateHob;               // 0x34
  EFI_PEI_UNUSED_SERVICE FfsFindNextVolume;   // 0x38
  EFI_PEI_UNUSED_SERVICE FfsFindNextFile;     // 0x3C
  EFI_PEI_UNUSED_SERVICE FfsFindSectionData;  // 0x40
  EFI_PEI_UNUSED_SERVICE InstallPeiMemory;    // 0x44
  EFI_PEI_UNUSED_SERVICE AllocatePages;       // 0x48
  EFI_PEI_ALLOCATE_POOL AllocatePool;         // 0x4C
  EFI_PEI_UNUSED_SERVICE CopyMem;             // 0x50
  EFI_PEI_UNUSED_SERVICE SetMem;              // 0x54
  EFI_PEI_UNUSED_SERVICE ReportStatusCode;    // 0x58
  EFI_PEI_UNUSED_SERVICE ResetSystem;         // 0x5C
  // This slot and the next hold pointers to interfaces, not functions, but take the same 4 bytes.
  void *CpuIo;                                // 0x60
  void *PciCfg;                               // 0x64
  EFI_PEI_UNUSED_SERVICE FfsFindFileByName;   // 0x68
  EFI_PEI_UNUSED_SERVICE FfsGetFileInfo;      // 0x6C
  EFI_PEI_UNUSED_SERVICE FfsGetVolumeInfo;    // 0x70
  EFI_PEI_UNUSED_SERVICE RegisterForShadow;   // 0x74
  EFI_PEI_UNUSED_SERVICE FindSectionData3;    // 0x78
  EFI_PEI_UNUSED_SERVICE FfsGetFileInfo2;     // 0x7C
  EFI_PEI_UNUSED_SERVICE ResetSystem2;        // 0x80
  EFI_PEI_UNUSED_SERVICE FreePages;           // 0x84
};
static_assert(offsetof(EFI_PEI_SERVICES, InstallPpi) == 0x18);
static_assert(offsetof(EFI_PEI_SERVICES, ReInstallPpi) == 0x1C);
static_assert(offsetof(EFI_PEI_SERVICES, LocatePpi) == 0x20);
static_assert(offsetof(EFI_PEI_SERVICES, NotifyPpi) == 0x24);
static_assert(offsetof(EFI_PEI_SERVICES, GetHobList) == 0x30);
static_assert(offsetof(EFI_PEI_SERVICES, CreateHob) == 0x34);
static_assert(offsetof(EFI_PEI_SERVICES, AllocatePool) == 0x4C);
static_assert(offsetof(EFI_PEI_SERVICES, FreePages) == 0x84);
static_assert(sizeof(EFI_PEI_SERVICES) == 0x88);

// Module entry point shape.
typedef EFI_STATUS(EFIAPI *EFI_PEIM_ENTRY_POINT)(EFI_PEI_FILE_HANDLE FileHandle, EFI_PEI_SERVICES_REF PeiServices);

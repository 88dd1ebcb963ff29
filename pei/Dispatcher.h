// Dispatch from a firmware volume, as the PEI Foundation does it: the volume is validated whole
// first, then its PEIM files are taken in file order, pass after pass, each loaded, relocated and
// run once its DEPEX holds, until a pass dispatches nothing. Freestanding: the host gives memory for
// the images, makes them read-only and calls their entry points (so it can watch them).
#pragma once

#include <stdint.h>

#include "FirmwareVolumeReader.h"
#include "HostCpu.h"
#include "pei/ImageLoader.h"
#include "pei/PeiCore.h"

namespace pei {

inline constexpr uint32_t MaxDispatchFiles = 64;
inline constexpr uint32_t MaxModuleName = 48;
inline constexpr uint32_t ImagePageSize = 4096;  // images are placed and protected by the page

enum class DispatchState : uint8_t {
  Pending,     // its DEPEX never held: not dispatched
  Ran,         // the entry point returned Status
  Refused,     // the image was refused (Error), or no memory was left for it
  Abandoned,   // the host ended the boot while its entry point ran
  NotReached,  // the boot ended before its turn
};

struct DispatchRecord {
  FvFileView File;
  char Name[MaxModuleName];  // the UI name, empty when the file has none
  const uint8_t *Depex;      // null for a file without a DEPEX section (dispatched at once)
  uint32_t DepexSize;
  EFI_PEI_FILE_HANDLE Handle;  // what the entry point receives
  DispatchState State;
  EFI_STATUS Status;
  uint32_t Order;     // 1 for the first module dispatched; 0 when not dispatched
  ImageInfo Info;     // valid once the image section was parsed
  LoadedImage Image;  // where it runs, once loaded (Start is FirstRva into a page for TE)
  ImageError Error;   // why it was refused; Offset counts from the volume's first byte
};

// What the host does around each image. Any member but AllocateImage may be null.
struct DispatchHost {
  void *Context = nullptr;
  // Size bytes for an image, aligned to Alignment (a page): null when there is none.
  uint8_t *(*AllocateImage)(void *Context, const DispatchRecord &Record, uint32_t Size, uint32_t Alignment) = nullptr;
  // The processor table to bind into the image before it turns read-only; null binds nothing.
  const HOST_CPU *(*CpuTable)(void *Context) = nullptr;
  // Calls Bind(Cpu), the image's bind routine, while the image is still writable; false when the boot
  // must end here (the record is then Abandoned). Null: the dispatcher calls it.
  bool (*CallBind)(void *Context, DispatchRecord &Record, HOST_BIND_CPU Bind, const HOST_CPU *Cpu) = nullptr;
  // Makes the loaded image read-only (and executable); false refuses to run it.
  bool (*Protect)(void *Context, const DispatchRecord &Record) = nullptr;
  // Calls Entry(Record.Handle, Services) and sets Record.Status; false when the boot must end
  // here (the record is then Abandoned). Null: the dispatcher calls it.
  bool (*CallEntry)(void *Context, DispatchRecord &Record, EFI_PEIM_ENTRY_POINT Entry,
                    EFI_PEI_SERVICES_REF Services) = nullptr;
  // After each module that ran, and after each refused; false dispatches no more modules (those
  // still pending are then NotReached).
  bool (*AfterModule)(void *Context, const DispatchRecord &Record) = nullptr;
};

// The image of a PEIM file as the dispatcher loads it: its TE or PE32 section, the image's headers
// and relocations (ParseImage) and a section alignment the image pages can keep. False with Error,
// its Offset from the volume's first byte, when the dispatcher would refuse the image.
bool ValidatePeimImage(const FirmwareVolumeReader &Fv, const FvFileView &File, FvSectionView *Section, ImageInfo *Info,
                       ImageError *Error);

class Dispatcher {
 public:
  // Validates the volume; false, with Reader()'s fault and offset, when it is damaged. Nothing is
  // dispatched from a volume that was refused. A volume of more PEIMs than MaxDispatchFiles is
  // refused with TooManyFiles().
  bool Open(const uint8_t *Volume, uint32_t Size);
  const FirmwareVolumeReader &Reader() const { return Fv; }
  bool TooManyFiles() const { return Overflow; }

  // Dispatches every PEIM of the opened volume whose DEPEX comes to hold. Returns how many ran.
  uint32_t Run(Core &TheCore, const DispatchHost &Host);

  uint32_t Count() const { return Files; }
  const DispatchRecord &Record(uint32_t Index) const { return Records[Index]; }
  // The record of the module whose image holds Address, or null.
  const DispatchRecord *RecordAt(uint32_t Address) const;

 private:
  bool Dispatch(Core &TheCore, const DispatchHost &Host, DispatchRecord &R);
  bool Load(const DispatchHost &Host, DispatchRecord &R);
  static bool After(const DispatchHost &Host, const DispatchRecord &R);

  FirmwareVolumeReader Fv;
  DispatchRecord Records[MaxDispatchFiles]{};
  uint32_t Files = 0;
  uint32_t Dispatched = 0;
  bool Overflow = false;
};

}  // namespace pei

#include "bridge/Images.h"

#include "PiPei.h"
#include "boards/ModuleFiles.h"
#include "pei/ImageLoader.h"
#include "pei/PeiCore.h"
#include "platform/Memory.h"
#include "platform/PeiServices.h"

namespace bridge {
namespace {

// The services that find a file and its image section in the volumes the core knows.
using FfsFindNextVolume = EFI_STATUS(EFIAPI *)(EFI_PEI_SERVICES_REF Services, UINTN Instance, void **Volume);
using FfsFindSectionData = EFI_STATUS(EFIAPI *)(EFI_PEI_SERVICES_REF Services, uint8_t Type, EFI_PEI_FILE_HANDLE File,
                                                void **Data);
using FfsFindFileByName = EFI_STATUS(EFIAPI *)(const EFI_GUID *Name, void *Volume, EFI_PEI_FILE_HANDLE *File);
constexpr uint32_t FfsFindNextVolumeOffset = 0x38, FfsFindSectionDataOffset = 0x40, FfsFindFileByNameOffset = 0x68;
constexpr uint8_t SectionPe32 = 0x10, SectionTe = 0x12;

// EFI_HOB_MEMORY_ALLOCATION: the pages the core copies a shadowed image to are one of these.
constexpr uint16_t MemoryAllocationHob = 0x0002;
struct MemoryAllocation {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_GUID Name;
  uint64_t Base;
  uint64_t Length;
  uint32_t Type;
  uint8_t Reserved[4];
};
static_assert(sizeof(MemoryAllocation) == 48);

constexpr uint32_t LargestImage = 0xFFF0;  // what one pool allocation holds
constexpr uint32_t HeaderSearch = 0x1000;  // where in its pages a copied image's header may lie

template <typename Service>
Service ServiceAt(uint32_t Offset) {
  return reinterpret_cast<Service const *>(*GetPeiServicesRef())[Offset / sizeof(void *)];
}

BoardImage Images[MaxImages];
uint32_t Count = 0;
uint8_t *Scratch = nullptr;  // one image, loaded for comparison

// The file's image section in the volume, parsed.
bool FileImage(const EFI_GUID &Name, const uint8_t **Data, pei::ImageInfo *Info) {
  EFI_PEI_SERVICES_REF Services = GetPeiServicesRef();
  for (UINTN Instance = 0;; ++Instance) {
    void *Volume = nullptr;
    if (ServiceAt<FfsFindNextVolume>(FfsFindNextVolumeOffset)(Services, Instance, &Volume) != EFI_SUCCESS) {
      return false;
    }
    EFI_PEI_FILE_HANDLE File = nullptr;
    if (ServiceAt<FfsFindFileByName>(FfsFindFileByNameOffset)(&Name, Volume, &File) != EFI_SUCCESS) {
      continue;
    }
    const uint8_t Types[] = {SectionTe, SectionPe32};
    for (uint8_t Type : Types) {
      void *Section = nullptr;
      pei::ImageError Error{};
      if (ServiceAt<FfsFindSectionData>(FfsFindSectionDataOffset)(Services, Type, File, &Section) == EFI_SUCCESS &&
          pei::ParseImage(static_cast<const uint8_t *>(Section), LargestImage, Info, &Error)) {
        *Data = static_cast<const uint8_t *>(Section);
        return true;
      }
    }
  }
}

// The file's DEPEX in the volume: FfsFindSectionData gives the data, its 24-bit size sits in the
// section header just before them.
void FileDepex(BoardImage &I) {
  EFI_PEI_SERVICES_REF Services = GetPeiServicesRef();
  for (UINTN Instance = 0; I.Depex == nullptr; ++Instance) {
    void *Volume = nullptr;
    EFI_PEI_FILE_HANDLE File = nullptr;
    void *Section = nullptr;
    if (ServiceAt<FfsFindNextVolume>(FfsFindNextVolumeOffset)(Services, Instance, &Volume) != EFI_SUCCESS) {
      return;
    }
    if (ServiceAt<FfsFindFileByName>(FfsFindFileByNameOffset)(&I.File, Volume, &File) != EFI_SUCCESS ||
        ServiceAt<FfsFindSectionData>(FfsFindSectionDataOffset)(Services, EFI_SECTION_PEI_DEPEX, File, &Section) !=
            EFI_SUCCESS) {
      continue;
    }
    const auto *Header = static_cast<const uint8_t *>(Section) - 4;
    const uint32_t Size = Header[0] | Header[1] << 8 | Header[2] << 16;
    if (Size > 4 && Size != 0xFFFFFF) {
      I.Depex = static_cast<const uint8_t *>(Section);
      I.DepexSize = Size - 4;
    }
  }
}

// An image rebased to run where it lies in its volume runs there, before permanent memory.
void FindInPlace(BoardImage &I, const uint8_t *Data, const pei::ImageInfo &Info) {
  const uint32_t At = reinterpret_cast<uint32_t>(Data);
  if (Info.LinkedBase + Info.FirstRva == At) {
    I.Base = Info.LinkedBase;
    I.End = Info.LinkedBase + Info.SizeOfImage;
    I.InPlace = true;
  }
}

// A copy the core made in permanent memory: the file's image, loaded and relocated here by our own
// loader for the copy's address, equals the copy byte for byte (the header's image base aside).
bool IsCopyOf(const uint8_t *Data, const pei::ImageInfo &Info, uint32_t Copy) {
  const uint32_t Size = pei::LoadedSize(Info);
  pei::LoadedImage Loaded{};
  pei::ImageError Error{};
  if (Size > LargestImage || !pei::LoadImage(Data, LargestImage, Info, Scratch, LargestImage, Copy, &Loaded, &Error)) {
    return false;
  }
  const auto *Bytes = reinterpret_cast<const uint8_t *>(Copy);
  for (uint32_t i = 0; i < Size; ++i) {
    const bool ImageBaseField = i >= Info.ImageBaseOffset && i < Info.ImageBaseOffset + 8;
    if (!ImageBaseField && Bytes[i] != Scratch[i]) {
      return false;
    }
  }
  return true;
}

void FindCopy(BoardImage &I, const uint8_t *Data, const pei::ImageInfo &Info) {
  void *List = nullptr;
  if (Scratch == nullptr || PeiGetHobList(&List) != EFI_SUCCESS) {
    return;
  }
  const uint16_t Signature = Data[0] | Data[1] << 8;
  pei::ForEachHobIn(List, HobListUnbounded, [&](const EFI_HOB_GENERIC_HEADER *H) {
    const auto *A = reinterpret_cast<const MemoryAllocation *>(H);
    if (I.Base != 0 || H->HobType != MemoryAllocationHob || H->HobLength < sizeof *A || A->Base >> 32 != 0) {
      return;
    }
    const uint32_t Base = static_cast<uint32_t>(A->Base);
    const uint32_t Search = A->Length < HeaderSearch ? static_cast<uint32_t>(A->Length) : HeaderSearch;
    for (uint32_t At = Base; At + 2 <= Base + Search && I.Base == 0; At += 4) {
      const auto *P = reinterpret_cast<const uint8_t *>(At);
      if ((P[0] | P[1] << 8) == Signature && IsCopyOf(Data, Info, At)) {
        I.Base = At - Info.FirstRva;
        I.End = I.Base + Info.SizeOfImage;
      }
    }
  });
}

}  // namespace

void ImagesInit(const char *ExtraName, const EFI_GUID &ExtraFile) {
  Count = 0;
  for (uint32_t p = 0; p < FirmwareVolumeCount() && Count < MaxImages; ++p) {
    const char *Name = FirmwareVolumeModule(p);
    for (const ModuleFileEntry &F : ModuleFiles) {
      if (module_files_detail::SameText(F.Module, Name)) {
        Images[Count++] = {Name, F.FileGuid, 0, 0, false, nullptr, 0};
      }
    }
  }
  if (ExtraName != nullptr && Count < MaxImages) {
    Images[Count++] = {ExtraName, ExtraFile, 0, 0, false, nullptr, 0};
  }
  void *Buffer = nullptr;
  if (PeiAllocatePool(LargestImage, &Buffer) == EFI_SUCCESS) {
    Scratch = static_cast<uint8_t *>(Buffer);
  }
}

void ImagesRefresh() {
  for (uint32_t i = 0; i < Count; ++i) {
    BoardImage &I = Images[i];
    const uint8_t *Data = nullptr;
    pei::ImageInfo Info{};
    if (I.Depex == nullptr) {
      FileDepex(I);
    }
    if (I.Base == 0 && FileImage(I.File, &Data, &Info)) {
      FindInPlace(I, Data, Info);
      if (I.Base == 0) {
        FindCopy(I, Data, Info);
      }
    }
  }
}

uint32_t ImageCount() {
  return Count;
}

const BoardImage &Image(uint32_t Index) {
  return Images[Index];
}

bool InBoardLayer(uintptr_t Address) {
  for (int Pass = 0; Pass < 2; ++Pass) {
    for (uint32_t i = 0; i < Count; ++i) {
      if (Images[i].Base != 0 && Address >= Images[i].Base && Address < Images[i].End) {
        return true;
      }
    }
    if (Pass == 0) {
      ImagesRefresh();
    }
  }
  return false;
}

}  // namespace bridge

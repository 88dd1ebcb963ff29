/*
 * Places IA-32 shared objects one behind the other in a fixed stretch of RAM and remembers where
 * each one went. LoadModule checks the headers, measures the image, copies the segments, relocates
 * them and looks up the entry points, in that order. NextFree and Loaded change only after all of
 * this has succeeded, so a failed load leaves its address to the next module. ModuleAt and
 * ModuleNameAt search the same table to trace an address back to its module.
 */
#include "metal/Loader.h"

#include "metal/Line.h"
#include "metal/Machine.h"
#include "platform/Memory.h"

// The table the build generates: every module file of the build, unchanged.
extern "C" const metal::EmbeddedModule EmbeddedModules[];
extern "C" const uint32_t EmbeddedModuleCount;

namespace metal {
namespace {

// ELF32 as far as the loader reads it.
struct ElfHeader {
  uint8_t Ident[16];
  uint16_t Type, Machine;
  uint32_t Version, Entry, PhOff, ShOff, Flags;
  uint16_t EhSize, PhEntSize, PhNum, ShEntSize, ShNum, ShStrNdx;
};
struct ProgramHeader {
  uint32_t Type, Offset, VAddr, PAddr, FileSize, MemSize, Flags, Align;
};
struct SectionHeader {
  uint32_t Name, Type, Flags, Addr, Offset, Size, Link, Info, AddrAlign, EntSize;
};
struct DynamicEntry {
  int32_t Tag;
  uint32_t Value;
};
struct Symbol {
  uint32_t Name, Value, Size;
  uint8_t Info, Other;
  uint16_t Shndx;
};
struct Relocation {
  uint32_t Offset, Info;
};
// The structures are laid directly over file and image bytes, so their sizes must equal the ELF32
// record sizes.
static_assert(sizeof(ElfHeader) == 52 && sizeof(ProgramHeader) == 32 && sizeof(SectionHeader) == 40);
static_assert(sizeof(Symbol) == 16 && sizeof(Relocation) == 8);

constexpr uint32_t PtLoad = 1, PtDynamic = 2;
constexpr uint32_t ShtDynsym = 11;
constexpr int32_t DtNull = 0, DtRel = 17, DtRelSize = 18, DtRela = 7, DtJmpRel = 23, DtTextRel = 22;
constexpr uint32_t R386Relative = 8;
constexpr uint32_t PageSize = 4096;
// A 16 MiB area. Its end is also MigrationLow, the lowest address the PEI heap may move to, so the
// two limits belong together.
constexpr uint32_t LoadAreaBase = 0x01000000;
constexpr uint32_t LoadAreaEnd = 0x02000000;
constexpr uint32_t MaxLoaded = 48;

// Stays page-aligned, because it starts aligned and grows by spans rounded up to whole pages.
uint32_t NextFree = LoadAreaBase;
LoadedModule Loaded[MaxLoaded];
uint32_t LoadedCount = 0;

// Compares by subtraction because a sum could wrap: offset 0xFFFFFFF0 plus size 0x20 would give
// 0x10. The first test keeps the subtraction from going below zero.
bool InFile(const EmbeddedModule &F, uint32_t Offset, uint32_t Size) {
  return Offset <= F.Size && Size <= F.Size - Offset;
}

// 0x1001 becomes 0x2000, while 0x1000 and 0 stay as they are.
uint32_t PageUp(uint32_t Value) {
  return (Value + PageSize - 1) & ~(PageSize - 1);
}

}  // namespace

uint32_t EmbeddedCount() {
  return EmbeddedModuleCount;
}

const EmbeddedModule *FindEmbedded(const char *Name) {
  for (uint32_t i = 0; i < EmbeddedModuleCount; ++i) {
    if (TextEqual(EmbeddedModules[i].Name, Name)) {
      return &EmbeddedModules[i];
    }
  }
  return nullptr;
}

bool LoadModule(const EmbeddedModule &F, LoadedModule *Out, const char **Error) {
  ElfHeader H;
  if (F.Size < sizeof H) {
    *Error = "file shorter than an ELF header";
    return false;
  }
  CopyMem(&H, F.File, sizeof H);
  if (H.Ident[0] != 0x7F || H.Ident[1] != 'E' || H.Ident[2] != 'L' || H.Ident[3] != 'F' || H.Ident[4] != 1 ||
      H.Ident[5] != 1) {
    *Error = "not a 32-bit little-endian ELF file";
    return false;
  }
  // Type 3 is ET_DYN, the kind that can run at an address chosen at load time; machine 3 is
  // EM_386.
  if (H.Type != 3 || H.Machine != 3) {
    *Error = "not an IA-32 shared object";
    return false;
  }
  if (H.PhEntSize != sizeof(ProgramHeader) || !InFile(F, H.PhOff, H.PhNum * sizeof(ProgramHeader)) ||
      H.ShEntSize != sizeof(SectionHeader) || !InFile(F, H.ShOff, H.ShNum * sizeof(SectionHeader))) {
    *Error = "program or section headers outside the file";
    return false;
  }
  const auto *Ph = reinterpret_cast<const ProgramHeader *>(F.File + H.PhOff);
  uint32_t Span = 0;
  uint32_t DynamicAddress = 0;
  for (uint32_t i = 0; i < H.PhNum; ++i) {
    if (Ph[i].Type == PtLoad) {
      if (!InFile(F, Ph[i].Offset, Ph[i].FileSize) || Ph[i].FileSize > Ph[i].MemSize ||
          Ph[i].VAddr + Ph[i].MemSize < Ph[i].VAddr) {
        *Error = "a loadable segment lies outside the file";
        return false;
      }
      // Span is the highest segment end, counted from image address 0. Segments ending at 0x1200
      // and 0x2340 give 0x2340, rounded up to 0x3000 after the loop.
      Span = Span > Ph[i].VAddr + Ph[i].MemSize ? Span : Ph[i].VAddr + Ph[i].MemSize;
    } else if (Ph[i].Type == PtDynamic) {
      DynamicAddress = Ph[i].VAddr;
    }
  }
  Span = PageUp(Span);
  // Decided before any memory in the load area is written.
  if (Span == 0 || DynamicAddress == 0 || NextFree + Span > LoadAreaEnd || LoadedCount == MaxLoaded) {
    *Error = Span == 0 || DynamicAddress == 0 ? "no loadable image or no dynamic section" : "load area full";
    return false;
  }
  const uint32_t Base = NextFree;
  auto *Image = reinterpret_cast<uint8_t *>(Base);
  ZeroMem(Image, Span);  // .bss up to each segment's memory size
  for (uint32_t i = 0; i < H.PhNum; ++i) {
    if (Ph[i].Type == PtLoad) {
      CopyMem(Image + Ph[i].VAddr, F.File + Ph[i].Offset, Ph[i].FileSize);
    }
  }

  uint32_t RelAddress = 0, RelSize = 0;
  // Reads the dynamic section from the copied image, not from the file, so the segments must be in
  // place by now.
  for (const auto *D = reinterpret_cast<const DynamicEntry *>(Image + DynamicAddress); D->Tag != DtNull; ++D) {
    if (D->Tag == DtRel) {
      RelAddress = D->Value;
    } else if (D->Tag == DtRelSize) {
      RelSize = D->Value;
    } else if (D->Tag == DtRela || D->Tag == DtJmpRel || D->Tag == DtTextRel) {
      *Error = "relocations of a kind this loader does not apply (RELA, PLT or text)";
      return false;
    }
  }
  if (RelAddress + RelSize > Span) {
    *Error = "relocation table outside the image";
    return false;
  }
  // Without a DT_REL table both values are still 0 and the loop does nothing.
  const auto *Rel = reinterpret_cast<const Relocation *>(Image + RelAddress);
  for (uint32_t i = 0; i < RelSize / sizeof(Relocation); ++i) {
    // The low byte of Info is the relocation type. A relative REL entry keeps its addend in the
    // word it patches, so adding Base is all it takes: 0x1234 in an image loaded at 0x01003000
    // becomes 0x01004234.
    if ((Rel[i].Info & 0xFF) != R386Relative || Rel[i].Offset + 4 > Span) {
      *Error = "a relocation other than R_386_RELATIVE";
      return false;
    }
    *reinterpret_cast<uint32_t *>(Image + Rel[i].Offset) += Base;
  }

  // The entry points, from the dynamic symbol table as the file's section headers describe it.
  const auto *Sh = reinterpret_cast<const SectionHeader *>(F.File + H.ShOff);
  // Zero stands for "not found". The module entry point is required, while a missing HostBindCpu
  // only leaves Bind null.
  uint32_t EntryOffset = 0, BindOffset = 0;
  for (uint32_t s = 0; s < H.ShNum; ++s) {
    // The Link field of a symbol table is the index of its string table. An unusable section is
    // skipped, and if that loses the entry point, the check after the loop fails the load.
    if (Sh[s].Type != ShtDynsym || Sh[s].Link >= H.ShNum || !InFile(F, Sh[s].Offset, Sh[s].Size)) {
      continue;
    }
    const SectionHeader &Strings = Sh[Sh[s].Link];
    if (!InFile(F, Strings.Offset, Strings.Size)) {
      continue;
    }
    const auto *Sym = reinterpret_cast<const Symbol *>(F.File + Sh[s].Offset);
    const char *Names = reinterpret_cast<const char *>(F.File + Strings.Offset);
    for (uint32_t i = 0; i < Sh[s].Size / sizeof(Symbol); ++i) {
      // Section index 0 marks a symbol the module imports rather than defines, so its value is no
      // address in this image.
      if (Sym[i].Name >= Strings.Size || Sym[i].Shndx == 0) {
        continue;
      }
      if (TextEqual(Names + Sym[i].Name, "_ModuleEntryPoint")) {
        EntryOffset = Sym[i].Value;
      } else if (TextEqual(Names + Sym[i].Name, "HostBindCpu")) {
        BindOffset = Sym[i].Value;
      }
    }
  }
  if (EntryOffset == 0 || EntryOffset >= Span) {
    *Error = "no _ModuleEntryPoint in the dynamic symbol table";
    return false;
  }
  NextFree = Base + Span;
  *Out = {F.Name, Base, Base + Span, reinterpret_cast<EFI_PEIM_ENTRY_POINT>(Base + EntryOffset),
          BindOffset != 0 ? reinterpret_cast<HOST_BIND_CPU>(Base + BindOffset) : nullptr};
  Loaded[LoadedCount++] = *Out;
  return true;
}

const LoadedModule *ModuleAt(uint32_t Address) {
  for (uint32_t i = 0; i < LoadedCount; ++i) {
    // End is exclusive because images lie back to back: it can be the Base of the next module.
    if (Address >= Loaded[i].Base && Address < Loaded[i].End) {
      return &Loaded[i];
    }
  }
  return nullptr;
}

// Null for an address in no module; the fault report prints that as "-".
const char *ModuleNameAt(uint32_t Address) {
  const LoadedModule *M = ModuleAt(Address);
  return M != nullptr ? M->Name : nullptr;
}

}  // namespace metal

// The FFS file of each module (boards/ModuleFiles.def): name GUID and dependency expression, checked
// against the firmware volume's module list. Freestanding.
#pragma once

#include <stdint.h>

#include "Guids.h"
#include "PiFirmwareVolume.h"
#include "boards/BoardList.h"

enum class ModuleDepex : uint8_t { DepexTrue, DepexAfterStore };

struct ModuleFileEntry {
  const char *Module;
  EFI_GUID FileGuid;
  ModuleDepex Depex;
  const char *GuidText;  // as the line gives it
};

inline constexpr ModuleFileEntry ModuleFiles[] = {
#define MODULE_FILE(Module, Guid, Depex) {#Module, MakeGuid(Guid), ModuleDepex::Depex, Guid},
#define BOARD_CONFIG_VOLUME(Guid)
#include "boards/ModuleFiles.def"
#undef BOARD_CONFIG_VOLUME
#undef MODULE_FILE
};

// The list must hold exactly one volume line: its expansion supplies both the initializer and the
// closing semicolon.
inline constexpr EFI_GUID BoardConfigVolumeGuid =
#define MODULE_FILE(Module, Guid, Depex)
#define BOARD_CONFIG_VOLUME(Guid) MakeGuid(Guid);
#include "boards/ModuleFiles.def"
#undef BOARD_CONFIG_VOLUME
#undef MODULE_FILE

    inline constexpr uint32_t ModuleFileCount = sizeof(ModuleFiles) / sizeof(ModuleFiles[0]);

// The PEI dependency expression of a module, as the DEPEX section holds it.
struct DepexBytes {
  // Sized for the longer form: one opcode, 16 GUID bytes and END make 18. Only the first Size
  // bytes count.
  uint8_t Bytes[18];
  uint32_t Size;
};

constexpr DepexBytes DepexOf(ModuleDepex Depex) {
  if (Depex == ModuleDepex::DepexTrue) {
    return {{EFI_DEP_TRUE, EFI_DEP_END}, 2};
  }
  DepexBytes D{{EFI_DEP_PUSH}, 18};
  const EFI_GUID &G = SkuConfigStorePpiGuid;
  const uint8_t Guid[16] = {static_cast<uint8_t>(G.Data1),
                            static_cast<uint8_t>(G.Data1 >> 8),
                            static_cast<uint8_t>(G.Data1 >> 16),
                            static_cast<uint8_t>(G.Data1 >> 24),
                            static_cast<uint8_t>(G.Data2),
                            static_cast<uint8_t>(G.Data2 >> 8),
                            static_cast<uint8_t>(G.Data3),
                            static_cast<uint8_t>(G.Data3 >> 8),
                            G.Data4[0],
                            G.Data4[1],
                            G.Data4[2],
                            G.Data4[3],
                            G.Data4[4],
                            G.Data4[5],
                            G.Data4[6],
                            G.Data4[7]};
  for (uint32_t I = 0; I < 16; ++I) {
    D.Bytes[1 + I] = Guid[I];
  }
  D.Bytes[17] = EFI_DEP_END;
  return D;
}

// The lines of boards/ModuleFiles.def by module, in its order, for the messages of its faults.
enum class ModuleFileLine : uint32_t {
#define MODULE_FILE(Module, Guid, Depex) Module,
#define BOARD_CONFIG_VOLUME(Guid)
#include "boards/ModuleFiles.def"
#undef BOARD_CONFIG_VOLUME
#undef MODULE_FILE
};

// A mistake in boards/ModuleFiles.def stops the build the way a board-data fault does
// (boards/DataCheck.h): a call to a function never defined, whose template arguments name the
// module and the GUID:
//   FileGuidIsAlreadyThatOf<Earlier, Line, Guid>::At() [with ModuleFileLine Earlier =
//   ModuleFileLine::HarrowfieldBoardSettings; ModuleFileLine Line = ModuleFileLine::KestrelmereBoardSettings;
//   ModuleFileText Guid = ModuleFileText{"9ab684d4-e864-4539-83ea-87d854e8ba35"}]
struct ModuleFileText {
  char Text[64];
};
template <ModuleFileText Module>
struct VolumeModuleHasNoModuleFileLine {
  static void At();
};
template <ModuleFileLine Line>
struct ModuleHasASecondModuleFileLine {
  static void At();
};
template <ModuleFileLine Line>
struct ModuleFileLineNamesNoModuleOfTheVolume {
  static void At();
};
template <ModuleFileLine Earlier, ModuleFileLine Line, ModuleFileText Guid>
struct FileGuidIsAlreadyThatOf {
  static void At();
};

namespace module_files_detail {

constexpr bool SameText(const char *A, const char *B) {
  while (*A != 0 && *A == *B) {
    ++A;
    ++B;
  }
  return *A == *B;
}

consteval ModuleFileText TextOf(const char *Text) {
  ModuleFileText Out{};
  for (uint32_t I = 0; Text[I] != 0 && I + 1 < sizeof Out.Text; ++I) {
    Out.Text[I] = Text[I];
  }
  return Out;
}

// The first mistake of the file: a module of the volume without a line (Position), a module's
// second line or a line for no module of the volume (Line), a GUID an earlier line has (Earlier).
struct Mistake {
  enum Kind : uint8_t { None, NoLine, SecondLine, NoModule, SameGuid } What = None;
  uint32_t Position = 0, Line = 0, Earlier = 0;
};

constexpr uint32_t LinesFor(const char *Module, uint32_t Before) {
  uint32_t Lines = 0;
  for (uint32_t L = 0; L < Before; ++L) {
    Lines += SameText(ModuleFiles[L].Module, Module) ? 1 : 0;
  }
  return Lines;
}

constexpr bool InTheVolume(const char *Module) {
  for (uint32_t P = 0; P < FirmwareVolumeCount(); ++P) {
    if (SameText(FirmwareVolumeModule(P), Module)) {
      return true;
    }
  }
  return false;
}

consteval Mistake FirstMistake() {
  for (uint32_t P = 0; P < FirmwareVolumeCount(); ++P) {
    if (LinesFor(FirmwareVolumeModule(P), ModuleFileCount) == 0) {
      return {Mistake::NoLine, P, 0, 0};
    }
  }
  for (uint32_t L = 0; L < ModuleFileCount; ++L) {
    if (!InTheVolume(ModuleFiles[L].Module)) {
      return {Mistake::NoModule, 0, L, 0};
    }
    if (LinesFor(ModuleFiles[L].Module, L) != 0) {
      return {Mistake::SecondLine, 0, L, 0};
    }
    for (uint32_t E = 0; E < L; ++E) {
      if (GuidEqual(ModuleFiles[E].FileGuid, ModuleFiles[L].FileGuid)) {
        return {Mistake::SameGuid, 0, L, E};
      }
    }
  }
  return {};
}

template <Mistake M>
consteval bool Refuse() {
  constexpr auto Line = static_cast<ModuleFileLine>(M.Line);
  if constexpr (M.What == Mistake::NoLine) {
    VolumeModuleHasNoModuleFileLine<TextOf(FirmwareVolumeModule(M.Position))>::At();
  } else if constexpr (M.What == Mistake::SecondLine) {
    ModuleHasASecondModuleFileLine<Line>::At();
  } else if constexpr (M.What == Mistake::NoModule) {
    ModuleFileLineNamesNoModuleOfTheVolume<Line>::At();
  } else if constexpr (M.What == Mistake::SameGuid) {
    FileGuidIsAlreadyThatOf<static_cast<ModuleFileLine>(M.Earlier), Line, TextOf(ModuleFiles[M.Line].GuidText)>::At();
  }
  return true;
}

}  // namespace module_files_detail

// Every module of the volume has exactly one line, there is no line for anything else, and no two
// files share a GUID; the first line that breaks this stops the build, named.
static_assert(module_files_detail::Refuse<module_files_detail::FirstMistake()>());

// The line of the volume's module at Position (0: the store): the file order is the board list's,
// whatever the order of the lines.
constexpr const ModuleFileEntry &ModuleFileAt(uint32_t Position) {
  uint32_t Line = 0;
  while (!module_files_detail::SameText(ModuleFiles[Line].Module, FirmwareVolumeModule(Position))) {
    ++Line;
  }
  return ModuleFiles[Line];
}

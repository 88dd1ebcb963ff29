// The FFS file of each module (boards/ModuleFiles.def): name GUID and dependency expression, checked
// against the firmware volume's module list. Freestanding.
#pragma once

#include <stdint.h>

#include "Guids.h"
#include "boards/BoardList.h"

enum class ModuleDepex : uint8_t { DepexTrue, DepexAfterStore };

struct ModuleFileEntry {
  const char *Module;
  EFI_GUID FileGuid;
  ModuleDepex Depex;
};

inline constexpr ModuleFileEntry ModuleFiles[] = {
#define MODULE_FILE(Module, Guid, Depex) {#Module, MakeGuid(Guid), ModuleDepex::Depex},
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
  constexpr uint8_t Push = 0x02, True = 0x06, End = 0x08;
  if (Depex == ModuleDepex::DepexTrue) {
    return {{True, End}, 2};
  }
  DepexBytes D{{Push}, 18};
  const EFI_GUID &G = SkuConfigStorePpiGuid;
  // The first three GUID fields go low byte first, whatever the host's byte order: a Data1 of
  // 0x11223344 becomes 44 33 22 11. Data4 keeps its order.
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
  D.Bytes[17] = End;
  return D;
}

namespace module_files_detail {
constexpr bool SameText(const char *A, const char *B) {
  while (*A != 0 && *A == *B) {
    ++A;
    ++B;
  }
  // Unequal when one text is a prefix of the other, as the terminator then meets a character.
  return *A == *B;
}
}  // namespace module_files_detail

// Every module of the volume has exactly one line, there is no line for anything else, and no two
// files share a GUID.
consteval bool EveryVolumeModuleHasOneFile() {
  using module_files_detail::SameText;
  // With equal counts, one line per volume module leaves no room for a foreign line. It also keeps
  // P below in range, where FirmwareVolumeModule is not null.
  if (ModuleFileCount != FirmwareVolumeCount()) {
    return false;
  }
  for (uint32_t P = 0; P < FirmwareVolumeCount(); ++P) {
    uint32_t Lines = 0;
    for (const ModuleFileEntry &F : ModuleFiles) {
      Lines += SameText(F.Module, FirmwareVolumeModule(P)) ? 1 : 0;
    }
    if (Lines != 1) {
      return false;
    }
  }
  for (uint32_t A = 0; A < ModuleFileCount; ++A) {
    for (uint32_t B = A + 1; B < ModuleFileCount; ++B) {
      if (GuidEqual(ModuleFiles[A].FileGuid, ModuleFiles[B].FileGuid)) {
        return false;
      }
    }
  }
  return true;
}
static_assert(EveryVolumeModuleHasOneFile(),
              "boards/ModuleFiles.def must give every module of the volume exactly one line, with its own GUID");

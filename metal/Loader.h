// Loads the module files embedded in the image: each copied to its own page-aligned address, its
// relative relocations applied, its entry point found through the dynamic symbol table.
#pragma once

#include <stdint.h>

#include "HostCpu.h"
#include "PiPei.h"

namespace metal {

struct EmbeddedModule {
  const char *Name;
  const uint8_t *File;
  uint32_t Size;
};

struct LoadedModule {
  const char *Name;
  uint32_t Base;  // page-aligned
  uint32_t End;   // one past the image, page-aligned
  EFI_PEIM_ENTRY_POINT Entry;
  HOST_BIND_CPU Bind;
};

uint32_t EmbeddedCount();
const EmbeddedModule *FindEmbedded(const char *Name);

// Loads the module at the next free page-aligned address. On failure returns false and names the
// reason in *Error (a static text).
bool LoadModule(const EmbeddedModule &File, LoadedModule *Loaded, const char **Error);

// The loaded module an address lies in, or null.
const LoadedModule *ModuleAt(uint32_t Address);
const char *ModuleNameAt(uint32_t Address);

}  // namespace metal

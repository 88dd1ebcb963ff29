// The probe files of tests/probe/ProbeFiles.def, for the tests that look them up in a test volume.
#pragma once

#include "Guids.h"

struct ProbeFileEntry {
  const char *Name;
  const char *Module;
  EFI_GUID FileGuid;
  const char *Depex;
};

inline constexpr ProbeFileEntry ProbeFiles[] = {
#define PROBE_PPI(Name, Guid)
#define PROBE_FILE(Name, Module, Guid, Depex) {#Name, #Module, MakeGuid(Guid), Depex},
#define PROBE_COPY(Key, Module, Guid, Depex) {#Module, #Module, MakeGuid(Guid), Depex},
#include "tests/probe/ProbeFiles.def"
#undef PROBE_COPY
#undef PROBE_FILE
#undef PROBE_PPI
};

#define PROBE_PPI(Name, Text) inline constexpr EFI_GUID Name##Guid = MakeGuid(Text);
#define PROBE_FILE(Name, Module, Guid, Depex)
#define PROBE_COPY(Key, Module, Guid, Depex)
#include "tests/probe/ProbeFiles.def"
#undef PROBE_COPY
#undef PROBE_FILE
#undef PROBE_PPI

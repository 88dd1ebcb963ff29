// Boots the platform probe module on the host platform and shows what it did.
#include <fmt/format.h>

#include "host/Modules.h"
#include "host/Platform.h"
#include "host/Text.h"
#include "tests/probe/ProbePpi.h"

int main() {
  host::Platform platform;
  host::LoadResult loaded = host::loadModule(host::defaultModuleDir(), "PlatformProbe");
  if (!loaded.module) {
    fmt::print(stderr, "peisim: {}\n", loaded.error);
    return 1;
  }
  EFI_STATUS status = host::runModule(platform, *loaded.module);
  fmt::print("PlatformProbe: {}\n", host::statusName(status));
  fmt::print("PPIs installed:\n");
  for (const EFI_PEI_PPI_DESCRIPTOR *d : platform.foundation().installedPpis()) {
    fmt::print("  {} at {:#010x}\n", host::formatGuid(*d->Guid), reinterpret_cast<uintptr_t>(d->Ppi));
  }
  fmt::print("Heap used: {} bytes\nHardware accesses:\n", platform.foundation().heap().used());
  for (const host::Access &a : platform.hardware().trace()) {
    fmt::print("  {}\n", host::describe(a));
  }
  fmt::print("GUID HOBs named {}: {}\n", host::formatGuid(ProbeHobGuid),
             platform.foundation().guidHobs(ProbeHobGuid).size());
  return status == EFI_SUCCESS ? 0 : 1;
}

// A module whose entry point never returns, for the simulator's watchdog. It spins both in its own
// code and in a PEI service, so the watchdog meets it in either.
#include "Guids.h"
#include "platform/PeiServices.h"

namespace {

constexpr EFI_GUID NoSuchPpiGuid = MakeGuid("5e1f0a4d-9c1b-4f7e-8a55-0d1e2f3a4b5c");

EFI_STATUS EFIAPI NeverReturn(EFI_PEI_FILE_HANDLE, EFI_PEI_SERVICES_REF) {
  volatile uint32_t Turns = 0;
  for (;;) {
    Turns = Turns + 1;
    if (Turns % 64 == 0) {
      void *Ppi = nullptr;
      PeiLocatePpi(&NoSuchPpiGuid, 0, nullptr, &Ppi);
    }
  }
}

}  // namespace

PEI_MODULE_ENTRY_POINT(NeverReturn)

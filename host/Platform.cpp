/*
 * Joins the foundation, PCD service and hardware model into one platform and gives modules a
 * processor table that reaches it. The table's functions take no context, so each finds its target
 * through a file-wide pointer to the active platform. Construction makes a platform active and
 * destruction restores the one before, so nested platforms must be destroyed in reverse order.
 */
#include "host/Platform.h"

#include <stdexcept>
#include <vector>

#include "Guids.h"

namespace host {
namespace {

Platform *activePlatform = nullptr;

uint32_t EFIAPI ReadIdtBase() {
  return Platform::active().foundation().idtBase();
}
uint64_t EFIAPI ReadTsc() {
  return Platform::active().hardware().readTsc();
}
uint32_t EFIAPI IoReadCpu(uint16_t port, uint32_t width) {
  return Platform::active().hardware().ioRead(port, width);
}
void EFIAPI IoWriteCpu(uint16_t port, uint32_t width, uint32_t value) {
  Platform::active().hardware().ioWrite(port, width, value);
}
uint32_t EFIAPI MmioReadCpu(uint32_t address, uint32_t width) {
  return Platform::active().hardware().mmioRead(address, width);
}
void EFIAPI MmioWriteCpu(uint32_t address, uint32_t width, uint32_t value) {
  Platform::active().hardware().mmioWrite(address, width, value);
}
uint32_t EFIAPI ReadEflags() {
  return Platform::active().hardware().readEflags();
}
void EFIAPI DisableInterrupts() {
  Platform::active().hardware().disableInterrupts();
}
void EFIAPI EnableInterrupts() {
  Platform::active().hardware().enableInterrupts();
}

// Filled by position, so the order must follow HOST_CPU's fields; ReadIdtBase and ReadEflags share
// a signature, and swapping them would still compile.
const HOST_CPU kHostCpu = {HOST_CPU_VERSION, &ReadIdtBase,  &ReadTsc,    &IoReadCpu,         &IoWriteCpu,
                           &MmioReadCpu,     &MmioWriteCpu, &ReadEflags, &DisableInterrupts, &EnableInterrupts};

}  // namespace

Platform::Platform(const PlatformOptions &options)
    : foundation_(std::make_unique<Foundation>(options.heapCapacity, options.heapBase)),
      pcd_(std::make_unique<PcdDatabase>()),
      previous_(activePlatform) {
  activePlatform = this;
  if (options.installPcdService) {
    installPcdService();
  }
}

Platform::~Platform() {
  activePlatform = previous_;
}

Platform &Platform::active() {
  if (activePlatform == nullptr) {
    throw std::logic_error("a module reached the processor with no host platform alive");
  }
  return *activePlatform;
}

// The same table serves every platform: a call reaches whichever platform is active at that
// moment.
const HOST_CPU *Platform::cpu() const {
  return &kHostCpu;
}

EFI_STATUS Platform::installPcdService() {
  // A list of one entry, hence the terminate flag. The foundation is given the descriptor's
  // address, and as a member it outlives this call.
  pcdDescriptor_ = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &PcdPpiGuid, pcd_->ppi()};
  return foundation_->installPpi(&pcdDescriptor_);
}

EFI_STATUS Platform::producePlatformInfo(uint8_t boardType) {
  return platformInfo_.Produce(foundation_->core(), boardType);
}

}  // namespace host

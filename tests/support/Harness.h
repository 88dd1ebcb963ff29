// Shared test helpers: a fresh host platform per test, and module loading by name from a volume.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "host/Modules.h"
#include "host/Platform.h"

namespace testing_support {

// Loads a built module from the volume (the probes from the test volume that holds them all) or
// fails the current test.
inline host::LoadedModule load(const std::string &name) {
#ifdef PEI_TEST_VOLUME_DIR
  host::LoadResult r = host::loadModule(PEI_TEST_VOLUME_DIR "/Probes.fv", name);
#else
  host::LoadResult r = host::loadModule(host::defaultVolumePath(), name);
#endif
  if (!r.module) {
    ADD_FAILURE() << r.error;
    return {};
  }
  return *r.module;
}

class PlatformTest : public ::testing::Test {
 protected:
  explicit PlatformTest(host::PlatformOptions options = {}) : platform_(std::make_unique<host::Platform>(options)) {}

  host::Platform &platform() { return *platform_; }
  host::Foundation &foundation() { return platform_->foundation(); }
  host::Hardware &hardware() { return platform_->hardware(); }
  host::PcdDatabase &pcd() { return platform_->pcd(); }

  EFI_STATUS run(const std::string &name) { return host::runModule(*platform_, load(name)); }

  template <typename T>
  T *locate(const EFI_GUID &guid) {
    void *ppi = nullptr;
    if (EFI_ERROR(foundation().locatePpi(&guid, 0, nullptr, &ppi))) {
      return nullptr;
    }
    return static_cast<T *>(ppi);
  }

 private:
  std::unique_ptr<host::Platform> platform_;
};

}  // namespace testing_support

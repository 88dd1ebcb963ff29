// What a boot costs on the host platform, and the store lookups consumers make most.
#include <benchmark/benchmark.h>

#include "Guids.h"
#include "SkuConfigStorePpi.h"
#include "host/Platform.h"
#include "tools/peisim/Simulation.h"

namespace {

void BM_BootHarrowfield(benchmark::State &state) {
  peisim::BootOptions options;
  options.board = *peisim::findBoard("Harrowfield");
  options.moduleDir = host::defaultModuleDir();
  for (auto _ : state) {
    peisim::BootResult r = peisim::boot(options);
    benchmark::DoNotOptimize(r.hobs.size());
  }
}
BENCHMARK(BM_BootHarrowfield)->Unit(benchmark::kMillisecond);

void BM_GetDataWithFallback(benchmark::State &state) {
  host::Platform platform;
  host::Dispatcher dispatcher(platform, host::defaultModuleDir());
  dispatcher.run(peisim::builtInVolume());
  void *ppi = nullptr;
  platform.foundation().locatePpi(&SkuConfigStorePpiGuid, 0, nullptr, &ppi);
  auto *store = static_cast<SkuConfigStorePpi *>(ppi);
  store->SelectSku(store, 0x30, nullptr, nullptr);
  uint8_t buffer[168];
  for (auto _ : state) {
    uint32_t size = sizeof buffer;
    // Harrowfield has no ClockGenBlock: the lookup falls back to the default SKU and finds none.
    benchmark::DoNotOptimize(store->GetData(store, &ClockGenBlockGuid, buffer, &size));
    size = sizeof buffer;
    benchmark::DoNotOptimize(store->GetData(store, &GpioInitBlockGuid, buffer, &size));
  }
}
BENCHMARK(BM_GetDataWithFallback);

}  // namespace

BENCHMARK_MAIN();

// What a boot of each board costs on the host platform, and the store lookups consumers make most.
#include <benchmark/benchmark.h>

#include "Guids.h"
#include "SkuConfigStorePpi.h"
#include "host/Platform.h"
#include "tools/peisim/targets/Simulation.h"

namespace {

// A whole boot of each board: dispatch, selection, the consumer's use of the blocks, End-of-PEI.
void BootBoard(benchmark::State &state, const peisim::BoardInfo &board) {
  peisim::BootOptions options;
  options.board = board;
  options.moduleDir = host::defaultModuleDir();
  for (auto _ : state) {
    peisim::BootResult r = peisim::boot(options);
    benchmark::DoNotOptimize(r.hobs.size());
  }
}
const bool BootsRegistered = [] {
  for (const peisim::BoardInfo &board : peisim::knownBoards()) {
    benchmark::RegisterBenchmark(("BM_Boot/" + board.name).c_str(), BootBoard, board)->Unit(benchmark::kMillisecond);
  }
  return true;
}();

void BM_GetDataWithFallback(benchmark::State &state) {
  host::Platform platform;
  host::Dispatcher dispatcher(platform);
  std::string error;
  auto volume = host::readVolumeFile(peisim::builtInVolumePath(), &error);
  if (!volume || !dispatcher.open(std::move(*volume), &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  dispatcher.run();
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

// Every store operation at 10, 100, 1,000 and 10,000 entries spread over 10 SKUs, as the store
// module binary runs them on the host platform; among them the full cursor walks, the rebase after
// a heap move and the End-of-PEI images. Each benchmark's argument is the entry count.
#include <benchmark/benchmark.h>
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "Guids.h"
#include "SkuConfigStorePpi.h"
#include "host/Modules.h"
#include "host/Platform.h"

namespace {

constexpr uint32_t SkuCount = 10;
constexpr uint32_t FirstSkuId = 0x100;
constexpr uint32_t CurrentSkuId = FirstSkuId + 5;
constexpr uint32_t LastSkuId = FirstSkuId + SkuCount - 1;
constexpr uint32_t BlockSize = 24;
// Room for 10,000 entries and the blocks the add benchmarks put on top (the default heap has 256 KiB).
constexpr uint32_t HeapCapacity = 0x400000;

// The entries of every SKU carry these data GUIDs in turn.
constexpr EFI_GUID Kinds[] = {
    MakeGuid("5a0a0001-0000-4000-8000-000000000001"), MakeGuid("5a0a0002-0000-4000-8000-000000000002"),
    MakeGuid("5a0a0003-0000-4000-8000-000000000003"), MakeGuid("5a0a0004-0000-4000-8000-000000000004")};
constexpr EFI_GUID OnlyInDefault = MakeGuid("5a0a00de-0000-4000-8000-0000000000de");

EFI_GUID skuGuid(uint32_t id) {
  return EFI_GUID{0x5C0C0000u + id, 0x1111, 0x4111, {0x81, 0x11, 0, 0, 0, 0, 0, static_cast<uint8_t>(id)}};
}

// A started store holding `entries` entries, round-robin over the 10 SKUs (so SKU k holds every
// tenth entry, its data GUIDs in turn), one default-SKU block, and SKU CurrentSkuId selected.
class PopulatedStore {
 public:
  explicit PopulatedStore(uint32_t entries) {
    platform_ = std::make_unique<host::Platform>(host::PlatformOptions{HeapCapacity});
    host::LoadResult loaded = host::loadModule(host::defaultVolumePath(), "SkuConfigStore");
    if (!loaded.module || host::runModule(*platform_, *loaded.module) != EFI_SUCCESS) {
      std::fprintf(stderr, "cannot start the store: %s\n", loaded.error.c_str());
      std::abort();
    }
    locate();
    for (uint32_t k = 0; k < SkuCount; ++k) {
      EFI_GUID g = skuGuid(FirstSkuId + k);
      store->DefineSku(store, FirstSkuId + k, &g, "Bench");
    }
    uint8_t block[BlockSize] = {};
    store->AddData(store, DefaultSkuId, &OnlyInDefault, block, BlockSize);
    for (uint32_t i = 0; i < entries; ++i) {
      block[0] = static_cast<uint8_t>(i);
      uint32_t sku = FirstSkuId + i % SkuCount;
      if (store->AddData(store, sku, &Kinds[(i / SkuCount) % 4], block, BlockSize) != EFI_SUCCESS) {
        std::fprintf(stderr, "cannot add entry %u\n", i);
        std::abort();
      }
    }
    store->SelectSku(store, CurrentSkuId, nullptr, nullptr);
  }

  void locate() {
    void *ppi = nullptr;
    platform_->foundation().locatePpi(&SkuConfigStorePpiGuid, 0, nullptr, &ppi);
    store = static_cast<SkuConfigStorePpi *>(ppi);
  }
  host::Foundation &foundation() { return platform_->foundation(); }

  // The id of the entry a walk of the SKU for the data GUID returns last.
  uint32_t lastId(const EFI_GUID &sku, const EFI_GUID &data) {
    uint8_t buffer[BlockSize];
    uint32_t cursor = 0, size = 0, last = 0;
    while (store->GetSkuData(store, &sku, &data, &cursor, buffer, &size) == EFI_SUCCESS) {
      last = cursor;
    }
    return last;
  }

  SkuConfigStorePpi *store = nullptr;

 private:
  std::unique_ptr<host::Platform> platform_;
};

uint32_t entriesOf(const benchmark::State &state) {
  return static_cast<uint32_t>(state.range(0));
}

// The entry counts; PEI_BENCH_ITERATIONS fixes every benchmark's iterations (the instruction count
// runs them so), over any count a benchmark sets itself before it applies these.
void EntryCounts(benchmark::internal::Benchmark *b) {
  b->Arg(10)->Arg(100)->Arg(1000)->Arg(10000);
  if (const char *iterations = std::getenv("PEI_BENCH_ITERATIONS")) {
    b->Iterations(std::atoll(iterations));
  }
}

// Under callgrind with collection off at the start (bench/store-instructions.sh), only a benchmark's
// timed part is counted: collection is on from here to the end of the scope, off while paused.
// "calls" is how many store calls one iteration makes, so the count divides into calls.
class Counted {
 public:
  explicit Counted(benchmark::State &state, uint32_t calls = 1) : state_(state), calls(calls) {
    CALLGRIND_TOGGLE_COLLECT;
  }
  ~Counted() {
    CALLGRIND_TOGGLE_COLLECT;
    state_.counters["calls"] = calls;
  }
  Counted(const Counted &) = delete;
  Counted &operator=(const Counted &) = delete;
  void pause() {
    CALLGRIND_TOGGLE_COLLECT;
    state_.PauseTiming();
  }
  void resume() {
    state_.ResumeTiming();
    CALLGRIND_TOGGLE_COLLECT;
  }

 private:
  benchmark::State &state_;

 public:
  uint32_t calls;
};

// The SKU operations: each finds its SKU by id in the list of 11.
void BM_DefineSku(benchmark::State &state) {
  PopulatedStore s(entriesOf(state));
  EFI_GUID g = skuGuid(LastSkuId);
  Counted counted(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(s.store->DefineSku(s.store, LastSkuId, &g, "Bench"));
  }
}
BENCHMARK(BM_DefineSku)->Apply(EntryCounts);

void BM_GetSkuInfo(benchmark::State &state) {
  PopulatedStore s(entriesOf(state));
  EFI_GUID g;
  char name[16];
  Counted counted(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(s.store->GetSkuInfo(s.store, LastSkuId, &g, name));
  }
}
BENCHMARK(BM_GetSkuInfo)->Apply(EntryCounts);

void BM_SelectSku(benchmark::State &state) {
  PopulatedStore s(entriesOf(state));
  Counted counted(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(s.store->SelectSku(s.store, LastSkuId, nullptr, nullptr));
  }
}
BENCHMARK(BM_SelectSku)->Apply(EntryCounts);

// Adding: a fixed number of additions on top of the populated store, so the heap holds them all.
void BM_AddData(benchmark::State &state) {
  PopulatedStore s(entriesOf(state));
  uint8_t block[BlockSize] = {};
  Counted counted(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(s.store->AddData(s.store, LastSkuId, &Kinds[0], block, BlockSize));
  }
}
BENCHMARK(BM_AddData)->Iterations(10000)->Apply(EntryCounts);

void BM_AddDataBySkuGuid(benchmark::State &state) {
  PopulatedStore s(entriesOf(state));
  EFI_GUID g = skuGuid(LastSkuId);
  uint8_t block[BlockSize] = {};
  Counted counted(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(s.store->AddDataBySkuGuid(s.store, &g, &Kinds[0], block, BlockSize));
  }
}
BENCHMARK(BM_AddDataBySkuGuid)->Iterations(10000)->Apply(EntryCounts);

// Reading: the current SKU's first block of a kind, and a block only the default SKU has, for
// which every entry of the current SKU is looked at first.
void BM_GetData(benchmark::State &state) {
  PopulatedStore s(entriesOf(state));
  uint8_t buffer[BlockSize];
  Counted counted(state);
  for (auto _ : state) {
    uint32_t size = BlockSize;
    benchmark::DoNotOptimize(s.store->GetData(s.store, &Kinds[1], buffer, &size));
  }
}
BENCHMARK(BM_GetData)->Apply(EntryCounts);

void BM_GetDataFromTheDefaultSku(benchmark::State &state) {
  PopulatedStore s(entriesOf(state));
  uint8_t buffer[BlockSize];
  Counted counted(state);
  for (auto _ : state) {
    uint32_t size = BlockSize;
    benchmark::DoNotOptimize(s.store->GetData(s.store, &OnlyInDefault, buffer, &size));
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_GetDataFromTheDefaultSku)->Apply(EntryCounts)->Complexity();

void BM_GetNextData(benchmark::State &state) {
  PopulatedStore s(entriesOf(state));
  uint8_t buffer[BlockSize];
  Counted counted(state);
  for (auto _ : state) {
    uint32_t cursor = 0, size = 0;
    benchmark::DoNotOptimize(s.store->GetNextData(s.store, &Kinds[2], &cursor, buffer, &size));
  }
}
BENCHMARK(BM_GetNextData)->Apply(EntryCounts);

void BM_GetSkuData(benchmark::State &state) {
  PopulatedStore s(entriesOf(state));
  EFI_GUID g = skuGuid(LastSkuId);
  uint8_t buffer[BlockSize];
  Counted counted(state);
  for (auto _ : state) {
    uint32_t cursor = 0, size = 0;
    benchmark::DoNotOptimize(s.store->GetSkuData(s.store, &g, &Kinds[2], &cursor, buffer, &size));
  }
}
BENCHMARK(BM_GetSkuData)->Apply(EntryCounts);

// The full cursor walks: every entry of one SKU (a tenth of the store), all four kinds in turn.
void BM_CursorWalkGetNextData(benchmark::State &state) {
  PopulatedStore s(entriesOf(state));
  uint8_t buffer[BlockSize];
  uint32_t returned = 0;
  Counted counted(state);
  for (auto _ : state) {
    returned = 0;
    for (const EFI_GUID &kind : Kinds) {
      uint32_t cursor = 0, size = 0;
      while (s.store->GetNextData(s.store, &kind, &cursor, buffer, &size) == EFI_SUCCESS) {
        ++returned;
      }
    }
  }
  state.counters["entries"] = returned;
  counted.calls = returned + 4;  // each walk ends on a call that finds no more
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_CursorWalkGetNextData)->Apply(EntryCounts)->Complexity()->Unit(benchmark::kMicrosecond);

void BM_CursorWalkGetSkuData(benchmark::State &state) {
  PopulatedStore s(entriesOf(state));
  EFI_GUID g = skuGuid(LastSkuId);
  uint8_t buffer[BlockSize];
  uint32_t returned = 0;
  Counted counted(state);
  for (auto _ : state) {
    returned = 0;
    for (const EFI_GUID &kind : Kinds) {
      uint32_t cursor = 0, size = 0;
      while (s.store->GetSkuData(s.store, &g, &kind, &cursor, buffer, &size) == EFI_SUCCESS) {
        ++returned;
      }
    }
  }
  state.counters["entries"] = returned;
  counted.calls = returned + 4;
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_CursorWalkGetSkuData)->Apply(EntryCounts)->Complexity()->Unit(benchmark::kMicrosecond);

// Two cursors walking one SKU in turn, as a consumer that walks one block list inside another
// does: each step resumes its own cursor, which the entry index finds without a walk.
void interleavedWalks(benchmark::State &state, const EFI_GUID &first, const EFI_GUID &second) {
  PopulatedStore s(entriesOf(state));
  EFI_GUID g = skuGuid(LastSkuId);
  uint8_t buffer[BlockSize];
  uint32_t returned = 0;
  Counted counted(state);
  for (auto _ : state) {
    returned = 0;
    uint32_t a = 0, b = 0, size = 0;
    bool moreA = true, moreB = true;
    while (moreA || moreB) {
      if (moreA && (moreA = s.store->GetSkuData(s.store, &g, &first, &a, buffer, &size) == EFI_SUCCESS)) {
        ++returned;
      }
      if (moreB && (moreB = s.store->GetSkuData(s.store, &g, &second, &b, buffer, &size) == EFI_SUCCESS)) {
        ++returned;
      }
    }
  }
  state.counters["entries"] = returned;
  counted.calls = returned + 2;
  state.SetComplexityN(state.range(0));
}
void BM_InterleavedCursorWalks(benchmark::State &state) {
  interleavedWalks(state, Kinds[0], Kinds[0]);
}
BENCHMARK(BM_InterleavedCursorWalks)->Apply(EntryCounts)->Complexity()->Unit(benchmark::kMicrosecond);
void BM_InterleavedCursorWalksOfTwoKinds(benchmark::State &state) {
  interleavedWalks(state, Kinds[0], Kinds[1]);
}
BENCHMARK(BM_InterleavedCursorWalksOfTwoKinds)->Apply(EntryCounts)->Complexity()->Unit(benchmark::kMicrosecond);

// Replacing: by id (found by walking SKUs and entries in order; the last entry is the farthest)
// and by SKU GUID and data GUID (the SKU's first block of the kind).
void BM_UpdateDataById(benchmark::State &state) {
  PopulatedStore s(entriesOf(state));
  uint32_t id = s.lastId(skuGuid(LastSkuId), Kinds[0]);
  uint8_t block[BlockSize] = {1};
  Counted counted(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(s.store->UpdateDataById(s.store, id, block, BlockSize));
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_UpdateDataById)->Apply(EntryCounts)->Complexity();

void BM_SetSkuData(benchmark::State &state) {
  PopulatedStore s(entriesOf(state));
  EFI_GUID g = skuGuid(LastSkuId);
  uint8_t block[BlockSize] = {2};
  Counted counted(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(s.store->SetSkuData(s.store, &g, &Kinds[0], 0, block, BlockSize));
  }
}
BENCHMARK(BM_SetSkuData)->Apply(EntryCounts);

// Removing the last entry of the last SKU; the entry is put back, untimed, before each removal.
void BM_RemoveDataById(benchmark::State &state) {
  PopulatedStore s(entriesOf(state));
  EFI_GUID g = skuGuid(LastSkuId);
  uint8_t block[BlockSize] = {};
  Counted counted(state);
  for (auto _ : state) {
    counted.pause();
    s.store->AddDataBySkuGuid(s.store, &g, &Kinds[3], block, BlockSize);
    uint32_t id = s.lastId(g, Kinds[3]);
    counted.resume();
    benchmark::DoNotOptimize(s.store->RemoveDataById(s.store, id));
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_RemoveDataById)->Iterations(2000)->Apply(EntryCounts)->Complexity();

// The first operation after the heap moved brings every pointer up to date.
void BM_RebaseAfterHeapMove(benchmark::State &state) {
  std::unique_ptr<PopulatedStore> s;
  uint32_t moves = 0;
  Counted counted(state);
  for (auto _ : state) {
    counted.pause();
    // Each move leaves the old copy mapped: a fresh store every few moves keeps the address space small.
    if (s == nullptr || moves == 8) {
      s.reset();
      s = std::make_unique<PopulatedStore>(entriesOf(state));
      moves = 0;
    }
    if (s->foundation().migrate(static_cast<int64_t>(HeapCapacity) * 2)) {
      state.SkipWithError("the heap could not be moved");
      counted.resume();
      break;
    }
    ++moves;
    s->locate();
    counted.resume();
    benchmark::DoNotOptimize(s->store->SelectSku(s->store, CurrentSkuId, nullptr, nullptr));
  }
  state.SetComplexityN(state.range(0));
}
// A fixed number of moves: each copies the whole heap, untimed, which dominates the run time.
BENCHMARK(BM_RebaseAfterHeapMove)->Iterations(400)->Apply(EntryCounts)->Complexity()->Unit(benchmark::kMicrosecond);

// End-of-PEI: the default SKU's and the current SKU's images into their HOBs (a fresh store each
// time: the HOB list has room for one pair of the largest images).
void BM_EndOfPeiImages(benchmark::State &state) {
  std::unique_ptr<PopulatedStore> s;
  Counted counted(state);
  for (auto _ : state) {
    counted.pause();
    s.reset();
    s = std::make_unique<PopulatedStore>(entriesOf(state));
    counted.resume();
    benchmark::DoNotOptimize(s->foundation().signalEndOfPei());
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_EndOfPeiImages)->Iterations(400)->Apply(EntryCounts)->Complexity()->Unit(benchmark::kMicrosecond);

}  // namespace

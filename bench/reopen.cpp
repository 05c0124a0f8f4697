// Opening, sweeping once and closing the simulated analyzers (default scene, unpaced) through the
// exported interface: the time a reopen at the same centre takes, and the heap in use and the
// resident memory after many cycles at random centres on both models (what the simulated analyzers
// keep between opens, and what the process keeps of what they freed).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "qm_api.h"
#include "sim/SimTransport.h"

namespace {

using namespace qm;

void UseBothModels() {
  std::vector<sim::SimConfig> configs(2);
  configs[0].model = sim::SimModel::QM40;
  configs[1].model = sim::SimModel::QM90;
  for (auto& c : configs) c.pace = 0.0;
  sim::SimRegistry::Instance().UseDevices(configs);
}

// Opens the first free analyzer, sweeps 10 MHz around `centre` once and closes it again.
bool SweepOnce(double centre, std::vector<double>& min, std::vector<double>& max) {
  int h = -1;
  if (qmOpenDevice(&h) != qmNoError) return false;
  int length = 0;
  double binSize = 0, start = 0;
  bool ok = qmConfigureCenterSpan(h, centre, 10e6) == qmNoError && qmInitiate(h, qmSweeping, 0) >= 0 &&
            qmQueryTraceInfo(h, &length, &binSize, &start) == qmNoError && length > 0;
  if (ok) {
    min.resize(static_cast<std::size_t>(length));
    max.resize(min.size());
    ok = qmFetchTrace(h, length, min.data(), max.data()) >= 0;
  }
  return qmCloseDevice(h) == qmNoError && ok;
}

// The process's resident memory in MB (VmRSS of /proc/self/status), 0 where it cannot be read.
double ResidentMB() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      double kilobytes = 0;
      status >> kilobytes;
      return kilobytes * 1024 / 1e6;
    }
    status.ignore(1 << 16, '\n');
  }
  return 0;
}

void BM_ReopenSameCentre(benchmark::State& state) {
  UseBothModels();
  std::vector<double> min, max;
  if (!SweepOnce(1e9, min, max)) state.SkipWithError("no sweep from the simulated analyzer");
  for (auto _ : state) {
    if (!SweepOnce(1e9, min, max)) {
      state.SkipWithError("no sweep from the simulated analyzer");
      break;
    }
  }
  sim::SimRegistry::Instance().UseEnvironment();
}
BENCHMARK(BM_ReopenSameCentre)->Unit(benchmark::kMillisecond);

// Open, sweep and close cycles at a new random centre each, on the first model and the second in
// turn; `heap_MB` is the allocator's heap in use once the last one closed (large aligned buffers are
// mappings of their own and not in it), `rss_MB` the process's resident memory then (everything in
// use, the freed memory the allocator kept, code, and whatever earlier runs left).
void BM_HeapAfterCyclesAtRandomCentres(benchmark::State& state) {
  const int cycles = static_cast<int>(state.range(0));
  double heapMB = 0;
  double rssMB = 0;
  for (auto _ : state) {
    UseBothModels();
    std::mt19937 rng(44);
    std::uniform_int_distribution<int> megahertz(50, 5900);
    std::vector<double> min, max;
    int handle = -1;
    for (int i = 0; i < cycles; ++i) {
      // Every other cycle holds the first model, so that the second one is swept.
      if (i % 2 == 1 && qmOpenDevice(&handle) != qmNoError) {
        state.SkipWithError("the first model could not be held open, so the second is not swept");
        break;
      }
      const bool swept = SweepOnce(megahertz(rng) * 1e6, min, max);
      if (handle >= 0) qmCloseDevice(handle);
      handle = -1;
      if (!swept) {
        state.SkipWithError("no sweep from the simulated analyzer");
        break;
      }
    }
    const struct mallinfo2 heap = mallinfo2();
    heapMB = static_cast<double>(heap.uordblks + heap.hblkhd) / 1e6;
    rssMB = ResidentMB();
    state.PauseTiming();
    sim::SimRegistry::Instance().UseEnvironment();
    state.ResumeTiming();
  }
  state.counters["heap_MB"] = heapMB;
  state.counters["rss_MB"] = rssMB;
}
BENCHMARK(BM_HeapAfterCyclesAtRandomCentres)
    ->Arg(15)
    ->Arg(45)
    ->Arg(90)
    ->Arg(300)
    ->Arg(450)
    ->Arg(2000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

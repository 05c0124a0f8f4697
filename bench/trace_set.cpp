// Post-processing of one full-size sweep in the trace set, and the trace analyses, on the largest trace
// the program takes (1,228,800 bins).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "model/traces/TraceAnalysis.h"
#include "model/traces/TraceSet.h"

namespace {

// Every benchmark here works on traces of the full capacity, so each pass touches all 1,228,800
// bins.
constexpr uint32_t kBins = TraceSet::kTraceCapacity;

// Fills a sine between -100 and -80 dB with a 60 dB spike every 5,000 bins (246 of them, from bin
// 0). The minimum sits 3 dB below the maximum, and the settings are kept consistent: start 1e6 and
// binSize 1e3 give Stop 1,229,799,000, Span 1,228,799,000 and Center 615,399,500.
void FillWork(Trace& t, double start, double binSize) {
  t.Resize(kBins);
  for (uint32_t i = 0; i < kBins; ++i) {
    const double v = -90 + 10 * std::sin(i * 0.001) + (i % 5000 == 0 ? 60 : 0);
    t.max[i] = v;
    t.min[i] = v - 3;
  }
  t.binSize = binSize;
  t.settings->Start = start;
  t.settings->Stop = start + binSize * (kBins - 1);
  t.settings->Span = t.settings->Stop - start;
  t.settings->Center = start + t.settings->Span / 2;
}

void BM_ProcessSweepAllFeatures(benchmark::State& state) {
  TraceSet set;
  FillWork(*set.work, 1e6, 1e3);
  // The limit rows run from 1 MHz to 1.3 GHz, so they cover the whole filled span.
  set.limitTable.Assign({1e6, 2e8, 1.3e9}, {-150, -150, -150}, {0, 0, 0});
  set.pathLossTable.Assign({1e6, 1.3e9}, {0, 0}, {1, 3});
  set.limitOn = set.pathLossOn = true;
  set.ApplySettings(*set.work->settings, AnalysisMode::Swept);
  set.refOffsetOn = true;
  set.refOffset = 0.0;
  set.averaging = true;
  set.maxHold = true;
  set.minHold = true;
  set.channelPowerOn = true;
  SetupChannelPower(10e6, 20e6, set.channelPower);
  set.ProcessSweep();  // the first sweep copies into hold and average
  // A second untimed sweep means each timed sweep follows earlier ones rather than the first.
  set.ProcessSweep();
  for (auto _ : state) {
    set.ProcessSweep();
    benchmark::DoNotOptimize(set.work->max.data());
  }
  state.SetItemsProcessed(state.iterations() * kBins);
}
BENCHMARK(BM_ProcessSweepAllFeatures)->Unit(benchmark::kMillisecond);

// The baseline case: a default TraceSet with no feature switched on, over the same filled work
// trace.
void BM_ProcessSweepNothingOn(benchmark::State& state) {
  TraceSet set;
  FillWork(*set.work, 1e6, 1e3);
  for (auto _ : state) {
    set.ProcessSweep();
    benchmark::DoNotOptimize(set.work->max.data());
  }
}
BENCHMARK(BM_ProcessSweepNothingOn)->Unit(benchmark::kMicrosecond);

void BM_FindSignals(benchmark::State& state) {
  Trace t(kBins);
  FillWork(t, 1e6, 1e3);
  std::vector<SignalPeak> list;
  for (auto _ : state) {
    // Each round searches into an empty list, while the vector keeps its capacity from earlier
    // rounds.
    list.clear();
    FindSignals(t, list);
    benchmark::DoNotOptimize(list.data());
  }
  state.SetItemsProcessed(state.iterations() * kBins);
}
BENCHMARK(BM_FindSignals)->Unit(benchmark::kMillisecond);

void BM_InterpolateLimitTable(benchmark::State& state) {
  Trace t(kBins);
  FillWork(t, 1e6, 1e3);
  LimitTable table;
  // 200 rows spaced 6.2 MHz apart, from 1 MHz to 1,234.8 MHz, which reaches just past the trace's
  // Stop. The second value cycles from -100 to -94 and the third from -10 to -14.
  for (int r = 0; r < 200; ++r) table.Append(1e6 + r * 6.2e6, -100 + r % 7, -10 - r % 5);
  for (auto _ : state) {
    benchmark::DoNotOptimize(InterpolateLimitTable(table, t));
  }
  state.SetItemsProcessed(state.iterations() * kBins);
}
BENCHMARK(BM_InterpolateLimitTable)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

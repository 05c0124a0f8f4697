// Building a sweep's display vertices: the full 1,228,800-point trace reduced to 1,000..2,000 pixel
// columns (the work of every shown sweep and of every history-ring append), and a short trace in point
// mode for comparison.

#include <benchmark/benchmark.h>

#include <cmath>

#include "model/base/AnalysisMode.h"
#include "model/view/TraceVertices.h"

namespace {

void Fill(Trace& trace, uint32_t n) {
  trace.Resize(n);
  for (uint32_t i = 0; i < n; ++i) {
    const double noise = -90 + 3 * std::sin(i * 0.37) + 2 * std::cos(i * 1.91);
    trace.min[i] = noise - 4;
    trace.max[i] = noise;
  }
  trace.max[n / 3] = -30;
}

void BM_BuildTraceVertices(benchmark::State& state) {
  const auto points = static_cast<uint32_t>(state.range(0));
  const int width = static_cast<int>(state.range(1));
  Trace trace(points);
  Fill(trace, points);
  SweepValues settings;
  settings.VideoDisplayMode = 0;
  VertexArray out;
  out.reserve(4 * static_cast<size_t>(width) + 4);
  for (auto _ : state) {
    BuildTraceVertices(out, trace, settings, width, AnalysisMode::Swept);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * points);
  state.counters["pairs"] = static_cast<double>(out.size() / 4);
}

BENCHMARK(BM_BuildTraceVertices)
    ->Args({1228800, 1000})
    ->Args({1228800, 1300})
    ->Args({1228800, 2000})
    ->Args({1001, 1300})
    ->Args({32001, 1300})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// The real-time pipeline as the USB thread, the engine's two FFT workers and its combiner run it:
// pre-recorded TransferPairs are unpacked and written into the ring as fast as the engine takes them
// (the feeder holds back only so that it never laps the workers), and every 75 %-overlapped frame
// is windowed, transformed and folded into traces. Reported: frames per second and input MS/s, and
// beside them, in the same run, the bare FFTW float transforms of the same frames on one thread.
// Run under `taskset -c 0,1` for the two-core figure. The device delivers 80 MS/s.
//
// BM_RealTimeSoak paces the same pairs at 80 MS/s for QM_SOAK_SECONDS (default 60) while a caller
// fetches at 30 Hz, and reports overruns, dropped traces, non-finite values and the process's CPU use.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "RecordedPairs.h"
#include "base/AnalyzerConstants.h"
#include "device/Device.h"
#include "dsp/RealFft.h"
#include "dsp/SpectralWindow.h"
#include "dsp/VectorOps.h"
#include "engines/RealTimeEngine.h"
#include "plan/SweepPlan.h"
#include "qm_api.h"
#include "settings/Settings.h"
#include "sim/SimTransport.h"
#include "usb/DataPacket.h"

namespace {

using qm::bench::kRecordedPairs;
using qm::bench::Recorded;
constexpr int kPairsPerIteration = 32;  // 9.6 M samples, 120 ms of signal

struct Geometry {
  qm::SweepPlan plan;
  qm::Settings40 settings;
  int framesPerTrace;
  explicit Geometry(int n) {
    plan.fftSize = n;
    plan.traceLength = n / 4;
    plan.binOffset = 0;
    settings.detector = qmMinMax;
    settings.logScale = true;
    // 10 ms of accumulation.
    framesPerTrace = static_cast<int>(0.01 * (static_cast<int>(qm::kSampleRate) / (n / 4)));
  }
};

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

std::int64_t FramesAfter(std::int64_t samples, int n) {
  return samples >= n ? (samples - n) / (n / 4) + 1 : 0;
}

void BM_RealTime(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const Geometry g(n);
  qm::RealTimeEngine engine(g.plan, g.settings, g.framesPerTrace);
  const auto& recording = Recorded();
  std::vector<int16_t> samples(qm::kPairSamples);
  const std::int64_t hop = n / 4;
  // The feeder stays this far ahead of what the combiner has taken: never a lap of the ring.
  const std::int64_t maxAhead = qm::RealTimeEngine::kRingSize - 4 * qm::RealTimeEngine::kPairLength;
  int next = 0;
  std::int64_t pushed = 0;
  for (auto _ : state) {
    for (int p = 0; p < kPairsPerIteration; ++p) {
      while (engine.SamplesWritten() - engine.FramesCombined() * hop > maxAhead) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      qm::UnpackTransferPair(recording.Pair(next), samples.data());
      next = (next + 1) % kRecordedPairs;
      engine.PushSamples(samples.data());
      ++pushed;
    }
    const std::int64_t target = FramesAfter(pushed * qm::kPairSamples, n);
    while (engine.FramesCombined() < target) std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  const double perIteration = double{kPairsPerIteration} * qm::kPairSamples;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * perIteration));
  state.counters["frames/s"] = benchmark::Counter(perIteration / static_cast<double>(hop),
                                                  benchmark::Counter::kIsIterationInvariantRate);
  state.counters["x80MS/s"] =
      benchmark::Counter(perIteration / qm::kSampleRate, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["overruns"] = static_cast<double>(engine.Overruns());
}

// The same frames through bare FFTW float r2c transforms (scaled) on one thread: no window, no
// power spectrum, no ring.
void BM_BareFft(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  qm::RealFft<float> fft(n);
  std::mt19937 random(3);
  for (int i = 0; i < n; ++i) fft.Input()[i] = std::uniform_real_distribution<float>(-1, 1)(random);
  const std::int64_t frames = static_cast<std::int64_t>(kPairsPerIteration) * qm::kPairSamples / (n / 4);
  for (auto _ : state) {
    for (std::int64_t f = 0; f < frames; ++f) fft.Execute();
    benchmark::DoNotOptimize(fft.Output());
  }
  const double perIteration = double{kPairsPerIteration} * qm::kPairSamples;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * perIteration));
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsIterationInvariantRate);
}

// 80 MS/s paced from a feeder thread, fetched at 30 Hz.
void BM_RealTimeSoak(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  double seconds = 60;
  if (const char* text = std::getenv("QM_SOAK_SECONDS"); text != nullptr)
    seconds = std::max(1.0, std::atof(text));
  const Geometry g(n);
  const auto& recording = Recorded();
  for (auto _ : state) {
    qm::RealTimeEngine engine(g.plan, g.settings, g.framesPerTrace);
    std::atomic<bool> stop{false};
    const double cpuStart = ProcessCpuSeconds();
    const auto wallStart = std::chrono::steady_clock::now();
    std::thread feeder([&] {
      std::vector<int16_t> samples(qm::kPairSamples);
      const auto period = std::chrono::duration<double>(qm::kPairSamples / qm::kSampleRate);
      const auto start = std::chrono::steady_clock::now();
      for (std::int64_t p = 0; !stop.load(); ++p) {
        std::this_thread::sleep_until(start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                  period * static_cast<double>(p)));
        qm::UnpackTransferPair(recording.Pair(static_cast<int>(p % kRecordedPairs)), samples.data());
        engine.PushSamples(samples.data());
      }
    });
    std::vector<double> mn(static_cast<std::size_t>(n / 4)), mx(static_cast<std::size_t>(n / 4));
    qm::TraceRequest req;
    req.arraySize = n / 4;
    req.min = mn.data();
    req.max = mx.data();
    req.traceLength = n / 4;
    std::int64_t fetches = 0;
    std::int64_t nonFinite = 0;
    std::int64_t failures = 0;
    const auto end = wallStart + std::chrono::duration<double>(seconds);
    auto nextFetch = wallStart;
    while (std::chrono::steady_clock::now() < end) {
      nextFetch += std::chrono::microseconds(33333);
      std::this_thread::sleep_until(nextFetch);
      if (engine.FetchTrace(req) != qmNoError) {
        ++failures;
        continue;
      }
      ++fetches;
      for (std::size_t k = 0; k < mx.size(); ++k) nonFinite += !std::isfinite(mx[k]) || !std::isfinite(mn[k]);
    }
    stop = true;
    feeder.join();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    state.counters["overruns"] = static_cast<double>(engine.Overruns());
    state.counters["dropped"] = static_cast<double>(engine.DroppedTraces());
    state.counters["nonFinite"] = static_cast<double>(nonFinite);
    state.counters["fetchFailures"] = static_cast<double>(failures);
    state.counters["fetches"] = static_cast<double>(fetches);
    state.counters["inputMS/s"] = static_cast<double>(engine.SamplesWritten()) / wall / 1e6;
    state.counters["cpu%"] = 100.0 * (ProcessCpuSeconds() - cpuStart) / wall;
    engine.Release();
  }
}

// The whole library against the simulated analyzer streaming at its real pace (QM_SIM_PACE=1):
// qmInitiate(qmRealTime), then qmFetchTrace at 30 Hz for QM_SOAK_SECONDS. Counts failed fetches (their
// statuses), framing errors and non-finite values; the CPU figure includes the simulator's own work.
void BM_RealTimeSimulatorSoak(benchmark::State& state) {
  double seconds = 60;
  if (const char* text = std::getenv("QM_SOAK_SECONDS"); text != nullptr)
    seconds = std::max(1.0, std::atof(text));
  ::setenv("QM_SIMULATOR", "qm40", 0);
  ::setenv("QM_SIM_PACE", "1", 0);
  for (auto _ : state) {
    int handle = -1;
    if (qmOpenDevice(&handle) != qmNoError) {
      state.SkipWithError("no simulated analyzer");
      return;
    }
    qmConfigureAcquisition(handle, qmMinMax, qmLogScale);
    qmConfigureCenterSpan(handle, 1000.25e6, 20e6);
    qmConfigureSweepCoupling(handle, static_cast<double>(state.range(0)), static_cast<double>(state.range(0)),
                             0.01, qmNativeRbw, qmNoSpurReject);
    if (qmInitiate(handle, qmRealTime, 0) != qmNoError) {
      state.SkipWithError("initiate failed");
      qmCloseDevice(handle);
      return;
    }
    int length = 0;
    double binSize = 0, start = 0;
    qmQueryTraceInfo(handle, &length, &binSize, &start);
    std::vector<double> mn(static_cast<std::size_t>(length)), mx(mn.size());
    std::int64_t fetches = 0, framing = 0, other = 0, nonFinite = 0;
    const auto analyzer = qm::sim::SimRegistry::Instance().Device(0);
    const std::uint64_t pairsBefore = analyzer ? analyzer->PairsDelivered() : 0;
    const double cpuStart = ProcessCpuSeconds();
    const auto wallStart = std::chrono::steady_clock::now();
    const auto end = wallStart + std::chrono::duration<double>(seconds);
    auto nextFetch = wallStart;
    while (std::chrono::steady_clock::now() < end) {
      nextFetch += std::chrono::microseconds(33333);
      std::this_thread::sleep_until(nextFetch);
      const qmStatus status = qmFetchTrace(handle, length, mn.data(), mx.data());
      ++fetches;
      if (status == qmPacketFramingErr)
        ++framing;
      else if (status != qmNoError)
        ++other;
      for (std::size_t k = 0; k < mx.size(); ++k) nonFinite += !std::isfinite(mx[k]) || !std::isfinite(mn[k]);
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    state.counters["cpu%"] = 100.0 * (ProcessCpuSeconds() - cpuStart) / wall;
    if (analyzer) {
      state.counters["inputMS/s"] =
          static_cast<double>(analyzer->PairsDelivered() - pairsBefore) * qm::kPairSamples / wall / 1e6;
    }
    state.counters["fetches"] = static_cast<double>(fetches);
    state.counters["framingErrors"] = static_cast<double>(framing);
    state.counters["otherStatuses"] = static_cast<double>(other);
    state.counters["nonFinite"] = static_cast<double>(nonFinite);
    qmAbort(handle);
    qmCloseDevice(handle);
  }
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (int n = 256; n <= 65536; n *= 4) b->Arg(n);
  b->Arg(512);
  b->Arg(2048);
}

BENCHMARK(BM_RealTime)
    ->Apply(Sizes)
    ->ArgName("N")
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareFft)->Apply(Sizes)->ArgName("N")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RealTimeSoak)
    ->Arg(256)
    ->Arg(16384)
    ->ArgName("N")
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RealTimeSimulatorSoak)
    ->Arg(10000)
    ->ArgName("rbw")
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

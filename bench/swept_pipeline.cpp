// The swept pipeline as the USB thread, the engine's workers and a fetching caller run it: pre-recorded
// TransferPairs are unpacked, pushed into a SweepEngine, turned into step spectra and fetched as one
// corrected, stitched trace per sweep. Input samples per second, for the native RBWs from about 1 MHz
// down to 1 kHz (VBW = RBW), with the engine limited to one and to two workers, in log and in power
// processing units. Beside it, in the same
// run, the bare double-precision FFTs of the same frames on one thread, and the spectrum processor
// alone (window, FFT, units, detector) on one thread.
//
// Counters: x80MS/s, input samples per second over the device's rate; fft_x80MS/s, the same for the
// bare FFTs on one thread, measured in the same benchmark just before it; cost/fft, the CPU time the
// whole process spent per sweep (every thread: unpacking, workers, fetching) over the CPU time of the
// bare FFTs those frames contain.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "RecordedPairs.h"
#include "base/AnalyzerConstants.h"
#include "device/Device.h"
#include "dsp/NativeBandwidthTable.h"
#include "dsp/RealFft.h"
#include "engines/SpectrumDetector.h"
#include "engines/SpectrumProcessor.h"
#include "engines/SweepEngine.h"
#include "plan/SweepPlan.h"
#include "settings/Settings.h"
#include "usb/DataPacket.h"

namespace {

using qm::bench::kRecordedPairs;  // every sweep needs several pairs
using qm::bench::Recorded;
constexpr int kStepsPerSweep = 32;

// A sweep plan for a native RBW with VBW = RBW, as the planner makes it.
struct Geometry {
  qm::SweepPlan plan;
  double rbw = 0;
  int framesPerStep = 0;
};

Geometry MakeGeometry(int fftSize) {
  Geometry g;
  for (const auto& row : qm::NativeBandwidthTable) {
    if (row.fftSize == fftSize) g.rbw = row.rbw;
  }
  const double alpha = qm::VideoAlpha(fftSize, g.rbw);
  const int videoFrames = static_cast<int>(std::ceil(1.0 / alpha));
  const int64_t needed = fftSize + int64_t{videoFrames - 1} * (fftSize / 4);
  std::uint32_t packets = static_cast<std::uint32_t>(
      std::max<int64_t>(1, (needed + qm::kPacketSamples - 1) / qm::kPacketSamples));
  std::uint32_t steps = kStepsPerSweep;
  qm::RoundSweepBlocks(packets, steps);
  g.plan.fftSize = fftSize;
  g.plan.packetsPerStep = static_cast<int>(packets);
  g.plan.samplesPerStep = static_cast<int>(packets) * qm::kPacketSamples;
  g.plan.stepCount = static_cast<int>(steps);
  g.plan.binOffset = 0;
  g.plan.startBin = 37;
  g.plan.traceLength = g.plan.stepCount * (fftSize / 4) - 2 * 37;
  g.framesPerStep = qm::FramesPerCall(g.plan.samplesPerStep, fftSize);
  return g;
}

void Configure(qm::Settings& s, double rbw, int procUnits) {
  s.rbwType = qmNativeRbw;
  s.window = qmNuttall;
  s.rbw = rbw;
  s.vbw = rbw;
  s.procUnits = procUnits;
  s.detector = qmMinMax;
  s.logScale = true;
}

double CpuSeconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// CPU seconds one thread spends in FFTW (no scaling, nothing else) on the frames of one sweep: the
// median of a few rounds, so that one round disturbed by another process on a shared machine moves it
// neither way.
double BareFftSecondsPerSweep(int fftSize, int64_t frames) {
  qm::RealFft<double> fft(fftSize);
  std::mt19937 random(3);
  for (int i = 0; i < fftSize; ++i) fft.Input()[i] = std::uniform_real_distribution<double>(-1, 1)(random);
  fft.ExecuteUnscaled();  // warm the tables and caches
  std::array<double, 5> rounds{};
  for (double& seconds : rounds) {
    const double start = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    for (int64_t f = 0; f < frames; ++f) fft.ExecuteUnscaled();
    seconds = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - start;
  }
  benchmark::DoNotOptimize(fft.Output());
  std::sort(rounds.begin(), rounds.end());
  return rounds[rounds.size() / 2];
}

void ReportAgainstBareFfts(benchmark::State& state, const Geometry& g, double cpuSeconds) {
  const int64_t perSweep = int64_t{g.plan.stepCount} * g.plan.samplesPerStep;
  const double bare = BareFftSecondsPerSweep(g.plan.fftSize, int64_t{g.plan.stepCount} * g.framesPerStep);
  state.counters["fft_x80MS/s"] = static_cast<double>(perSweep) / qm::kSampleRate / bare;
  state.counters["cost/fft"] = cpuSeconds / static_cast<double>(state.iterations()) / bare;
}

void BM_SweptPipeline(benchmark::State& state) {
  const int fftSize = static_cast<int>(state.range(0));
  const int workers = static_cast<int>(state.range(1));
  const int procUnits = static_cast<int>(state.range(2));
  const Geometry g = MakeGeometry(fftSize);
  qm::Settings40 settings;
  Configure(settings, g.rbw, procUnits);
  qm::SweepEngine engine(settings, g.plan, workers);
  const int64_t pairsPerSweep = int64_t{g.plan.stepCount} * g.plan.packetsPerStep / 16;
  std::vector<double> table(static_cast<std::size_t>(g.plan.stepCount) * (fftSize / 4), 0.25);
  std::vector<double> mn(g.plan.traceLength), mx(g.plan.traceLength);
  std::vector<int16_t> samples(qm::kPairSamples);
  qm::TraceRequest req;
  req.arraySize = g.plan.traceLength;
  req.min = mn.data();
  req.max = mx.data();
  req.corrections = table.data();
  req.correctionLength = static_cast<int64_t>(table.size());
  req.startBin = g.plan.startBin;
  req.traceLength = g.plan.traceLength;
  const auto& recording = Recorded();
  int next = 0;
  const double cpuStart = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
  for (auto _ : state) {
    engine.PrepareAcquisition();
    for (int64_t p = 0; p < pairsPerSweep; ++p) {
      qm::UnpackTransferPair(recording.Pair(next), samples.data());
      next = (next + 1) % kRecordedPairs;
      engine.PushSamples(samples.data());
    }
    if (engine.FetchTrace(req) != qmNoError) state.SkipWithError("fetch failed");
    benchmark::DoNotOptimize(mx.data());
  }
  const double cpuSeconds = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpuStart;
  ReportAgainstBareFfts(state, g, cpuSeconds);
  const int64_t perSweep = int64_t{g.plan.stepCount} * g.plan.samplesPerStep;
  state.SetItemsProcessed(state.iterations() * perSweep);
  state.counters["x80MS/s"] = benchmark::Counter(static_cast<double>(perSweep) / qm::kSampleRate,
                                                 benchmark::Counter::kIsIterationInvariantRate);
  state.SetLabel("RBW " + std::to_string(static_cast<int>(g.rbw)) + " Hz, " +
                 std::to_string(g.framesPerStep) + " frames/step, " + std::to_string(g.plan.packetsPerStep) +
                 " packets/step");
}

// The same frames through bare FFTs (FFTW double, r2c, unscaled) on one thread.
void BM_BareFfts(benchmark::State& state) {
  const int fftSize = static_cast<int>(state.range(0));
  const Geometry g = MakeGeometry(fftSize);
  qm::RealFft<double> fft(fftSize);
  std::mt19937 random(3);
  for (int i = 0; i < fftSize; ++i) fft.Input()[i] = std::uniform_real_distribution<double>(-1, 1)(random);
  const int64_t frames = int64_t{g.plan.stepCount} * g.framesPerStep;
  for (auto _ : state) {
    for (int64_t f = 0; f < frames; ++f) fft.ExecuteUnscaled();
    benchmark::DoNotOptimize(fft.Output());
  }
  const int64_t perSweep = int64_t{g.plan.stepCount} * g.plan.samplesPerStep;
  state.SetItemsProcessed(state.iterations() * perSweep);
}

// One step's processing on one thread: conversion and window, FFT, units, detector with video filter,
// output form.
void BM_ProcessorOnly(benchmark::State& state) {
  const int fftSize = static_cast<int>(state.range(0));
  const int procUnits = static_cast<int>(state.range(1));
  const Geometry g = MakeGeometry(fftSize);
  qm::SpectrumProcessor processor(g.plan.samplesPerStep, fftSize, qmNativeRbw, qmNuttall, g.rbw, 0.0);
  // Device samples, as the swept engine stores them.
  std::vector<int16_t> input(static_cast<std::size_t>(std::max<int64_t>(g.plan.samplesPerStep, fftSize)));
  std::mt19937 random(5);
  for (int16_t& x : input)
    x = static_cast<int16_t>(std::uniform_int_distribution<int>(-16384, 16383)(random));
  std::vector<double> mn(fftSize / 4), mx(fftSize / 4);
  const double cpuStart = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
  for (auto _ : state) {
    for (int s = 0; s < g.plan.stepCount; ++s) {
      processor.Process(input.data(), mx.data(), 0, procUnits, qmMinMax, qm::kOutputDecibels, mn.data());
    }
    benchmark::DoNotOptimize(mx.data());
  }
  const double cpuSeconds = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - cpuStart;
  ReportAgainstBareFfts(state, g, cpuSeconds);
  const int64_t perSweep = int64_t{g.plan.stepCount} * g.plan.samplesPerStep;
  state.SetItemsProcessed(state.iterations() * perSweep);
}

// Log units convert every frame (one logarithm per kept bin and frame, the video filter then works on
// dB values); power units convert only the result.
void PipelineSizes(benchmark::internal::Benchmark* b) {
  for (int units : {qmLogUnits, qmPowerUnits}) {
    for (int n = 128; n <= 131072; n *= 2) {
      b->Args({n, 1, units});
      b->Args({n, 2, units});
    }
  }
}
void ProcessorSizes(benchmark::internal::Benchmark* b) {
  for (int units : {qmLogUnits, qmPowerUnits}) {
    for (int n = 128; n <= 131072; n *= 2) b->Args({n, units});
  }
}
void FftSizes(benchmark::internal::Benchmark* b) {
  for (int n = 128; n <= 131072; n *= 2) b->Arg(n);
}

BENCHMARK(BM_SweptPipeline)
    ->Apply(PipelineSizes)
    ->ArgNames({"N", "workers", "units"})
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareFfts)->Apply(FftSizes)->ArgName("N")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProcessorOnly)->Apply(ProcessorSizes)->ArgNames({"N", "units"})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

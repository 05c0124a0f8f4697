// Zero-span capture processing on the engine's one worker: pre-made TransferPairs of a tone in
// noise are pushed into a ZeroSpanEngine and one trace is fetched per capture. The trace spans the
// whole capture after the settling, so every block is mixed, filtered and detected. Input samples
// per second (80 MS/s is real time: a capture must take less time than it lasts), per path and RBW:
// the decimating path at 9.86 kHz and 100 kHz, the full-rate path at 300 kHz, 1 MHz and its largest
// RBW, 10.1 MHz; VBW 100 kHz (no video filter where the VBW is not below the RBW), amplitude and
// frequency axis.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "engines/ZeroSpanEngine.h"

namespace {

using qm::kPairSamples;

constexpr int kCapturePairs = 16;  // 256 packets, 59.8 ms of signal

const std::vector<std::int16_t>& Samples() {
  static const std::vector<std::int16_t> samples = [] {
    std::vector<std::int16_t> s(kPairSamples);
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0.0, 30.0);
    for (std::int64_t n = 0; n < kPairSamples; ++n) {
      const double x = 8000.0 * std::cos(2 * std::numbers::pi * 0.25 * double(n)) + noise(rng);
      s[n] = static_cast<std::int16_t>(std::lround(x));
    }
    return s;
  }();
  return samples;
}

// Pushes kCapturePairs pairs and fetches one trace per iteration.
void RunCaptures(benchmark::State& state, qm::ZeroSpanEngine& engine, const qm::ZeroSpanParams& p) {
  std::vector<std::int32_t> triggers(qm::kMaxTriggers, qm::kTriggerListEnd);
  qm::PairContext pair;
  pair.samples = Samples().data();
  pair.triggers = triggers.data();
  std::vector<double> min(p.traceLength), max(p.traceLength);
  qm::TraceRequest req;
  req.arraySize = p.traceLength;
  req.min = min.data();
  req.max = max.data();
  req.traceLength = p.traceLength;
  for (auto _ : state) {
    for (int i = 0; i < kCapturePairs; ++i) engine.PushTransfer(pair);
    if (engine.FetchTrace(req) != qmNoError) state.SkipWithError("fetch failed");
  }
  state.SetItemsProcessed(state.iterations() * kCapturePairs * std::int64_t{kPairSamples});
  state.counters["input_MSps"] = benchmark::Counter(
      double(state.iterations()) * kCapturePairs * kPairSamples / 1e6, benchmark::Counter::kIsRate);
  state.counters["realtime_x"] =
      benchmark::Counter(double(state.iterations()) * kCapturePairs * kPairSamples / qm::kSampleRate,
                         benchmark::Counter::kIsRate);
}

qm::ZeroSpanParams Params(float rbw, bool frequencyAxis) {
  qm::ZeroSpanParams p;
  p.decimation = rbw < 250000.0f ? 16 : 1;
  p.rbw = rbw;
  p.vbw = 100000.0f;
  p.frequencyAxis = frequencyAxis;
  p.captureSamples = std::int64_t{kCapturePairs} * kPairSamples;
  return p;
}

void BM_ZeroSpanCapture(benchmark::State& state) {
  const float rbw = static_cast<float>(state.range(0));
  const bool frequencyAxis = state.range(1) != 0;
  qm::ZeroSpanParams p = Params(rbw, frequencyAxis);
  const std::int64_t settleBlocks = (qm::ZeroSpanEngine::SettlePackets(p.decimation, rbw, p.vbw) + 15) / 16;
  const std::int64_t traceSamples = (kCapturePairs - settleBlocks - 1) * std::int64_t{kPairSamples};
  std::int64_t o = 1;
  while (traceSamples / (p.decimation * o) > 16384) o *= 2;
  p.outputDecimation = static_cast<int>(o);
  p.traceLength = static_cast<int>(traceSamples / (p.decimation * o));
  qm::ZeroSpanEngine engine(p);
  engine.BuildLoTables();
  RunCaptures(state, engine, p);
  state.SetLabel(std::string(p.decimation == 16 ? "decimating" : "full-rate") +
                 (frequencyAxis ? " frequency" : " amplitude"));
}

// The full-rate path's slowest case: a video trigger that never comes because the video never
// leaves the far side of the level (a rising edge with the level below every value), so no block
// can be passed over unfiltered: every block after the settling is video-filtered whole and
// searched, up to the deadline block at the end of the capture (a short trace of 1000 points, one
// sample apart).
void BM_ZeroSpanVideoTriggerSearch(benchmark::State& state) {
  const float rbw = static_cast<float>(state.range(0));
  const bool frequencyAxis = state.range(1) != 0;
  qm::ZeroSpanParams p = Params(rbw, frequencyAxis);
  p.outputDecimation = 1;
  p.traceLength = 1000;
  p.triggerType = qmVideoTrigger;
  p.triggerEdge = qmRisingEdge;
  qm::ZeroSpanEngine engine(p);
  engine.BuildLoTables();
  engine.SetTriggerLevel(-1e9);  // below any dB, millivolt or hertz value
  RunCaptures(state, engine, p);
  state.SetLabel(std::string("full-rate video trigger search") +
                 (frequencyAxis ? " frequency" : " amplitude"));
}

BENCHMARK(BM_ZeroSpanCapture)
    ->ArgsProduct({{9863, 100000, 300000, 1000000, 10100000}, {0, 1}})
    ->ArgNames({"rbw", "freq"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.5);

BENCHMARK(BM_ZeroSpanVideoTriggerSearch)
    ->ArgsProduct({{300000, 1000000, 10100000}, {0, 1}})
    ->ArgNames({"rbw", "freq"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.5);

}  // namespace

BENCHMARK_MAIN();

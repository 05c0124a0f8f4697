// The 7 MHz raw stream as the USB thread and a fetching caller drive it: TransferPairs of a noisy
// tone are pushed (conversion to float on the pushing thread, as on the USB thread), the engine's two
// channel threads mix, filter and decimate them, and the caller fetches every block. Throughput is in
// input samples per second (the analyzer delivers 80 MS/s). The pipeline keeps a few blocks in
// flight, as a caller a little behind the stream would.
//
// Beside it, one quadrature channel's chain (mix, IIR, decimate by 4, FIR, decimate by 2) alone on
// the benchmark thread: the cost of one channel thread per input sample on one core.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "device/Device.h"
#include "dsp/AlignedBuffer.h"
#include "dsp/FirDesign.h"
#include "dsp/FirFilter.h"
#include "dsp/IirDesign.h"
#include "dsp/IirFilter.h"
#include "dsp/SampleDown.h"
#include "dsp/VectorOps.h"
#include "engines/RawSeven.h"

namespace {

constexpr int kRecordedPairs = 8;
constexpr int kInFlight = 3;  // blocks pushed ahead of the fetch

std::vector<std::vector<int16_t>> RecordedPairs() {
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0.0, 30.0);
  std::vector<std::vector<int16_t>> pairs(kRecordedPairs, std::vector<int16_t>(qm::kPairSamples));
  int64_t n = 0;
  for (auto& pair : pairs) {
    for (auto& s : pair) {
      const double v =
          6000.0 * std::cos(2 * std::numbers::pi * std::fmod(n++ * 21.3e6 / qm::kSampleRate, 1.0)) +
          noise(rng);
      s = static_cast<int16_t>(std::lround(v));
    }
  }
  return pairs;
}

void BM_RawSevenStream(benchmark::State& state) {
  const auto pairs = RecordedPairs();
  qm::RawSeven engine(1234.0f);
  std::vector<float> buffer(qm::kPairSamples);
  std::array<int, qm::RawSeven::kTriggersPerBlock> triggers;
  std::array<int32_t, 17> none;
  none.fill(qm::kTriggerListEnd);
  int next = 0;
  auto pushBlock = [&] {
    for (int k = 0; k < qm::RawSeven::kPairsPerBlock; ++k) {
      qm::PairContext c;
      c.samples = pairs[next++ % kRecordedPairs].data();
      c.triggers = none.data();
      engine.PushTransfer(c);
    }
  };
  for (int b = 0; b < kInFlight; ++b) pushBlock();
  int framing = 0;
  for (auto _ : state) {
    pushBlock();
    if (engine.FetchRaw(buffer.data(), triggers.data()) != qmNoError) ++framing;
  }
  for (int b = 0; b < kInFlight; ++b) engine.FetchRaw(buffer.data(), nullptr);
  state.counters["lost_blocks"] = framing;
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(qm::RawSeven::kInputSamples));
}
BENCHMARK(BM_RawSevenStream)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

void BM_RawSevenOneChannel(benchmark::State& state) {
  const auto pairs = RecordedPairs();
  constexpr int64_t n = qm::RawSeven::kInputSamples;
  qm::AlignedBuffer<float> input(n), table(qm::RawSeven::kTableLength), mixed(n), decimated(n / 4),
      out(n / 8);
  for (int k = 0; k < 4; ++k)
    qm::ConvertSamples(pairs[k].data(), input.data() + k * qm::kPairSamples, qm::kPairSamples);
  for (int i = 0; i < qm::RawSeven::kTableLength; ++i)
    table[i] = static_cast<float>(std::cos(2 * std::numbers::pi * (i * 0.25)));
  double iirTaps[12];
  qm::IirGenLowpass(0.05, 0.2, 5, qm::IirType::ChebyshevI, iirTaps);
  qm::IirFilter<float> iir(iirTaps, 5);
  std::vector<double> firTaps(128);
  qm::FirGenLowpass(0.175, 128, qm::FirWindow::Blackman, true, firTaps.data());
  std::vector<float> firFloat(firTaps.begin(), firTaps.end());
  qm::FirFilter fir(firFloat.data(), 128);
  int phase = 0, phase4 = 3, phase2 = 1;
  for (auto _ : state) {
    for (int64_t pos = 0; pos < n;) {
      const int64_t run = std::min<int64_t>(n - pos, qm::RawSeven::kTableLength - phase);
      qm::Mul(input.data() + pos, table.data() + phase, mixed.data() + pos, run);
      pos += run;
      phase = static_cast<int>((phase + run) % qm::RawSeven::kTableLength);
    }
    iir.Filter(mixed.data(), mixed.data(), n);
    qm::SampleDown(mixed.data(), n, decimated.data(), 4, phase4);
    fir.Filter(decimated.data(), decimated.data(), n / 4);
    qm::SampleDown(decimated.data(), n / 4, out.data(), 2, phase2);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_RawSevenOneChannel)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();

// The audio demodulation engine's stages on one core, and the whole engine.
//
// BM_AudioChannelHalf: one channel thread's work on one 128 ms half (10,240,000 samples: mixing, the
// channel low-pass with the decimation by 25, the decimating channel FIR). Target: at most 64 ms,
// half the time in which the next half fills.
// BM_AudioDemodBlock: the demodulator thread's work on one block (fine oscillator, both IF FIRs,
// demodulator and audio filters), per modulation.
// BM_AudioEngine: whole blocks through the engine (USB-thread copies, both channel threads, the
// demodulator, the fetch), wall time per block; on a machine with spare cores it shows the slowest
// stage, not the sum.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "device/Device.h"
#include "dsp/AlignedBuffer.h"
#include "dsp/OscillatorTable.h"
#include "engines/AudioDemodEngine.h"
#include "qm_api.h"

namespace {

constexpr double kPi = std::numbers::pi;

// An FM carrier 3 kHz above the tuned centre (at 20.003 MHz in the IF) with noise.
std::vector<int16_t> IfSignal(std::size_t n) {
  std::vector<int16_t> x(n);
  std::mt19937 rng(11);
  std::normal_distribution<double> noise(0.0, 200.0);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / qm::kSampleRate;
    const double phase = 2 * kPi * 20.003e6 * t + 10.0 * std::sin(2 * kPi * 1000.0 * t);
    x[i] = static_cast<int16_t>(std::lround(8000.0 * std::cos(phase) + noise(rng)));
  }
  return x;
}

qm::DemodSettings Settings(int modulation) {
  qm::DemodSettings s;
  s.modulation = modulation;
  s.centerFreq = 1e9 + 3000.0;
  s.ifBandwidth = 160000.0f;
  s.lowPassFreq = 8000.0f;
  s.highPassFreq = 20.0f;
  s.fmDeemphasis = 75.0f;
  return s;
}

void BM_AudioChannelHalf(benchmark::State& state) {
  const std::vector<int16_t> half = IfSignal(qm::AudioChannel::kHalfSamples);
  qm::OscillatorTable table(qm::AudioChannel::kCoarsePeriod, qm::AudioChannel::kCoarsePeriod);
  table.Build(20003);
  qm::AudioChannel channel;
  qm::AlignedBuffer<float> baseband(qm::AudioChannel::kBasebandSamples);
  const std::atomic<bool> running{true};
  for (auto _ : state) {
    channel.Process(half.data(), table.Cos(), baseband.data(), running);
    benchmark::DoNotOptimize(baseband.data());
  }
  state.counters["MS/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * qm::AudioChannel::kHalfSamples / 1e6,
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AudioChannelHalf)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AudioDemodBlock(benchmark::State& state) {
  const qm::DemodSettings settings = Settings(static_cast<int>(state.range(0)));
  std::vector<float> taps(qm::AudioBlockDemodulator::kIfTaps);
  qm::AudioBlockDemodulator::DesignIfTaps(settings.ifBandwidth, taps.data());
  qm::AudioBlockDemodulator demodulator(settings, taps.data());
  constexpr int kBlock = qm::AudioBlockDemodulator::kBlock;
  qm::OscillatorTable fine(32000 + kBlock, 32000);
  fine.Build(-3);
  std::vector<float> i(kBlock), q(kBlock), audio(4096);
  for (int n = 0; n < kBlock; ++n) {
    const double phase = 10.0 * std::sin(2 * kPi * 1000.0 * n / 640000.0) + 2 * kPi * 60.0 * n / 640000.0;
    i[n] = static_cast<float>(0.06 * std::cos(phase));
    q[n] = static_cast<float>(-0.06 * std::sin(phase));
  }
  for (auto _ : state) {
    demodulator.Process(fine.Cos(), fine.Sin(), i.data(), q.data(), audio.data());
    benchmark::DoNotOptimize(audio.data());
  }
}
BENCHMARK(BM_AudioDemodBlock)
    ->Arg(qmDemodAM)
    ->Arg(qmDemodFM)
    ->Arg(qmDemodUSB)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_AudioEngine(benchmark::State& state) {
  const std::vector<int16_t> signal = IfSignal(qm::kPairSamples * 8);
  qm::AudioDemodEngine engine(Settings(qmDemodFM), 1e9);
  std::vector<float> audio(4096);
  qm::PairContext pair;
  int next = 0;
  for (auto _ : state) {
    // Exactly one more half, then its block.
    const std::int64_t target = engine.GetStatus().halvesIssued + 1;
    while (engine.GetStatus().halvesIssued < target) {
      pair.samples = signal.data() + static_cast<std::size_t>(next) * qm::kPairSamples;
      next = (next + 1) % 8;
      engine.PushTransfer(pair);
    }
    engine.FetchAudio(audio.data());
  }
  state.counters["lost"] = static_cast<double>(engine.GetStatus().lostPairs);
}
BENCHMARK(BM_AudioEngine)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

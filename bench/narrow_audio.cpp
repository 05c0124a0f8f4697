// Narrow-span sweeps and audio demodulation on one core.
//
// BM_NarrowMix: the decimating engine's per-packet work (LO mixing of both products, the fixed
// third-order low-pass pair and the keep-every-16th decimation, twice for D = 256) in input samples
// per second; the device delivers 80 MS/s, the target is twice that.
// BM_NarrowSweep: whole sweeps through the engine (USB-thread copy, worker, spectrum, fetch).
#include <benchmark/benchmark.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "device/Device.h"
#include "dsp/AlignedBuffer.h"
#include "engines/AudioDemodulators.h"
#include "engines/NarrowSweepEngine.h"
#include "settings/Settings.h"

namespace {

// Builds a 20.1 MHz tone of amplitude 12000 at the analyzer's sample rate, plus Gaussian noise
// with a standard deviation of 300, rounded to int16. The fixed seed makes the tone the same on
// every call.
std::vector<int16_t> NoisyTone(std::size_t n) {
  std::vector<int16_t> x(n);
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0.0, 300.0);
  for (std::size_t i = 0; i < n; ++i) {
    const double v =
        12000.0 * std::cos(2 * std::numbers::pi * 20.1e6 * static_cast<double>(i) / qm::kSampleRate) +
        noise(rng);
    x[i] = static_cast<int16_t>(std::lround(v));
  }
  return x;
}

void BM_NarrowMix(benchmark::State& state) {
  const int decimation = static_cast<int>(state.range(0));
  qm::NarrowMixer mixer(decimation);
  const std::vector<int16_t> x = NoisyTone(qm::kPairSamples);
  qm::AlignedBuffer<double> c(qm::NarrowSweepEngine::kLoTableLength),
      s(qm::NarrowSweepEngine::kLoTableLength);
  // Each LO table entry advances the phase by 20123/80000 of a cycle, taken modulo 80000 so the
  // pattern repeats every 80000 entries. For n = 4, 20123·4 = 80492, which reduces to 492.
  for (int n = 0; n < qm::NarrowSweepEngine::kLoTableLength; ++n) {
    const double phase = 2 * std::numbers::pi * static_cast<double>((20123LL * n) % 80000) / 80000.0;
    c[n] = std::cos(phase);
    s[n] = std::sin(phase);
  }
  // Sized for one packet decimated by 16; at a decimation of 256 only part of it is written.
  qm::AlignedBuffer<std::complex<double>> out(qm::kPacketSamples / 16);
  int phase = 0;
  int packet = 0;
  for (auto _ : state) {
    mixer.Process(x.data() + std::int64_t{packet} * qm::kPacketSamples, c.data() + phase, s.data() + phase,
                  out.data());
    benchmark::DoNotOptimize(out.data());
    // Each packet's LO starts where the previous one ended, modulo the 80000-entry period, so the
    // phase stays continuous. Reading one packet from c.data()+phase relies on kLoTableLength
    // covering phase plus a whole packet.
    phase = (phase + qm::kPacketSamples) % 80000;
    // The input packets cycle through the single recorded pair.
    packet = (packet + 1) % qm::kPairPackets;
  }
  state.SetItemsProcessed(state.iterations() * qm::kPacketSamples);
  state.counters["MS/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * qm::kPacketSamples / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_NarrowMix)->Arg(16)->Arg(256);

void BM_NarrowSweep(benchmark::State& state) {
  const int decimation = static_cast<int>(state.range(0));
  qm::Settings40 settings;
  settings.rbwType = qmNativeRbw;
  settings.window = qmNuttall;
  settings.vbw = 1e9;
  settings.procUnits = qmLogUnits;
  settings.detector = qmMinMax;
  settings.logScale = true;
  qm::SweepPlan plan;
  // A hand-built one-step plan with no planner: a 65536-point FFT and 48 packets of samples per
  // step.
  plan.fftSize = 65536;
  plan.decimation = decimation;
  plan.packetsPerStep = 48;
  plan.samplesPerStep = 48 * qm::kPacketSamples;
  plan.stepCount = 1;
  qm::NarrowSweepEngine engine(settings, plan);
  // Sets step 0's LO frequency before the LO tables are built.
  engine.SetLoKHz(0, 20123);
  engine.BuildLoTables();
  const std::vector<int16_t> x = NoisyTone(qm::kPairSamples);
  // The min and max buffers and the request lengths all match the number of bins the engine keeps.
  std::vector<double> min(engine.BinsKept()), max(engine.BinsKept());
  qm::TraceRequest req;
  req.arraySize = engine.BinsKept();
  req.traceLength = engine.BinsKept();
  req.min = min.data();
  req.max = max.data();
  for (auto _ : state) {
    // Each iteration is one whole acquisition: prepare, push one step's worth of the same pair,
    // then fetch the trace.
    engine.PrepareAcquisition();
    // Delivers the 48 packets as 48 / kPairPackets pushes of the same pair. This is integer
    // division, so it assumes kPairPackets divides 48.
    for (int p = 0; p < 48 / qm::kPairPackets; ++p) engine.PushSamples(x.data());
    // A failed fetch marks the whole run with an error.
    if (engine.FetchTrace(req) != qmNoError) state.SkipWithError("fetch failed");
  }
  state.counters["MS/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * 48 * qm::kPacketSamples / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_NarrowSweep)->Arg(16)->Arg(256)->UseRealTime();

// One 128 ms block of the demodulator thread's last stage (demodulator and audio filters, 81,920
// baseband samples in, 4,096 audio samples out) per modulation.
void BM_AudioDemodBlock(benchmark::State& state) {
  qm::DemodSettings settings;
  settings.modulation = static_cast<int>(state.range(0));
  settings.ifBandwidth = 160000.0f;
  settings.highPassFreq = 20.0f;
  settings.lowPassFreq = 12000.0f;
  settings.fmDeemphasis = 75.0f;
  qm::AudioDemodulators demod(settings);
  std::vector<std::complex<float>> in(qm::AudioDemodulators::kBlockInput);
  // Builds a constant magnitude of 0.3 whose phase swings ±1 radian at 1 kHz, sampled at 640 kHz:
  // a phase-modulated carrier already at baseband.
  for (std::size_t i = 0; i < in.size(); ++i) {
    const double t = static_cast<double>(i) / 640000.0;
    in[i] = std::polar(0.3f, static_cast<float>(std::sin(2 * std::numbers::pi * 1000.0 * t)));
  }
  std::vector<float> audio(qm::AudioDemodulators::kBlockAudio);
  for (auto _ : state) {
    // Passes the modulation and the IF bandwidth again with every block, alongside the settings
    // given at construction.
    demod.Process(settings.modulation, settings.ifBandwidth, in.data(), audio.data());
    benchmark::DoNotOptimize(audio.data());
  }
}
BENCHMARK(BM_AudioDemodBlock)->Arg(qmDemodAM)->Arg(qmDemodFM)->Arg(qmDemodUSB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

#pragma once

#include <complex>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "base/AnalyzerConstants.h"
#include "dsp/AlignedBuffer.h"
#include "sim/SimCalibration.h"
#include "sim/SimScene.h"
#include "sim/SimStepDecoder.h"

// What the simulated analyzer's ADC sees: the scene mixed down by a step's tuning, through the IF
// filter and the front end's gain, plus thermal noise, quantised to 14 bits.
//
// Speed: per step, every component is laid into one periodic buffer (each spectral line snapped to a
// whole number of periods over the buffer, built by one inverse FFT); the stream then reads that
// buffer at a moving offset and adds noise read from a precomputed Gaussian table. No sine is
// evaluated per streamed sample.
//
// Memory: the built steps are kept for the next sweep that tunes to them, least recently used first
// out, within kStepCacheBytes (the bytes really allocated: a step buffer takes 8 MiB) and
// kStepCacheEntries (steps of noise alone hold no buffer, but a scan across ever new centres would
// add them without end). The simulated device cuts the cache to kIdleStepCacheBytes when its host
// lets it go, so a process that opens and closes it at ever new centres does not keep up to the
// whole budget per device, while a reopen at the same centre still finds its steps.
namespace qm::sim {

inline constexpr double kIfCentre = 20e6;  // where a step's tuned frequency lands in the samples
inline constexpr double kIfFlatHalfWidth = 11.5e6;
inline constexpr double kIfStopHalfWidth = 16e6;  // −80 dB here; nothing beyond
inline constexpr double kSecondIf = 140e6;        // the IF the ADC samples (in its fourth Nyquist zone)
// Step buffers of 20 ms put spectral lines on a 50 Hz grid: a scene frequency in whole 50 Hz (and
// every step frequency is) appears exactly, modulating frequencies of whole 50 Hz too.
inline constexpr std::size_t kStepBufferLength = 1600000;
inline constexpr std::size_t kIfToneBufferLength = 2048;  // the self-calibration's 39,062.5 Hz grid
// The step cache's bounds (see above). The budget holds a full-span sweep of the default scene (nine
// steps with signals, and the self-calibration's 576 tones) with room to spare.
inline constexpr std::size_t kStepCacheBytes = std::size_t{128} << 20;
inline constexpr std::size_t kStepCacheEntries = 2048;
inline constexpr std::size_t kIdleStepCacheBytes = std::size_t{32} << 20;

// A repetition period in samples as the simulator realises it: periods up to one step buffer
// (20 ms) are snapped so a whole number of them fills it, and count from sample 0 of the global
// clock. Pulsed carriers and trigger pulses of equal period therefore coincide.
double SnappedPeriodSamples(double period);

// The IF filter's response in dB at `offset` Hz from its centre: flat to ±11.5 MHz, then falling
// smoothly (raised cosine in dB) to −80 dB at ±16 MHz; −infinity beyond.
double IfResponseDb(double offset);

// J_0(β) … J_(count−1)(β) by Miller's downward recurrence, normalised by J_0 + 2·ΣJ_2k = 1: stays
// finite and accurate for every modulation index a scene allows, where the library's cylinder
// function gives up (NaN) above an index of about 1,300.
std::vector<double> BesselLines(double beta, std::size_t count);

// The analog state a step's synthesis depends on.
struct SynthContext {
  SimModel model = SimModel::QM40;
  const SimCalibration* calibration = nullptr;  // the first model's front-end gain; null: 0 dB
  double temperature = 35.0;                    // °C, as the host reads it from the status words
  double ifShift = 0.0;                         // Hz the IF passband centre sits above 20 MHz
  double referenceFactor = 1.0;                 // the device's clock: true f appears as f / factor
};

// The calibration value (dB) the host adds for a line `offset` Hz from the centre of a step tuned
// to `frequency`: the front end's gain is its exact inverse (0 dB on the second model).
double FrontEndCorrectionDb(const SynthContext& context, const SimRecord& record, double frequency,
                            double offset);

// The signal of one step: a periodic tone buffer (empty: noise only) and the noise level.
struct StepSignal {
  AlignedBuffer<float> tones;  // one period of the step's signal, full scale 1.0
  float noiseSigma = 0.0f;     // standard deviation of the noise, full scale 1.0
};

// What a synthesiser's step cache holds, and how many step buffers it has built by inverse FFT so
// far (the costly part of a cache miss; the self-calibration's short tones are not counted).
struct SynthFootprint {
  std::size_t entries = 0;
  std::size_t bytes = 0;  // allocated for the cached steps' buffers
  std::uint64_t builds = 0;
};

class SignalSynth {
 public:
  SignalSynth(std::shared_ptr<const Scene> scene, SynthContext context);
  ~SignalSynth();
  SignalSynth(const SignalSynth&) = delete;
  SignalSynth& operator=(const SignalSynth&) = delete;

  void SetContext(const SynthContext& context);  // drops cached steps
  // Plans the inverse FFTs and fills the noise table ahead of the first step, so no step waits for
  // them (planning a large size takes long). Once per process.
  static void Prepare();
  void SetScene(std::shared_ptr<const Scene> scene);
  const SynthContext& Context() const { return context_; }

  // The signal of a step tuned to `frequency` with the record's band, gain and attenuation.
  std::shared_ptr<const StepSignal> ForStep(const SimRecord& record, double frequency);
  // The self-calibration's test tone `offset` Hz from the IF centre, through the IF response.
  std::shared_ptr<const StepSignal> ForIfTone(double offset);

  // Drops the least recently used steps until the cache holds at most `bytes`.
  void Trim(std::size_t bytes);
  SynthFootprint Footprint() const;

 private:
  using Key = std::tuple<int64_t, int, int, int, int, int>;
  std::shared_ptr<const StepSignal> Cached(const Key& key);
  // The inverse FFT's input for a buffer of `length` samples.
  std::complex<float>* Spectrum(std::size_t length);
  // A buffer of `count` floats for a new step, room for it made in the budget first.
  AlignedBuffer<float> BufferForNewStep(std::size_t count);
  void Store(const Key& key, std::shared_ptr<const StepSignal> signal);
  void EvictOldest();
  float NoiseSigma(double correctionDb) const;

  std::shared_ptr<const Scene> scene_;
  SynthContext context_;
  std::map<std::size_t, AlignedBuffer<std::complex<float>>> spectra_;
  // Recently built steps, newest first, within the bounds above: repeated sweeps reuse them.
  std::list<std::pair<Key, std::shared_ptr<const StepSignal>>> cache_;
  std::size_t cacheBytes_ = 0;
  std::uint64_t builds_ = 0;
};

// Fills one packet's 18,688 samples: the step's tones from `sampleClock` on (the global sample
// counter keeps tones phase-continuous), plus noise from the table at `noiseOffset`. Values are
// quantised to 14 bits and left-aligned (low two bits 0). Returns the number of clipped samples.
uint32_t RenderPacketSamples(const StepSignal& signal, uint64_t sampleClock, uint32_t noiseOffset,
                             int16_t* out);

namespace detail {

// The quantiser's builds, reachable one by one so that each build the processor can run is compared
// with the sample-by-sample path, not only the one RenderPacketSamples picks.
enum class QuantiseBuild { Scalar, Baseline, Avx2 };
bool CanRun(QuantiseBuild build);
// Quantises `run` samples of sigma × noise plus tones (null: noise alone) into `out` as
// RenderPacketSamples does; returns the number of clipped samples. Precondition: CanRun(build).
uint32_t QuantiseRun(QuantiseBuild build, const float* tones, const float* noise, float sigma,
                     std::size_t run, int16_t* out);

}  // namespace detail

// Positions a packet may start reading the shared noise table at (0 … kNoiseOffsets − 1).
inline constexpr uint32_t kNoiseOffsets = 1u << 20;

}  // namespace qm::sim

#include "sim/SimSynth.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <map>
#include <mutex>
#include <numbers>
#include <random>

#include "base/AnalyzerConstants.h"
#include "dsp/CpuDispatch.h"
#include "dsp/FftwPlanner.h"
#include "thread/ThreadChecker.h"

namespace qm::sim {

namespace {

constexpr double kPi = std::numbers::pi;
// The ADC's own noise, in 14-bit steps (rms): a floor below which no input noise is seen.
constexpr double kAdcNoiseLsb = 0.7;
constexpr double kLsb = 1.0 / 8192.0;
// The self-calibration test tone: well above the noise, far from clipping.
constexpr double kIfToneAmplitude = 0.25;
// The noise of a real input fills the first Nyquist zone.
const double kNoiseBandwidthDb = 10.0 * std::log10(kSampleRate / 2.0);

// Gaussian noise of unit variance, shared by every simulated device. Long enough that a packet read
// from any of kNoiseOffsets positions never wraps.
const std::vector<float>& NoiseTable() {
  static const std::vector<float> table = [] {
    std::vector<float> t(kNoiseOffsets + kPacketSamples);
    std::mt19937_64 rng(0x51A40u);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    for (float& v : t) v = normal(rng);
    return t;
  }();
  return table;
}

// Harmonics of a pulse train beyond this index lie more than 100 dB below the carrier's on-level.
constexpr double kPulseHarmonics = 31831.0;

// A deterministic phase per component and line, so tests see the same signal on every run.
double ComponentPhase(std::size_t index) {
  return std::fmod(2.399963229728653 * (index + 1), 2.0 * kPi);
}

}  // namespace

double SnappedPeriodSamples(double period) {
  const double samples = period * kSampleRate;
  const double grid = static_cast<double>(kStepBufferLength);
  if (samples > grid) return samples;
  return grid / std::max(1.0, std::round(grid / samples));
}

std::vector<double> BesselLines(double beta, std::size_t count) {
  std::vector<double> j(count, 0.0);
  if (count == 0) return j;
  if (beta < 1e-6) {
    // Far below any recurrence trouble, and 2k/β would overflow: the series' first terms.
    j[0] = 1.0 - beta * beta / 4.0;
    if (count > 1) j[1] = beta / 2.0;
    if (count > 2) j[2] = beta * beta / 8.0;
    return j;
  }
  // Start well above both the highest order wanted and β, where J_n is negligible, so the downward
  // recurrence (stable for J) converges onto J well before it reaches the orders kept.
  const double top = std::max(static_cast<double>(count), beta);
  std::size_t start = static_cast<std::size_t>(top + 20.0 + std::sqrt(40.0 * top));
  start += start & 1u;
  double above = 0.0;
  double here = 1e-300;
  double sum = 0.0;  // J_0 + 2·Σ J_2k, in the same scale as `here`
  for (std::size_t k = start; k > 0; --k) {
    const double below = (2.0 * static_cast<double>(k) / beta) * here - above;
    above = here;
    here = below;
    const std::size_t order = k - 1;
    if (order < count) j[order] = here;
    if (order % 2 == 0) sum += order == 0 ? here : 2.0 * here;
    if (std::fabs(here) > 1e250) {
      // Rescale everything so far so the recurrence never overflows.
      above *= 1e-250;
      here *= 1e-250;
      sum *= 1e-250;
      for (std::size_t i = order; i < count; ++i) j[i] *= 1e-250;
    }
  }
  for (double& v : j) v /= sum;
  return j;
}

double IfResponseDb(double offset) {
  const double x = std::fabs(offset);
  if (x <= kIfFlatHalfWidth) return 0.0;
  if (x >= kIfStopHalfWidth) return -std::numeric_limits<double>::infinity();
  const double t = (x - kIfFlatHalfWidth) / (kIfStopHalfWidth - kIfFlatHalfWidth);
  return -80.0 * 0.5 * (1.0 - std::cos(kPi * t));
}

namespace {

// Inverse real FFT plans, one per size for the whole process: planning a large size takes long,
// and a plan may run concurrently on different arrays. Made for 64-byte-aligned arrays, the only
// kind they are executed on.
fftwf_plan SharedInversePlan(std::size_t n) {
  static std::mutex mutex;
  // Never destroyed: a device may still synthesise while the process exits.
  static auto* const plans = new std::map<std::size_t, fftwf_plan>();
  std::lock_guard lock(mutex);
  auto it = plans->find(n);
  if (it != plans->end()) return it->second;
  AlignedBuffer<std::complex<float>> spectrum(n / 2 + 1);
  AlignedBuffer<float> samples(n);
  fftwf_plan plan = nullptr;
  {
    auto planner = FftwPlanner::Lock();
    plan = fftwf_plan_dft_c2r_1d(static_cast<int>(n), reinterpret_cast<fftwf_complex*>(spectrum.data()),
                                 samples.data(), FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
  }
  if (plan == nullptr) throw std::bad_alloc();
  (*plans)[n] = plan;
  return plan;
}

}  // namespace

SignalSynth::SignalSynth(std::shared_ptr<const Scene> scene, SynthContext context)
    : scene_(std::move(scene)), context_(context) {}

SignalSynth::~SignalSynth() = default;

void SignalSynth::SetContext(const SynthContext& context) {
  context_ = context;
  cache_.clear();
  cacheBytes_ = 0;
}

void SignalSynth::SetScene(std::shared_ptr<const Scene> scene) {
  scene_ = std::move(scene);
  cache_.clear();
  cacheBytes_ = 0;
}

void SignalSynth::Prepare() {
  (void)NoiseTable();
  SharedInversePlan(kStepBufferLength);
}

std::complex<float>* SignalSynth::Spectrum(std::size_t length) {
  AlignedBuffer<std::complex<float>>& s = spectra_[length];
  const std::size_t bins = length / 2 + 1;
  if (s.size() != bins) s.Reset(bins);
  return s.data();
}

std::shared_ptr<const StepSignal> SignalSynth::Cached(const Key& key) {
  for (auto it = cache_.begin(); it != cache_.end(); ++it) {
    if (it->first == key) {
      cache_.splice(cache_.begin(), cache_, it);
      return cache_.front().second;
    }
  }
  return nullptr;
}

AlignedBuffer<float> SignalSynth::BufferForNewStep(std::size_t count) {
  // Steps are evicted before the new buffer is allocated, so the cache never holds more than its
  // budget, and an evicted step's memory serves the new one: fresh pages cost more than the synthesis.
  const std::size_t needed = AlignedBuffer<float>::BytesFor(count);
  AlignedBuffer<float> buffer;
  while (!cache_.empty() && cacheBytes_ + needed > kStepCacheBytes) {
    auto& victim = cache_.back().second;
    // Nobody else holds an evicted step once the firmware has moved on.
    if (buffer.empty() && victim.use_count() == 1 && victim->tones.size() == count) {
      cacheBytes_ -= victim->tones.AllocatedBytes();
      buffer = std::move(const_cast<StepSignal&>(*victim).tones);
      cache_.pop_back();
    } else {
      EvictOldest();
    }
  }
  if (buffer.empty()) buffer.Reset(count);
  return buffer;
}

void SignalSynth::Store(const Key& key, std::shared_ptr<const StepSignal> signal) {
  // The bytes were made room for when the step's buffer was taken (BufferForNewStep).
  cacheBytes_ += signal->tones.AllocatedBytes();
  cache_.emplace_front(key, std::move(signal));
  while (cache_.size() > kStepCacheEntries) EvictOldest();
}

void SignalSynth::EvictOldest() {
  cacheBytes_ -= cache_.back().second->tones.AllocatedBytes();
  cache_.pop_back();
}

void SignalSynth::Trim(std::size_t bytes) {
  while (!cache_.empty() && cacheBytes_ > bytes) EvictOldest();
}

SynthFootprint SignalSynth::Footprint() const {
  return SynthFootprint{cache_.size(), cacheBytes_, builds_};
}

float SignalSynth::NoiseSigma(double correctionDb) const {
  // Input noise in the first Nyquist zone, as a mean square in full-scale units: a sine of
  // amplitude A reads 10·log10(A²/4) + correction dBm, so a mean square m reads 10·log10(m/2) + C.
  const double input = 2.0 * std::pow(10.0, (scene_->noiseDensity + kNoiseBandwidthDb - correctionDb) / 10.0);
  const double adc = (kAdcNoiseLsb * kLsb) * (kAdcNoiseLsb * kLsb);
  return static_cast<float>(std::sqrt(input + adc));
}

double FrontEndCorrectionDb(const SynthContext& context, const SimRecord& record, double frequency,
                            double offset) {
  if (context.model != SimModel::QM40 || context.calibration == nullptr) return 0.0;
  double c = context.calibration->RfCorrectionDb(record.group, record.gainIndex, record.attenuationDb / 10,
                                                 frequency + offset, context.temperature);
  // A real tilt across low-frequency steps, which the host's slope term takes out again.
  if (frequency > 19.9e6 && frequency < 130.1e6) c += offset * ((150e6 - frequency) / 150e6) / 20e6;
  // Attenuation between the calibrated 10 dB steps (raw sweeps may ask for any value).
  c += record.attenuationDb - 10 * (record.attenuationDb / 10 > 3 ? 3 : record.attenuationDb / 10);
  return c;
}

std::shared_ptr<const StepSignal> SignalSynth::ForStep(const SimRecord& record, double frequency) {
  // The tuning's LOs matter beyond the step frequency only for the internal spurs they carry: a
  // scene without any shares one buffer between a spur step and the regular step it serves.
  const int avoidsSpurs = !record.regularTuning && !scene_->internalSpurs.empty() ? 1 : 0;
  const Key key{std::llround(frequency), record.gainIndex, record.attenuationDb,
                record.bandCode,         avoidsSpurs,      0};
  if (auto hit = Cached(key)) return hit;

  auto signal = std::make_shared<StepSignal>();
  signal->noiseSigma =
      NoiseSigma(record.rfPath() ? FrontEndCorrectionDb(context_, record, frequency, 0.0) : 0.0);

  const std::size_t n = kStepBufferLength;
  const double delta = kSampleRate / static_cast<double>(n);
  const int64_t half = static_cast<int64_t>(n / 2);
  bool any = false;
  std::complex<float>* spectrum = nullptr;

  // `filtered`: the line passed the IF filter (everything but a tone made in the digitised IF).
  auto addLine = [&](int64_t bin, double levelDbm, std::complex<double> relative, bool filtered = true) {
    if (bin <= 0 || bin >= half) return;
    const double offset = static_cast<double>(bin) * delta - kIfCentre;
    const double response = filtered ? IfResponseDb(offset - context_.ifShift) : 0.0;
    if (!std::isfinite(response)) return;
    const double c = FrontEndCorrectionDb(context_, record, frequency, offset);
    const double amplitude = 2.0 * std::pow(10.0, (levelDbm - c + response) / 20.0);
    if (spectrum == nullptr) {
      spectrum = Spectrum(n);
      std::fill(spectrum, spectrum + n / 2 + 1, std::complex<float>());
    }
    const std::complex<double> v = 0.5 * amplitude * relative;
    spectrum[bin] += std::complex<float>(static_cast<float>(v.real()), static_cast<float>(v.imag()));
    any = true;
  };
  // Whether a line at `digital` Hz in the samples can pass the IF filter, `reach` Hz allowed.
  auto inWindow = [&](double digital, double reach) {
    return std::fabs(digital - kIfCentre - context_.ifShift) < kIfStopHalfWidth + reach;
  };

  if (record.rfPath()) {
    const double r = context_.referenceFactor;
    const auto& components = scene_->components;
    // Lines of the component that fall inside the IF window, as bins.
    const int64_t lowBin =
        static_cast<int64_t>(std::ceil((kIfCentre + context_.ifShift - kIfStopHalfWidth) / delta));
    const int64_t highBin =
        static_cast<int64_t>(std::floor((kIfCentre + context_.ifShift + kIfStopHalfWidth) / delta));
    // Lays component ci with its carrier at `digital` Hz in the samples and this carrier level;
    // `mirror` turns its spectrum over, as an image shows it.
    auto lay = [&](std::size_t ci, double digital, double level, bool mirror) {
      const SceneComponent& c = components[ci];
      // Every line of a component lies within its modulation bandwidth of the carrier; skip those
      // that cannot reach the IF window at all.
      double reach = 0.0;
      if (c.kind == ComponentKind::Am) reach = c.modulationFrequency;
      if (c.kind == ComponentKind::Fm)
        reach = c.deviation + 20.0 * c.modulationFrequency +
                10.0 * std::sqrt(c.deviation * c.modulationFrequency);
      if (c.kind == ComponentKind::Pulse) reach = kPulseHarmonics / c.period;
      if (!inWindow(digital, reach)) return;
      const int64_t carrier = std::llround(digital / delta);
      const std::complex<double> phase = std::polar(1.0, ComponentPhase(ci));
      // The line `offsetBins` from the carrier: below it instead in the mirrored spectrum.
      const int64_t direction = mirror ? -1 : 1;
      auto line = [&](int64_t offsetBins, std::complex<double> relative) {
        addLine(carrier + direction * offsetBins, level, mirror ? std::conj(relative) : relative);
      };
      // The line offsets (in bins) that reach the IF window.
      const int64_t lowOffset = mirror ? carrier - highBin : lowBin - carrier;
      const int64_t highOffset = mirror ? carrier - lowBin : highBin - carrier;
      switch (c.kind) {
        case ComponentKind::Cw:
          line(0, phase);
          break;
        case ComponentKind::Am: {
          const int64_t m = std::max<int64_t>(1, std::llround(c.modulationFrequency / delta));
          line(0, phase);
          line(m, phase * (c.depth / 2.0));
          line(-m, phase * (c.depth / 2.0));
          break;
        }
        case ComponentKind::Fm: {
          const int64_t m = std::max<int64_t>(1, std::llround(c.modulationFrequency / delta));
          const double beta = c.deviation / c.modulationFrequency;
          // Bessel sidebands: beyond |n| = β + a margin they carry no measurable power.
          const int64_t reachLines = static_cast<int64_t>(std::ceil(beta + 10.0 * std::cbrt(beta) + 10.0));
          const int64_t first = std::max(-reachLines, lowOffset / m - 1);
          const int64_t last = std::min(reachLines, highOffset / m + 1);
          if (first > last) break;
          const std::vector<double> lines =
              BesselLines(beta, static_cast<std::size_t>(std::max(std::abs(first), std::abs(last))) + 1);
          for (int64_t k = first; k <= last; ++k) {
            const int64_t a = k < 0 ? -k : k;
            double j = lines[static_cast<std::size_t>(a)];
            if (k < 0 && (a & 1)) j = -j;
            line(k * m, phase * j);
          }
          break;
        }
        case ComponentKind::Pulse: {
          // A carrier gated by a rectangular pulse train: lines at the repetition frequency, each
          // weighted by the gate's Fourier coefficient d·sinc(k·d)·e^(−iπkd).
          // Pulses start at whole multiples of the snapped period on the global sample clock, the
          // same instants as trigger pulses of that period (SnappedPeriodSamples).
          const int64_t m = std::llround(static_cast<double>(n) / SnappedPeriodSamples(c.period));
          const double duty = c.width / c.period;
          const int64_t limit = static_cast<int64_t>(kPulseHarmonics);
          const int64_t first = std::max(-limit, lowOffset / m - 1);
          const int64_t last = std::min(limit, highOffset / m + 1);
          for (int64_t k = first; k <= last; ++k) {
            const double x = kPi * static_cast<double>(k) * duty;
            const double sinc = k == 0 ? 1.0 : std::sin(x) / x;
            line(k * m, phase * std::polar(duty * sinc, -x));
          }
          break;
        }
      }
    };
    for (std::size_t ci = 0; ci < components.size(); ++ci) {
      const SceneComponent& c = components[ci];
      lay(ci, kIfCentre + c.frequency / r - frequency, c.level, false);
      // The second conversion's image: a first IF on the other side of the second LO reaches the
      // same second IF (140 MHz), so a component `above` Hz from the tuned frequency also lands
      // 2 × 140 MHz − `above` from it, its spectrum turned over.
      if (scene_->imageRejection) {
        const double above = c.frequency / r - frequency;
        lay(ci, kIfCentre + 2.0 * kSecondIf - above, c.level - *scene_->imageRejection, true);
      }
    }
    // A spur step's LOs leave the regular tuning's internal spurs out of its band.
    if (record.regularTuning) {
      for (std::size_t i = 0; i < scene_->internalSpurs.size(); ++i) {
        const SceneSpur& spur = scene_->internalSpurs[i];
        const double digital = kIfCentre + spur.frequency / r - frequency;
        if (!inWindow(digital, 0.0)) continue;
        addLine(std::llround(digital / delta), spur.level,
                std::polar(1.0, ComponentPhase(components.size() + i)));
      }
    }
    for (std::size_t i = 0; i < scene_->ifSpurs.size(); ++i) {
      const SceneSpur& spur = scene_->ifSpurs[i];
      const std::size_t index = components.size() + scene_->internalSpurs.size() + i;
      addLine(std::llround(spur.frequency / delta), spur.level, std::polar(1.0, ComponentPhase(index)),
              false);
    }
  }
  if (any) {
    signal->tones = BufferForNewStep(n);
    fftwf_execute_dft_c2r(SharedInversePlan(n), reinterpret_cast<fftwf_complex*>(spectrum),
                          signal->tones.data());
    ++builds_;
  }
  std::shared_ptr<const StepSignal> result = std::move(signal);
  Store(key, result);
  return result;
}

std::shared_ptr<const StepSignal> SignalSynth::ForIfTone(double offset) {
  const Key key{std::llround(offset * 16.0), -1, -1, -1, 0, 1};
  if (auto hit = Cached(key)) return hit;
  auto signal = std::make_shared<StepSignal>();
  signal->noiseSigma = NoiseSigma(60.0);  // the ADC's own noise only
  const std::size_t n = kIfToneBufferLength;
  const double delta = kSampleRate / static_cast<double>(n);
  const double response = IfResponseDb(offset - context_.ifShift);
  if (std::isfinite(response)) {
    const double amplitude = kIfToneAmplitude * std::pow(10.0, response / 20.0);
    const int64_t bin = std::llround((kIfCentre + offset) / delta);
    // Few samples: synthesised directly rather than through a plan.
    signal->tones = BufferForNewStep(n);
    const double w = 2.0 * kPi * static_cast<double>(bin) / static_cast<double>(n);
    for (std::size_t i = 0; i < n; ++i) {
      signal->tones[i] = static_cast<float>(amplitude * std::cos(w * static_cast<double>(i) + 0.3));
    }
  }
  std::shared_ptr<const StepSignal> result = std::move(signal);
  Store(key, result);
  return result;
}

namespace {

// Quantises one sample: returns 1 when it clipped.
template <bool kTones>
[[gnu::always_inline]] inline uint32_t QuantiseOne(const float* __restrict tones,
                                                   const float* __restrict noise, float sigma, std::size_t i,
                                                   int16_t* __restrict out) {
  float v = sigma * noise[i];
  if constexpr (kTones) v += tones[i];
  float y = v * 8192.0f;
  const uint32_t clipped = (y > 8191.5f) | (y < -8192.5f);
  // std::min and std::max, spelt out: they would not be inlined into a kernel built without the thread
  // checker's calls (ThreadChecker.h).
  y = y < -8192.0f ? -8192.0f : y;
  y = 8191.0f < y ? 8191.0f : y;
  // Round to nearest through the float mantissa: vectorises where lrintf does not.
  const float rounded = (y + 12582912.0f) - 12582912.0f;
  out[i] = static_cast<int16_t>(static_cast<int32_t>(rounded) * 4);
  return clipped;
}

typedef float Floats8 __attribute__((vector_size(32)));
typedef int32_t Ints8 __attribute__((vector_size(32)));
typedef int16_t Shorts8 __attribute__((vector_size(16)));

// QuantiseOne on eight samples at once, with the same operations in the same order (so the same
// bits); adds one to `clipped` in each lane whose sample clipped.
template <bool kTones>
[[gnu::always_inline]] inline void QuantiseEight(const float* __restrict tones, const float* __restrict noise,
                                                 float sigma, int16_t* __restrict out, Ints8& clipped) {
  Floats8 n;
  std::memcpy(&n, noise, sizeof n);
  Floats8 v = sigma * n;
  if constexpr (kTones) {
    Floats8 t;
    std::memcpy(&t, tones, sizeof t);
    v += t;
  }
  Floats8 y = v * 8192.0f;
  clipped -= (y > 8191.5f) | (y < -8192.5f);
  const Floats8 bottom = Floats8{} - 8192.0f;
  const Floats8 top = Floats8{} + 8191.0f;
  y = y < bottom ? bottom : y;
  y = top < y ? top : y;
  const Floats8 rounded = (y + 12582912.0f) - 12582912.0f;
  const Shorts8 samples = __builtin_convertvector(__builtin_convertvector(rounded, Ints8) * 4, Shorts8);
  std::memcpy(out, &samples, sizeof samples);
}

// Quantises one run of samples; kTones says whether a tone buffer is added to the noise. Eight at a
// time in vectors, the rest one by one.
template <bool kTones>
[[gnu::always_inline]] inline uint32_t QuantiseRunKernel(const float* __restrict tones,
                                                         const float* __restrict noise, float sigma,
                                                         std::size_t run, int16_t* __restrict out) {
  Ints8 lanes{};
  const std::size_t whole = run / 8 * 8;
  for (std::size_t i = 0; i < whole; i += 8)
    QuantiseEight<kTones>(kTones ? tones + i : nullptr, noise + i, sigma, out + i, lanes);
  uint32_t clipped = 0;
  for (int k = 0; k < 8; ++k) clipped += static_cast<uint32_t>(lanes[k]);
  for (std::size_t i = whole; i < run; ++i) clipped += QuantiseOne<kTones>(tones, noise, sigma, i, out);
  return clipped;
}

template <bool kTones>
QM_UNCHECKED_KERNEL uint32_t QuantiseRunBaseline(const float* __restrict tones, const float* __restrict noise,
                                                 float sigma, std::size_t run, int16_t* __restrict out) {
  return QuantiseRunKernel<kTones>(tones, noise, sigma, run, out);
}

// The same operations eight lanes wide (no fused multiply-add: the same bits as the baseline). The
// streaming analyzer renders 80 million samples a second on one thread, so the width matters.
template <bool kTones>
QM_UNCHECKED_KERNEL QM_TARGET_AVX2 uint32_t QuantiseRunAvx2(const float* __restrict tones,
                                                            const float* __restrict noise, float sigma,
                                                            std::size_t run, int16_t* __restrict out) {
  return QuantiseRunKernel<kTones>(tones, noise, sigma, run, out);
}

template <bool kTones>
uint32_t QuantiseRun(const float* tones, const float* noise, float sigma, std::size_t run, int16_t* out) {
  return CpuHas(CpuFeature::Avx2) ? QuantiseRunAvx2<kTones>(tones, noise, sigma, run, out)
                                  : QuantiseRunBaseline<kTones>(tones, noise, sigma, run, out);
}

template <bool kTones>
uint32_t QuantiseRunScalar(const float* tones, const float* noise, float sigma, std::size_t run,
                           int16_t* out) {
  uint32_t clipped = 0;
  for (std::size_t i = 0; i < run; ++i) clipped += QuantiseOne<kTones>(tones, noise, sigma, i, out);
  return clipped;
}

}  // namespace

namespace detail {

bool CanRun(QuantiseBuild build) {
  return build != QuantiseBuild::Avx2 || CpuHas(CpuFeature::Avx2);
}

uint32_t QuantiseRun(QuantiseBuild build, const float* tones, const float* noise, float sigma,
                     std::size_t run, int16_t* out) {
  switch (build) {
    case QuantiseBuild::Scalar:
      return tones ? QuantiseRunScalar<true>(tones, noise, sigma, run, out)
                   : QuantiseRunScalar<false>(nullptr, noise, sigma, run, out);
    case QuantiseBuild::Baseline:
      return tones ? QuantiseRunBaseline<true>(tones, noise, sigma, run, out)
                   : QuantiseRunBaseline<false>(nullptr, noise, sigma, run, out);
    case QuantiseBuild::Avx2:
      return tones ? QuantiseRunAvx2<true>(tones, noise, sigma, run, out)
                   : QuantiseRunAvx2<false>(nullptr, noise, sigma, run, out);
  }
  return 0;
}

}  // namespace detail

uint32_t RenderPacketSamples(const StepSignal& signal, uint64_t sampleClock, uint32_t noiseOffset,
                             int16_t* out) {
  const float* noise = NoiseTable().data() + (noiseOffset & (kNoiseOffsets - 1));
  const float sigma = signal.noiseSigma;
  CheckedRead(noise, std::size_t{kPacketSamples} * sizeof(float));
  CheckedWrite(out, std::size_t{kPacketSamples} * sizeof(int16_t));
  if (signal.tones.empty()) return QuantiseRun<false>(nullptr, noise, sigma, kPacketSamples, out);
  uint32_t clipped = 0;
  std::size_t done = 0;
  while (done < kPacketSamples) {
    // One contiguous run: up to the end of the packet or the wrap of the tone buffer.
    const std::size_t length = signal.tones.size();
    const std::size_t position = static_cast<std::size_t>((sampleClock + done) % length);
    const std::size_t run = std::min<std::size_t>(kPacketSamples - done, length - position);
    CheckedRead(signal.tones.data() + position, run * sizeof(float));
    clipped += QuantiseRun<true>(signal.tones.data() + position, noise + done, sigma, run, out + done);
    done += run;
  }
  return clipped;
}

}  // namespace qm::sim

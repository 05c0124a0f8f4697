/*
 * Implements the demodulators and the clamping of DemodSettings. Process picks one demodulator by
 * modulation; each fills demodOutput_ with 81,920 values at 640 kHz. Tail then low-passes them,
 * de-emphasises them for FM only, keeps every 20th sample and high-passes the 4,096 results at 32
 * kHz. Phase, levels and Hilbert lines carry over from block to block.
 */
#include "engines/AudioDemodulators.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "dsp/VectorOps.h"
#include "qm_api.h"

namespace qm {

namespace {

constexpr double kInputRate = 640000.0;
constexpr double kAudioRate = 32000.0;
constexpr double kAudioRippleDb = 0.2;

// For tap i, n = 63 - i. It keeps only odd n, which are the even i, each a Hamming-windowed 1/n.
// The centre tap (n = 0) stays zero, so nothing is divided by zero.
std::array<double, AudioDemodulators::kHilbertTaps> MakeHilbert() {
  std::array<double, AudioDemodulators::kHilbertTaps> h{};
  for (int i = 0; i < AudioDemodulators::kHilbertTaps; ++i) {
    const int n = AudioDemodulators::kHilbertDelay - i;
    if (n % 2 == 0) continue;
    const double v = (0.54 + 0.46 * std::cos(2.0 * std::numbers::pi * n / 126.0)) / n;
    h[static_cast<std::size_t>(i)] = std::round(v * 1e10) / 1e10;  // ten decimal places
  }
  return h;
}

// Keeps a filter's state finite: a non-finite value in a block (which the level floors prevent)
// would otherwise stay in the recursion for ever.
void Sanitize(float* x, std::int64_t n, DspFilter& filter) {
  bool bad = false;
  for (std::int64_t i = 0; i < n; ++i) {
    if (!std::isfinite(x[i])) {
      x[i] = 0.0f;
      bad = true;
    }
  }
  if (bad) filter.Reset();
}

}  // namespace

const std::array<double, AudioDemodulators::kHilbertTaps>& AudioDemodulators::HilbertCoefficients() {
  // Built once, on the first call; C++ makes this initialisation thread-safe.
  static const std::array<double, kHilbertTaps> h = MakeHilbert();
  return h;
}

AudioDemodulators::AudioDemodulators(const DemodSettings& settings)
    : amSmoothing_(std::pow(2.71828, -1.0 / 64000.0)), demodOutput_(kBlockInput) {
  SetLowPass(settings.lowPassFreq);
  SetHighPass(settings.highPassFreq);
  SetDeemphasis(settings.fmDeemphasis);
}

void AudioDemodulators::SetLowPass(float hz) {
  // The low-pass runs before decimation, so it is normalised to 640 kHz; the high-pass runs after
  // it, at 32 kHz.
  audioLowPass_.InitIir(3, IirType::ChebyshevI, false, hz / kInputRate, kAudioRippleDb);
}

void AudioDemodulators::SetHighPass(float hz) {
  audioHighPass_.InitIir(1, IirType::ChebyshevI, true, hz / kAudioRate, kAudioRippleDb);
}

void AudioDemodulators::SetDeemphasis(float microseconds) {
  deemphasis_.InitIir(1, IirType::Butterworth, false, 0.24868 / microseconds, kAudioRippleDb);
}

void AudioDemodulators::Process(int modulation, float ifBandwidth, const std::complex<float>* ifOutput,
                                float* audio) {
  switch (modulation) {
    case qmDemodAM:
      DemodAm(ifOutput, audio);
      break;
    case qmDemodFM:
      DemodFm(ifBandwidth, ifOutput, audio);
      break;
    case qmDemodUSB:
      DemodSsb(true, ifOutput, audio);
      break;
    case qmDemodLSB:
      DemodSsb(false, ifOutput, audio);
      break;
    default:
      break;
  }
}

void AudioDemodulators::Tail(bool withDeemphasis, float* audio) {
  float* d = demodOutput_.data();
  // Non-finite values become zero and reset the low-pass, so they cannot stay in its recursion.
  Sanitize(d, kBlockInput, audioLowPass_);
  audioLowPass_.Filter(d, d, kBlockInput);
  if (withDeemphasis) deemphasis_.Filter(d, d, kBlockInput);
  // The low-pass, at most 12 kHz after Clamp, is the only band limit before taking every 20th
  // sample (32 kHz, Nyquist 16 kHz).
  for (int j = 0; j < kBlockAudio; ++j) audio[j] = d[j * kAudioStep];
  audioHighPass_.Filter(audio, audio, kBlockAudio);
}

void AudioDemodulators::DemodFm(float ifBandwidth, const std::complex<float>* ifOutput, float* audio) {
  float* d = demodOutput_.data();
  Phase(ifOutput, d, kBlockInput);
  // The max keeps the gain finite for a zero bandwidth; 200 kHz gives a gain of 0.8.
  const float g = static_cast<float>(160000.0 / std::max(1.0f, ifBandwidth));
  constexpr float kPi = std::numbers::pi_v<float>;
  for (int i = 0; i < kBlockInput; ++i) {
    const float phase = d[i];
    // Unwraps into ±π: a phase going from 3.0 to -3.0 gives a step of -6.0 + 2π ≈ 0.283, not -6.0.
    float step = phase - fmPreviousPhase_;
    if (step > kPi) {
      step -= 2 * kPi;
    } else if (step < -kPi) {
      step += 2 * kPi;
    }
    fmPreviousPhase_ = phase;
    d[i] = step * g;
  }
  Tail(true, audio);
}

void AudioDemodulators::DemodAm(const std::complex<float>* ifOutput, float* audio) {
  float* d = demodOutput_.data();
  Magnitude(ifOutput, d, kBlockInput);
  const double a = amSmoothing_;
  double level = amCarrierLevel_;
  for (int i = 0; i < kBlockInput; ++i) {
    const double m = d[i];
    // The floor keeps the divisor positive. With level 0.1 and magnitude 0.15, the output is 0.5,
    // the modulation depth.
    level = std::max(a * level + (1.0 - a) * m, kLevelFloor);
    d[i] = static_cast<float>((m - level) / level);
  }
  amCarrierLevel_ = level;
  Tail(false, audio);
}

void AudioDemodulators::DemodSsb(bool upper, const std::complex<float>* ifOutput, float* audio) {
  float* d = demodOutput_.data();
  Magnitude(ifOutput, d, kBlockInput);
  const double start = static_cast<double>(static_cast<float>(ssbLevel_));
  const double perSample = ssbLevel_ / kBlockInput;
  double t = start > perSample ? 0.95 * start + 0.05 * perSample : perSample;
  for (int j = 0; j < kBlockAudio; ++j) {
    const int i = j * kAudioStep;
    const double m = d[i];
    // The level rises by 1% of the gap per 32 kHz sample but falls by only 0.01%, so peaks set the
    // gain.
    t = m > t ? t + (m - t) * 0.01 : t + (m - t) * 0.0001;
    t = std::max(t, kLevelFloor);
    ssbLevel_ = t;
    const double y = HilbertSsb(upper, ifOutput[i].real(), ifOutput[i].imag());
    const auto v = static_cast<float>(y / t);
    // Only every 20th input is computed. Holding it means Tail's decimation reads the same v at
    // index i.
    std::fill_n(d + i, kAudioStep, v);  // held until the next 32 kHz sample
  }
  Tail(false, audio);
}

double AudioDemodulators::HilbertSsb(bool upper, double re, double im) {
  std::move(hilbertF_.begin() + 1, hilbertF_.end(), hilbertF_.begin());
  // The real part enters the newest tap and is scaled down by kHilbertScale. The imaginary part
  // enters hilbertG_[63] and reaches [0] 63 calls later, matching the filter's centre delay.
  hilbertF_[kHilbertTaps - 1] = re / kHilbertScale;
  std::move(hilbertG_.begin() + 1, hilbertG_.end(), hilbertG_.begin());
  hilbertG_[kHilbertDelay] = im;
  const auto& h = HilbertCoefficients();
  double s = 0.0;
  // Only even taps are summed, because odd ones are zero.
  for (int i = 0; i < kHilbertTaps; i += 2)
    s += h[static_cast<std::size_t>(i)] * hilbertF_[static_cast<std::size_t>(i)];
  return upper ? s - hilbertG_[0] : s + hilbertG_[0];
}

// ---- Settings ----

namespace {

// As std::clamp, except that a NaN (which no comparison admits) becomes the lower end.
float Limit(float v, float lo, float hi) {
  // NaN fails every comparison, so it becomes lo.
  if (!(v >= lo)) return lo;
  return v > hi ? hi : v;
}

}  // namespace

void DemodSettings::Clamp() {
  highPassFreq = Limit(highPassFreq, 20.0f, 1000.0f);
  lowPassFreq = Limit(lowPassFreq, 1000.0f, 12000.0f);
  ifBandwidth = Limit(ifBandwidth, 2000.0f, 500000.0f);
  fmDeemphasis = Limit(fmDeemphasis, 1.0f, 100.0f);
  // After this change modulation is LSB, so clamping again does not shift the centre a second
  // time.
  if (modulation == qmDemodCW) {
    modulation = qmDemodLSB;
    centerFreq += 520.0;
  }
}

}  // namespace qm

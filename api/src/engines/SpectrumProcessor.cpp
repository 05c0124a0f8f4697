#include "engines/SpectrumProcessor.h"

#include <algorithm>
#include <stdexcept>

#include "dsp/SpectralWindow.h"
#include "dsp/VectorOps.h"
#include "qm_api.h"

namespace qm {

namespace {

constexpr double kFrameRateTimesN = 3.2e8;  // 80 MS/s x 4 frames per N samples

}  // namespace

QM_WIDEST_VECTORS void WindowFrame(const double* frame, const double* window, double* out, std::int64_t n) {
#pragma GCC ivdep
  for (std::int64_t i = 0; i < n; ++i) out[i] = frame[i] * window[i];
}

QM_WIDEST_VECTORS void WindowFrame(const std::int16_t* frame, const double* window, double* out,
                                   std::int64_t n) {
  // The conversion to full scale 1.0 is exact (a power of two), so this is ConvertSamples and the
  // multiply above to the bit, in one pass over a quarter of the bytes.
#pragma GCC ivdep
  for (std::int64_t i = 0; i < n; ++i) out[i] = (static_cast<double>(frame[i]) * (1.0 / 32768.0)) * window[i];
}

QM_WIDEST_VECTORS void BinPowers(const std::complex<double>* bins, double* out, std::int64_t n) {
  const double* parts = reinterpret_cast<const double*>(bins);
#pragma GCC ivdep
  for (std::int64_t k = 0; k < n; ++k) {
    out[k] = parts[2 * k] * parts[2 * k] + parts[2 * k + 1] * parts[2 * k + 1];
  }
}

double VideoAlpha(std::int64_t fftSize, double vbw) {
  const double alpha = static_cast<double>(fftSize) * vbw / kFrameRateTimesN;
  // A VBW that is not a positive number cannot filter: take every frame as it is.
  if (!(alpha > 0.0)) return 1.0;
  return std::min(1.0, alpha);
}

int FramesPerCall(std::int64_t samples, std::int64_t fftSize) {
  const std::int64_t quarter = fftSize / 4;
  const std::int64_t frames = (samples - fftSize) / quarter + 1;
  return static_cast<int>(std::clamp<std::int64_t>(frames, 1, INT32_MAX));
}

bool IsProcessorFftSize(std::int64_t fftSize) {
  return fftSize >= 16 && fftSize <= (std::int64_t{1} << 30) && (fftSize & (fftSize - 1)) == 0;
}

std::int64_t SpectrumProcessor::FootprintBytes(int fftSize) {
  const std::int64_t n = fftSize;
  // window, FFT input, FFT output (n/2 + 1 complex), accumulator and frame (n/4 each).
  return 8 * (n + n + (n + 2) + n / 4 + n / 4);
}

SpectrumProcessor::SpectrumProcessor(int samples, int fftSize, int rbwType, int windowType, double vbw,
                                     double effectiveBandwidth)
    : fftSize_(IsProcessorFftSize(fftSize) ? fftSize
                                           : throw std::invalid_argument("SpectrumProcessor: bad FFT size")),
      binsKept_(fftSize / 4),
      firstBin_(fftSize / 8),
      fftCount_(FramesPerCall(samples, fftSize)),
      window_(static_cast<std::size_t>(fftSize)),
      fft_(fftSize),
      detector_(fftSize / 4, VideoAlpha(fftSize, vbw)) {
  MakeWindow(rbwType, windowType, fftSize, effectiveBandwidth, window_.data());
  // The transform's 1/N rides on the window, which every frame is multiplied by anyway. N is a power
  // of two, so the spectra are the same to the bit as scaling the bins.
  MulC(window_.data(), 1.0 / fftSize, window_.data(), fftSize);
}

std::int64_t SpectrumProcessor::InputLength() const {
  return std::int64_t{fftSize_} + std::int64_t{fftCount_ - 1} * binsKept_;
}

template <typename Sample>
void SpectrumProcessor::Prefetch(const Sample* samples, std::int64_t n) {
  constexpr std::int64_t kLine = 64 / sizeof(Sample);
  for (std::int64_t i = 0; i < n; i += kLine) __builtin_prefetch(samples + i, 0, 3);
}

void SpectrumProcessor::Transform(const double* frame) {
  WindowFrame(frame, window_.data(), fft_.Input(), fftSize_);
  fft_.ExecuteUnscaled();
}

void SpectrumProcessor::Transform(const std::int16_t* frame) {
  WindowFrame(frame, window_.data(), fft_.Input(), fftSize_);
  fft_.ExecuteUnscaled();
}

void SpectrumProcessor::Process(const double* input, double* maxOut, int binOffset, int procUnits,
                                int detector, int outputForm, double* minOut,
                                const std::atomic<bool>* keepRunning) {
  Run(input, maxOut, binOffset, procUnits, detector, outputForm, minOut, keepRunning);
}

void SpectrumProcessor::Process(const std::int16_t* input, double* maxOut, int binOffset, int procUnits,
                                int detector, int outputForm, double* minOut,
                                const std::atomic<bool>* keepRunning) {
  Run(input, maxOut, binOffset, procUnits, detector, outputForm, minOut, keepRunning);
}

template <typename Sample>
void SpectrumProcessor::Run(const Sample* input, double* maxOut, int binOffset, int procUnits, int detector,
                            int outputForm, double* minOut, const std::atomic<bool>* keepRunning) {
  // The kept bins must stay between DC and Nyquist (exclusive), whatever offset the plan holds.
  const int offset = std::clamp(binOffset, 1 - firstBin_, fftSize_ / 2 - firstBin_ - binsKept_);
  const std::complex<double>* kept = fft_.Output() + firstBin_ + offset;
  const std::int64_t quarter = binsKept_;

  detector_.Begin(minOut, maxOut);
  if (procUnits == qmBypass) {
    Transform(input);
    BinPowers(kept, minOut, quarter);
    detector_.FinishBypass(outputForm, minOut, maxOut);
    return;
  }
  for (int i = 0; i < fftCount_; ++i) {
    if (keepRunning != nullptr && !keepRunning->load(std::memory_order_relaxed)) return;
    // A sweep's sample store (12 MB of device samples for a full span) is far larger than the caches
    // and was written by the USB thread: the next frame's new quarter is fetched while this frame's
    // FFT runs (the full-span engine runs a quarter faster so).
    if (i + 1 < fftCount_) Prefetch(input + std::int64_t{i} * quarter + fftSize_, quarter);
    Transform(input + std::int64_t{i} * quarter);
    BinPowers(kept, detector_.Frame(), quarter);
    detector_.AddFrame(procUnits, detector);
  }
  detector_.Finish(procUnits, detector, fftCount_, outputForm, minOut, maxOut);
}

}  // namespace qm

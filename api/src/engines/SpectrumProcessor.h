#pragma once
// Turns one block of real samples (full scale 1.0) into a min and a max spectrum of N/4 bins:
// windowed FFT frames every N/4 samples (75 % overlap), the quarter of the bins that covers
// the wanted 20 MHz, processing units, detector with video filter, output form. Double precision.
//
// The FFT divides by N and the window has mean 1, so a full-scale sine centred in a bin reads 0.25
// in power (-6.02 dB) before corrections. One processor belongs to one thread; Process allocates
// nothing.

#include <atomic>
#include <complex>
#include <cstdint>

#include "dsp/AlignedBuffer.h"
#include "dsp/RealFft.h"
#include "engines/SpectrumDetector.h"

namespace qm {

class SpectrumProcessor {
 public:
  // samples: a, the samples of one call; fftSize: N, a power of two of at least 16; rbwType,
  // windowType and effectiveBandwidth select the window (MakeWindow); vbw in Hz sets the video
  // filter, alpha = min(1, N x vbw / 3.2e8). Throws std::invalid_argument for an unusable N,
  // std::bad_alloc or std::runtime_error when the buffers or the FFT cannot be had.
  SpectrumProcessor(int samples, int fftSize, int rbwType, int windowType, double vbw,
                    double effectiveBandwidth);
  SpectrumProcessor(const SpectrumProcessor&) = delete;
  SpectrumProcessor& operator=(const SpectrumProcessor&) = delete;

  // input: at least InputLength() samples. Both outputs hold N/4 doubles: FFT bins N/8 + binOffset to
  // N/8 + binOffset + N/4 - 1 in ascending order. binOffset is clamped so that the kept bins stay
  // within 1 ... N/2 - 1. procUnits: qmLogUnits, qmVoltageUnits, qmPowerUnits or qmBypass (first
  // frame only); detector: qmMinMax or qmAverage; outputForm: SpectrumOutputForm.
  // When `keepRunning` is given and turns false, the call returns between frames (outputs undefined).
  void Process(const double* input, double* maxOut, int binOffset, int procUnits, int detector,
               int outputForm, double* minOut, const std::atomic<bool>* keepRunning = nullptr);
  // The same from the device's samples (full scale 32768), converted as each frame is windowed: the
  // spectra are the same to the bit as converting them first (ConvertSamples) and passing doubles.
  void Process(const std::int16_t* input, double* maxOut, int binOffset, int procUnits, int detector,
               int outputForm, double* minOut, const std::atomic<bool>* keepRunning = nullptr);

  int FftCount() const { return fftCount_; }
  double Alpha() const { return detector_.Alpha(); }
  // Samples one call reads: N + (FftCount() - 1) x N/4 (at least N even when a < N).
  std::int64_t InputLength() const;

  // Memory one processor of this size holds, for engines that limit their workers by memory.
  static std::int64_t FootprintBytes(int fftSize);

 private:
  template <typename Sample>
  void Run(const Sample* input, double* maxOut, int binOffset, int procUnits, int detector, int outputForm,
           double* minOut, const std::atomic<bool>* keepRunning);
  void Transform(const double* frame);
  void Transform(const std::int16_t* frame);
  template <typename Sample>
  static void Prefetch(const Sample* samples, std::int64_t n);

  int fftSize_;
  int binsKept_;
  int firstBin_;
  int fftCount_;
  AlignedBuffer<double> window_;
  RealFft<double> fft_;
  SpectrumDetector detector_;
};

// Video filter coefficient for frames every N/4 samples at 80 MS/s: VBW over the frame rate.
double VideoAlpha(std::int64_t fftSize, double vbw);

// Frames of one call: max(1, (a - N) / (N/4) + 1).
int FramesPerCall(std::int64_t samples, std::int64_t fftSize);

// True for the FFT sizes the processors accept: powers of two from 16 to 2^30.
bool IsProcessorFftSize(std::int64_t fftSize);

// The processors' per-frame loops around the transform, run in the widest vectors the processor has
// (QM_WIDEST_VECTORS: at small N these loops cost a third of the FFT in the baseline build). The
// output must not overlap the inputs. out[i] = frame[i] x window[i]:
void WindowFrame(const double* frame, const double* window, double* out, std::int64_t n);
// out[i] = (frame[i] / 32768) x window[i], device samples converted on the way:
void WindowFrame(const std::int16_t* frame, const double* window, double* out, std::int64_t n);
// out[k] = |bins[k]|^2:
void BinPowers(const std::complex<double>* bins, double* out, std::int64_t n);

}  // namespace qm

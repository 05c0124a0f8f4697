#pragma once
// The complex-sample spectrum processor of the narrow-span sweeps: as SpectrumProcessor, on
// interleaved complex samples (full scale 1.0) with a complex FFT. The kept N/4 bins are FFT bins
// 7N/8 ... N - 1 followed by 0 ... N/8 - 1, so output bin j lies (j - N/8) x (rate / N) from the
// centre. Double precision; one processor belongs to one thread; Process allocates nothing.

#include <atomic>
#include <complex>
#include <cstdint>

#include "dsp/AlignedBuffer.h"
#include "dsp/ComplexFft.h"
#include "engines/SpectrumDetector.h"

namespace qm {

class IqSpectrumProcessor {
 public:
  // samples: complex samples of one call; the rest as SpectrumProcessor. vbw is the video bandwidth
  // at the processor's own sample rate (the narrow-span engine passes VBW x its decimation).
  IqSpectrumProcessor(int samples, int fftSize, int rbwType, int windowType, double vbw,
                      double effectiveBandwidth);
  IqSpectrumProcessor(const IqSpectrumProcessor&) = delete;
  IqSpectrumProcessor& operator=(const IqSpectrumProcessor&) = delete;

  // input: at least InputLength() complex samples, interleaved (re, im); outputs N/4 doubles each.
  void Process(const std::complex<double>* input, int procUnits, int detector, int outputForm, double* minOut,
               double* maxOut, const std::atomic<bool>* keepRunning = nullptr);

  int FftCount() const { return fftCount_; }
  double Alpha() const { return detector_.Alpha(); }
  std::int64_t InputLength() const;

 private:
  void Transform(const std::complex<double>* frame);
  void KeptPowers(double* out);

  int fftSize_;
  int binsKept_;
  int fftCount_;
  AlignedBuffer<double> window_;  // 2N: every coefficient for the real and the imaginary part
  ComplexFft<double> fft_;
  SpectrumDetector detector_;
};

}  // namespace qm

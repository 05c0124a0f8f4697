#pragma once
// Single-precision FIR filter by overlap-save fast convolution, with its delay line carried from
// one call to the next: for long kernels (tens to hundreds of thousands of taps) over long blocks,
// such as a video filter at 80 MS/s.
//
// The transform is the smallest power of two of at least three times the kernel (and 4096): with
// FFTW's estimated plans that ran fastest per output sample, ahead of the larger transforms the
// operation count alone would pick, whose working set leaves the cache. The 1/N of the round trip
// is folded into the kernel's bins, so no pass scales the data. Agrees with direct convolution to
// single-precision rounding; a signal filtered in one call or in chunks agrees to the same.
//
// All memory and both plans are made in the constructor (under FftwPlanner's lock); Filter never
// allocates.

#include <complex>
#include <cstdint>

namespace qm {

class OverlapSaveFir {
 public:
  // taps: tapCount >= 1 coefficients, h[0] applied to the newest sample. The delay line starts at
  // zero. Throws std::invalid_argument for tapCount < 1, std::bad_alloc or std::runtime_error when
  // memory or an FFT plan cannot be had.
  OverlapSaveFir(const float* taps, std::int64_t tapCount);
  ~OverlapSaveFir();
  OverlapSaveFir(const OverlapSaveFir&) = delete;
  OverlapSaveFir& operator=(const OverlapSaveFir&) = delete;

  // y[t] = sum over k of h[k] x[t - k]. in == out (in place) is allowed; other overlap is not.
  void Filter(const float* in, float* out, std::int64_t n);
  // Back to a zero delay line.
  void Reset();

  std::int64_t TapCount() const { return tapCount_; }
  static std::int64_t FftSizeFor(std::int64_t tapCount);
  // Memory a filter of tapCount taps holds.
  static std::int64_t Bytes(std::int64_t tapCount);

 private:
  void Free();

  std::int64_t tapCount_;
  std::int64_t history_;  // tapCount - 1 samples of past input
  std::int64_t fftSize_;
  std::int64_t blockOutputs_;  // new outputs per transform: fftSize - history
  float* block_ = nullptr;     // history, new samples, zeros (destroyed by the forward plan)
  float* result_ = nullptr;    // circular convolution (the first history_ values are spoilt)
  std::complex<float>* bins_ = nullptr;
  std::complex<float>* kernel_ = nullptr;  // FFT of h over fftSize
  float* delayLine_ = nullptr;
  void* forwardPlan_ = nullptr;  // fftwf_plan, real to complex
  void* inversePlan_ = nullptr;  // fftwf_plan, complex to real, unscaled
};

}  // namespace qm

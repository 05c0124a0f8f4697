#pragma once
// Single-precision FIR filter with its delay line carried from one call to the next.
//
// Short kernels (up to kDirectTaps) run in direct form: outputs are computed sixteen at a time with
// the taps in the outer loop, so the compiler vectorises across outputs without reordering any
// sum, and a signal filtered in one block or in any chunks gives bit-identical output. Longer
// kernels (channel, IF, RBW and video filters, from 128 to tens of thousands of taps) run by
// overlap-save fast convolution on FFTW, whose cost grows with log(taps) instead of taps; there,
// chunked and one-block filtering agree to single-precision rounding (about 1e-7 of the signal),
// not bit for bit.
//
// All memory and the FFT plans are made in the constructor; Filter never allocates.

#include <complex>
#include <cstdint>
#include <memory>

#include "dsp/AlignedBuffer.h"
#include "dsp/RealFft.h"

namespace qm {

class FirFilter {
 public:
  static constexpr std::int64_t kDirectTaps = 32;

  // taps: tapCount >= 1 coefficients, h[0] applied to the newest sample. The delay line starts at
  // zero. Throws std::invalid_argument when tapCount < 1, std::bad_alloc or std::runtime_error when
  // memory or an FFT plan cannot be had.
  FirFilter(const float* taps, std::int64_t tapCount);
  ~FirFilter();
  FirFilter(const FirFilter&) = delete;
  FirFilter& operator=(const FirFilter&) = delete;

  // y[t] = sum over k of h[k] x[t - k]. in == out (in place) is allowed; other overlap is not.
  void Filter(const float* in, float* out, std::int64_t n);
  // Replaces the taps (same count) and clears the delay line.
  void SetTaps(const float* taps);
  // Back to a zero delay line.
  void Reset();

  // The overlap-save transform length for tapCount taps (0 for the direct form).
  static std::int64_t FftSizeFor(std::int64_t tapCount);
  // Memory a filter of tapCount taps holds.
  static std::int64_t Bytes(std::int64_t tapCount);

 private:
  static constexpr std::int64_t kGroup = 16;    // outputs per vectorised group (direct form)
  static constexpr std::int64_t kChunk = 4096;  // outputs per pass over the work buffer (direct form)

  void FilterDirect(const float* in, float* out, std::int64_t n);
  void FilterFft(const float* in, float* out, std::int64_t n);

  std::int64_t tapCount_;
  std::int64_t history_;  // tapCount - 1 samples of past input

  // Direct form: h reversed; delay line followed by up to kChunk new samples and kGroup spare zeros,
  // so the last group of a chunk may read past the end without a separate tail loop.
  AlignedBuffer<float> reversed_;
  AlignedBuffer<float> work_;
  AlignedBuffer<float> result_;

  // Overlap-save: block length fftSize_, of which blockOutputs_ = fftSize_ - history_ are new.
  std::int64_t fftSize_ = 0;
  std::int64_t blockOutputs_ = 0;
  // The forward transform runs unscaled and its bins are multiplied by the kernel's in place; the
  // inverse reads them from there (destroying them).
  std::unique_ptr<RealFft<float>> forward_;
  void* inversePlan_ = nullptr;                    // fftwf_plan, complex to real, unscaled
  AlignedBuffer<std::complex<float>> kernelBins_;  // FFT of h over 1/N: the round trip's scale
  AlignedBuffer<float> blockOut_;
  AlignedBuffer<float> delayLine_;  // the last history_ input samples
};

}  // namespace qm

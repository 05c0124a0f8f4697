#pragma once
// Single-precision FIR filter with its delay line carried from one call to the next.
//
// Outputs are computed sixteen at a time with the taps in the outer loop, so the compiler vectorises
// across outputs without reordering any sum: every output is the same sum in the same order
// whatever the chunking, and a signal filtered in one block or in random chunks gives bit-identical
// output. Cost is tapCount multiply-adds per sample (see bench/dsp_fft.cpp for rates).

#include <cstdint>

#include "dsp/AlignedBuffer.h"

namespace qm {

class FirFilter {
 public:
  // taps: tapCount >= 1 coefficients, h[0] applied to the newest sample. The delay line starts at
  // zero. Allocates the work buffer here (never in Filter). Throws std::invalid_argument when
  // tapCount < 1.
  FirFilter(const float* taps, std::int64_t tapCount);

  // y[t] = sum over k of h[k] x[t - k]. in == out (in place) is allowed; other overlap is not.
  void Filter(const float* in, float* out, std::int64_t n);
  // Replaces the taps (same count) and clears the delay line.
  void SetTaps(const float* taps);
  // Back to a zero delay line.
  void Reset();

  std::int64_t TapCount() const { return tapCount_; }

 private:
  static constexpr std::int64_t kGroup = 16;    // outputs per vectorised group
  static constexpr std::int64_t kChunk = 4096;  // outputs per pass over the work buffer

  std::int64_t tapCount_;
  AlignedBuffer<float> reversed_;  // h[tapCount - 1] ... h[0]
  // Delay line (tapCount - 1 samples) followed by up to kChunk new samples and kGroup - 1 spare
  // zeros, so the last group of a chunk may read past the end without a separate tail loop.
  AlignedBuffer<float> work_;
  AlignedBuffer<float> result_;
};

}  // namespace qm

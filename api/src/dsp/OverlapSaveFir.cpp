/*
 * Filters a float stream through a long FIR kernel by overlap-save. Each block of fftSize_ samples
 * holds the tapCount - 1 saved inputs and then the new ones. It is transformed, multiplied bin by
 * bin with the kernel's spectrum, and transformed back, and only the outputs past the circular
 * wrap-around are kept. The constructor allocates every buffer and both plans under the planner
 * lock, computes the kernel's bins and clears the delay line. Filter reuses them and carries the
 * delay line from call to call; Free releases everything, including after a failed construction.
 */
#include "dsp/OverlapSaveFir.h"

#include <fftw3.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

#include "dsp/FftwPlanner.h"

namespace qm {

std::int64_t OverlapSaveFir::FftSizeFor(std::int64_t tapCount) {
  std::int64_t size = 4096;
  while (size < 3 * tapCount) size *= 2;
  return size;
}

std::int64_t OverlapSaveFir::Bytes(std::int64_t tapCount) {
  const std::int64_t size = FftSizeFor(tapCount);
  // block_ and result_ as floats, bins_ and kernel_ as complex floats, and tapCount floats
  // covering the delay line; for 1000 taps that is 32768 + 32784 + 4000 = 69552 bytes.
  return 2 * size * 4 + 2 * (size / 2 + 1) * 8 + tapCount * 4;
}

OverlapSaveFir::OverlapSaveFir(const float* taps, std::int64_t tapCount)
    : tapCount_(tapCount), history_(tapCount - 1), fftSize_(0), blockOutputs_(0) {
  if (tapCount < 1) throw std::invalid_argument("OverlapSaveFir: at least one tap");
  fftSize_ = FftSizeFor(tapCount);
  // Example: 1000 taps give 4096 - 999 = 3097 new outputs per transform.
  blockOutputs_ = fftSize_ - history_;
  const std::size_t bins = static_cast<std::size_t>(fftSize_ / 2 + 1);
  {
    const auto lock = FftwPlanner::Lock();
    block_ = fftwf_alloc_real(static_cast<std::size_t>(fftSize_));
    result_ = fftwf_alloc_real(static_cast<std::size_t>(fftSize_));
    bins_ = reinterpret_cast<std::complex<float>*>(fftwf_alloc_complex(bins));
    kernel_ = reinterpret_cast<std::complex<float>*>(fftwf_alloc_complex(bins));
    // A one-tap filter has no history, but still gets a one-float allocation so the null test
    // below only catches real failures.
    delayLine_ = fftwf_alloc_real(static_cast<std::size_t>(std::max<std::int64_t>(history_, 1)));
    if (block_ && result_ && bins_ && kernel_ && delayLine_) {
      forwardPlan_ =
          fftwf_plan_dft_r2c_1d(static_cast<int>(fftSize_), block_, reinterpret_cast<fftwf_complex*>(bins_),
                                FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
      inversePlan_ =
          fftwf_plan_dft_c2r_1d(static_cast<int>(fftSize_), reinterpret_cast<fftwf_complex*>(bins_), result_,
                                FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
    }
  }
  // The plans stay null when any allocation failed, so checking the buffers again tells an
  // out-of-memory failure from a planning failure.
  if (forwardPlan_ == nullptr || inversePlan_ == nullptr) {
    const bool memory = !(block_ && result_ && bins_ && kernel_ && delayLine_);
    Free();
    if (memory) throw std::bad_alloc();
    throw std::runtime_error("OverlapSaveFir: FFTW could not plan the transform");
  }
  // The kernel's bins, with the 1/N of the unscaled round trip.
  std::memset(block_, 0, static_cast<std::size_t>(fftSize_) * sizeof(float));
  // The taps are zero-padded to fftSize_; the memset must come first, since the forward plan reads
  // the whole block.
  std::memcpy(block_, taps, static_cast<std::size_t>(tapCount) * sizeof(float));
  fftwf_execute(static_cast<fftwf_plan>(forwardPlan_));
  const float scale = 1.0f / static_cast<float>(fftSize_);
  for (std::size_t b = 0; b < bins; ++b) kernel_[b] = bins_[b] * scale;
  // Reset zeroes the delay line.
  Reset();
}

OverlapSaveFir::~OverlapSaveFir() {
  Free();
}

void OverlapSaveFir::Free() {
  const auto lock = FftwPlanner::Lock();
  if (forwardPlan_ != nullptr) fftwf_destroy_plan(static_cast<fftwf_plan>(forwardPlan_));
  if (inversePlan_ != nullptr) fftwf_destroy_plan(static_cast<fftwf_plan>(inversePlan_));
  forwardPlan_ = inversePlan_ = nullptr;
  fftwf_free(block_);
  fftwf_free(result_);
  fftwf_free(bins_);
  fftwf_free(kernel_);
  fftwf_free(delayLine_);
  block_ = result_ = delayLine_ = nullptr;
  bins_ = kernel_ = nullptr;
}

void OverlapSaveFir::Reset() {
  // With one tap there is no history and nothing to clear.
  if (history_ > 0) std::memset(delayLine_, 0, static_cast<std::size_t>(history_) * sizeof(float));
}

void OverlapSaveFir::Filter(const float* in, float* out, std::int64_t n) {
  const std::int64_t binCount = fftSize_ / 2 + 1;
  const std::size_t historyBytes = static_cast<std::size_t>(history_) * sizeof(float);
  for (std::int64_t done = 0; done < n;) {
    // Each pass produces at most blockOutputs_ outputs; a short last pass zero-pads the rest of
    // the block.
    const std::int64_t count = std::min(n - done, blockOutputs_);
    // The block: the delay line, the new samples, then zeros (they touch no output kept).
    std::memcpy(block_, delayLine_, historyBytes);
    std::memcpy(block_ + history_, in + done, static_cast<std::size_t>(count) * sizeof(float));
    std::memset(block_ + history_ + count, 0,
                static_cast<std::size_t>(blockOutputs_ - count) * sizeof(float));
    // The next delay line: the last history_ samples taken in (before out is written, since in and
    // out may be one array).
    std::memcpy(delayLine_, block_ + count, historyBytes);
    fftwf_execute(static_cast<fftwf_plan>(forwardPlan_));
    float* __restrict p = reinterpret_cast<float*>(bins_);
    const float* __restrict k = reinterpret_cast<const float*>(kernel_);
    // bins_ and kernel_ are read as interleaved real and imaginary floats; this is the complex
    // product written out.
    for (std::int64_t b = 0; b < binCount; ++b) {
      const float br = p[2 * b], bi = p[2 * b + 1], kr = k[2 * b], ki = k[2 * b + 1];
      p[2 * b] = br * kr - bi * ki;
      p[2 * b + 1] = br * ki + bi * kr;
    }
    fftwf_execute(static_cast<fftwf_plan>(inversePlan_));
    // Circular wrap-around spoils the first history_ outputs; the rest are the linear convolution.
    std::memcpy(out + done, result_ + history_, static_cast<std::size_t>(count) * sizeof(float));
    done += count;
  }
}

}  // namespace qm

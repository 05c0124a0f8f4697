#include "dsp/FirFilter.h"

#include <fftw3.h>

#include <cstring>
#include <new>
#include <stdexcept>

#include "dsp/FftwPlanner.h"

namespace qm {

namespace {

// Sixteen outputs: acc[l] = sum over k of h[k] * x[l + k], summed in ascending k.
inline void Group16(const float* __restrict h, std::int64_t tapCount, const float* __restrict x,
                    float* __restrict y) {
  float acc[16] = {};
  for (std::int64_t k = 0; k < tapCount; ++k) {
    const float hk = h[k];
    const float* xk = x + k;
    for (int l = 0; l < 16; ++l) acc[l] += hk * xk[l];
  }
  for (int l = 0; l < 16; ++l) y[l] = acc[l];
}

}  // namespace

std::int64_t FirFilter::FftSizeFor(std::int64_t tapCount) {
  if (tapCount <= kDirectTaps) return 0;
  // The smallest power of two of at least three times the kernel and, up to 4096, of eight times
  // it: with FFTW's estimated plans these ran fastest per output sample. Short kernels gain from more
  // new outputs per transform (301 taps: 4096 points take 12 % less time than 2048); longer ones lose
  // when a larger transform leaves the cache (4463 taps: 16384 points take 28 % less than 32768).
  std::int64_t size = 1024;
  while (size < 3 * tapCount || (size < 4096 && size < 8 * tapCount)) size *= 2;
  return size;
}

std::int64_t FirFilter::Bytes(std::int64_t tapCount) {
  const std::int64_t history = tapCount - 1;
  // Direct form: the reversed taps, the work buffer and the result chunk.
  if (tapCount <= kDirectTaps) return (tapCount + history + 2 * (kChunk + kGroup)) * 4;
  // Overlap-save: the transform's input and bins, the kernel's bins, the inverse's output and the
  // delay line.
  const std::int64_t size = FftSizeFor(tapCount);
  return 2 * size * 4 + 2 * (size / 2 + 1) * 8 + history * 4;
}

FirFilter::FirFilter(const float* taps, std::int64_t tapCount) : tapCount_(tapCount), history_(tapCount - 1) {
  if (tapCount < 1) throw std::invalid_argument("FirFilter: at least one tap");
  if (tapCount <= kDirectTaps) {
    reversed_.Reset(static_cast<std::size_t>(tapCount));
    work_.Reset(static_cast<std::size_t>(history_ + kChunk + kGroup));
    result_.Reset(static_cast<std::size_t>(kChunk + kGroup));
  } else {
    fftSize_ = FftSizeFor(tapCount);
    blockOutputs_ = fftSize_ - history_;
    forward_ = std::make_unique<RealFft<float>>(fftSize_);
    const std::size_t bins = static_cast<std::size_t>(fftSize_ / 2 + 1);
    kernelBins_.Reset(bins);
    blockOut_.Reset(static_cast<std::size_t>(fftSize_));
    delayLine_.Reset(static_cast<std::size_t>(history_));
    const auto lock = FftwPlanner::Lock();
    inversePlan_ = fftwf_plan_dft_c2r_1d(static_cast<int>(fftSize_),
                                         reinterpret_cast<fftwf_complex*>(forward_->Output()),
                                         blockOut_.data(), FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
    if (inversePlan_ == nullptr) throw std::runtime_error("FirFilter: FFTW could not plan the transform");
  }
  SetTaps(taps);
}

FirFilter::~FirFilter() {
  if (inversePlan_ != nullptr) {
    const auto lock = FftwPlanner::Lock();
    fftwf_destroy_plan(static_cast<fftwf_plan>(inversePlan_));
  }
}

void FirFilter::SetTaps(const float* taps) {
  if (fftSize_ == 0) {
    for (std::int64_t k = 0; k < tapCount_; ++k) {
      reversed_[static_cast<std::size_t>(k)] = taps[tapCount_ - 1 - k];
    }
  } else {
    // The round trip of the two unscaled transforms multiplies by N; the kernel's bins take the 1/N
    // once, here, so that no pass over each block's bins scales them.
    float* in = forward_->Input();
    std::memcpy(in, taps, static_cast<std::size_t>(tapCount_) * sizeof(float));
    std::memset(in + tapCount_, 0, static_cast<std::size_t>(fftSize_ - tapCount_) * sizeof(float));
    forward_->ExecuteUnscaled();
    const float scale = 1.0f / static_cast<float>(fftSize_);
    for (std::int64_t b = 0; b <= fftSize_ / 2; ++b)
      kernelBins_[static_cast<std::size_t>(b)] = forward_->Output()[b] * scale;
  }
  Reset();
}

void FirFilter::Reset() {
  work_.Zero();
  delayLine_.Zero();
}

void FirFilter::Filter(const float* in, float* out, std::int64_t n) {
  if (n <= 0) return;
  if (fftSize_ == 0) {
    FilterDirect(in, out, n);
  } else {
    FilterFft(in, out, n);
  }
}

void FirFilter::FilterDirect(const float* in, float* out, std::int64_t n) {
  float* work = work_.data();
  float* result = result_.data();
  for (std::int64_t done = 0; done < n;) {
    const std::int64_t count = n - done < kChunk ? n - done : kChunk;
    std::memcpy(work + history_, in + done, static_cast<std::size_t>(count) * sizeof(float));
    // Keep the spare samples after the chunk at zero (a short chunk leaves stale ones behind).
    std::memset(work + history_ + count, 0, static_cast<std::size_t>(kGroup) * sizeof(float));
    for (std::int64_t j = 0; j < count; j += kGroup)
      Group16(reversed_.data(), tapCount_, work + j, result + j);
    std::memcpy(out + done, result, static_cast<std::size_t>(count) * sizeof(float));
    std::memmove(work, work + count, static_cast<std::size_t>(history_) * sizeof(float));
    done += count;
  }
}

void FirFilter::FilterFft(const float* in, float* out, std::int64_t n) {
  float* block = forward_->Input();
  const std::int64_t binCount = fftSize_ / 2 + 1;
  for (std::int64_t done = 0; done < n;) {
    const std::int64_t count = n - done < blockOutputs_ ? n - done : blockOutputs_;
    // Block: the delay line, then the new samples, then zeros (they touch no output we keep).
    std::memcpy(block, delayLine_.data(), static_cast<std::size_t>(history_) * sizeof(float));
    std::memcpy(block + history_, in + done, static_cast<std::size_t>(count) * sizeof(float));
    std::memset(block + history_ + count, 0, static_cast<std::size_t>(blockOutputs_ - count) * sizeof(float));
    // The new delay line: the last history_ samples of the block's real part (before out is written,
    // since in and out may be one array).
    std::memcpy(delayLine_.data(), block + count, static_cast<std::size_t>(history_) * sizeof(float));
    forward_->ExecuteUnscaled();
    float* __restrict p = reinterpret_cast<float*>(forward_->Output());
    const float* __restrict k = reinterpret_cast<const float*>(kernelBins_.data());
    for (std::int64_t i = 0; i < binCount; ++i) {
      const float br = p[2 * i], bi = p[2 * i + 1], kr = k[2 * i], ki = k[2 * i + 1];
      p[2 * i] = br * kr - bi * ki;
      p[2 * i + 1] = br * ki + bi * kr;
    }
    fftwf_execute(static_cast<fftwf_plan>(inversePlan_));
    // Circular wrap-around spoils the first history_ outputs; the rest are the linear convolution.
    std::memcpy(out + done, blockOut_.data() + history_, static_cast<std::size_t>(count) * sizeof(float));
    done += count;
  }
}

}  // namespace qm

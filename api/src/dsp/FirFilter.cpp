#include "dsp/FirFilter.h"

#include <cstring>
#include <stdexcept>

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

FirFilter::FirFilter(const float* taps, std::int64_t tapCount) : tapCount_(tapCount) {
  if (tapCount < 1) throw std::invalid_argument("FirFilter: at least one tap");
  reversed_.Reset(static_cast<std::size_t>(tapCount));
  work_.Reset(static_cast<std::size_t>(tapCount - 1 + kChunk + kGroup));
  result_.Reset(static_cast<std::size_t>(kChunk + kGroup));
  SetTaps(taps);
}

void FirFilter::SetTaps(const float* taps) {
  for (std::int64_t k = 0; k < tapCount_; ++k)
    reversed_[static_cast<std::size_t>(k)] = taps[tapCount_ - 1 - k];
  Reset();
}

void FirFilter::Reset() {
  work_.Zero();
}

void FirFilter::Filter(const float* in, float* out, std::int64_t n) {
  const std::int64_t history = tapCount_ - 1;
  float* work = work_.data();
  float* result = result_.data();
  for (std::int64_t done = 0; done < n;) {
    const std::int64_t count = n - done < kChunk ? n - done : kChunk;
    std::memcpy(work + history, in + done, static_cast<std::size_t>(count) * sizeof(float));
    // Keep the spare samples after the chunk at zero (a short chunk leaves stale ones behind).
    std::memset(work + history + count, 0, static_cast<std::size_t>(kGroup) * sizeof(float));
    for (std::int64_t j = 0; j < count; j += kGroup)
      Group16(reversed_.data(), tapCount_, work + j, result + j);
    std::memcpy(out + done, result, static_cast<std::size_t>(count) * sizeof(float));
    std::memmove(work, work + count, static_cast<std::size_t>(history) * sizeof(float));
    done += count;
  }
}

}  // namespace qm

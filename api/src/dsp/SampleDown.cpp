#include "dsp/SampleDown.h"

namespace qm {

namespace {

template <typename T>
std::int64_t SampleDownT(const T* src, std::int64_t n, T* dst, int factor, int& phase) {
  if (factor < 1 || phase < 0 || phase >= factor || n < 0) return -1;
  const std::int64_t count = n > phase ? (n - phase + factor - 1) / factor : 0;
  // Ascending order: in place (dst == src) only ever writes an index at or below the one it reads.
  for (std::int64_t i = 0; i < count; ++i) dst[i] = src[phase + i * factor];
  phase = static_cast<int>(phase + count * factor - n);
  return count;
}

}  // namespace

std::int64_t SampleDown(const float* src, std::int64_t n, float* dst, int factor, int& phase) {
  return SampleDownT(src, n, dst, factor, phase);
}

std::int64_t SampleDown(const std::complex<float>* src, std::int64_t n, std::complex<float>* dst, int factor,
                        int& phase) {
  return SampleDownT(src, n, dst, factor, phase);
}

}  // namespace qm

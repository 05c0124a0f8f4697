#pragma once
// Decimation by keeping every factor-th sample, continued seamlessly across blocks.

#include <complex>
#include <cstdint>

namespace qm {

// Copies src[phase], src[phase + factor], ... (those below n) to dst and returns how many it wrote;
// phase becomes the offset of the next kept sample in the following block. factor >= 1 and
// 0 <= phase < factor; other values write nothing and return -1 (phase unchanged). dst must not
// overlap src unless dst == src.
std::int64_t SampleDown(const float* src, std::int64_t n, float* dst, int factor, int& phase);
std::int64_t SampleDown(const std::complex<float>* src, std::int64_t n, std::complex<float>* dst, int factor,
                        int& phase);

}  // namespace qm

#pragma once
// Hand-vectorised single-precision kernels for the per-sample paths at 80 MS/s, each in a baseline
// and an AVX2 build that give the same bits (see CpuDispatch.h).

#include <cstdint>

namespace qm {

// atan2(im, re) for n values, to about 2e-7 rad (the library's atan2 runs one call per sample, too
// slow for 80 MS/s).
void FastPhase(const float* re, const float* im, float* out, std::int64_t n);

// The phase steps to phase[i] from phase[i - 1], rounded to single precision, wrapped into
// -pi ... pi and multiplied by hzPerRadian. phase[-1] must be readable.
void PhaseSteps(const float* phase, float hzPerRadian, float* out, std::int64_t n);

// The sum over k of h[k] x[k], in four interleaved vector sums.
float Dot(const float* h, const float* x, std::int64_t n);

// The smallest and largest of n >= 1 finite values.
void MinMax(const float* x, std::int64_t n, float& lo, float& hi);

// out[i] = (in[i] scale) table[i]: samples brought to float and mixed with an oscillator table.
void MixSamples(const std::int16_t* in, float scale, const float* table, float* out, std::int64_t n);

}  // namespace qm

#include "dsp/VectorLog.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace qm {

// The range reduction works on the bit patterns with integer compares and selects only: float
// compares may trap on NaN, which stops the compiler from turning the branches into vector blends
// (and -fno-trapping-math is not worth a special build flag).
// For positive floats the bit patterns order like the values, and every negative value, -0 and -NaN
// has the sign bit set, so a signed compare clamps them all to the floor.

void Ln(const float* src, float* dst, std::int64_t n) {
  constexpr std::int32_t kMinBits = 0x00800000;  // smallest positive normal
  constexpr std::int32_t kMaxBits = 0x7F7FFFFF;  // largest finite
  constexpr std::int32_t kSqrt2Mantissa = 0x3FB504F3;
  constexpr float kLn2Hi = 0.693145751953125f;  // few mantissa bits: e * kLn2Hi is exact
  constexpr float kLn2Lo = 1.428606765330187e-06f;
#pragma GCC ivdep
  for (std::int64_t i = 0; i < n; ++i) {
    std::int32_t bits = std::bit_cast<std::int32_t>(src[i]);
    bits = bits < kMinBits ? kMinBits : bits;
    bits = bits > kMaxBits ? kMaxBits : bits;
    std::int32_t mantissa = (bits & 0x007FFFFF) | 0x3F800000;
    const std::int32_t high = mantissa > kSqrt2Mantissa ? 1 : 0;
    mantissa -= high << 23;  // halve m into [sqrt(1/2), sqrt(2))
    // The exponent as a float without an int-to-float conversion: 2^23 + e read back as float.
    const float e = std::bit_cast<float>(((bits >> 23) + high) | 0x4B000000) - (8388608.0f + 127.0f);
    const float m = std::bit_cast<float>(mantissa);
    const float f = (m - 1.0f) / (m + 1.0f);
    const float s = f * f;
    const float series = s * (1.0f / 3 + s * (1.0f / 5 + s * (1.0f / 7 + s * (1.0f / 9))));
    dst[i] = e * kLn2Hi + (e * kLn2Lo + (2.0f * f + 2.0f * f * series));
  }
}

// In double precision the library's table-driven log beats a vectorised series on SSE2 (the series
// needs a division per element), so only the clamp is ours.
void Ln(const double* src, double* dst, std::int64_t n) {
  constexpr double kMin = std::numeric_limits<double>::min();
  constexpr double kMax = std::numeric_limits<double>::max();
  for (std::int64_t i = 0; i < n; ++i) {
    double x = src[i];
    x = x > kMin ? x : kMin;  // NaN takes the floor too
    x = x < kMax ? x : kMax;
    dst[i] = std::log(x);
  }
}

}  // namespace qm

#include "dsp/VectorLog.h"

#include <bit>
#include <cstdint>
#include <limits>

namespace qm {

// The range reduction works on the bit patterns with integer compares and selects only: float
// compares may trap on NaN, which stops the compiler from turning the branches into vector blends.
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

// In double precision SSE2 has no 64-bit integer compare, so this version compares the values; the
// file is built with -fno-trapping-math (which changes no result) so those compares become blends.
void Ln(const double* src, double* dst, std::int64_t n) {
  constexpr double kMin = std::numeric_limits<double>::min();
  constexpr double kMax = std::numeric_limits<double>::max();
  constexpr double kLn2Hi = 6.93147180369123816490e-01;  // fdlibm's split of ln 2
  constexpr double kLn2Lo = 1.90821492927058770002e-10;
#pragma GCC ivdep
  for (std::int64_t i = 0; i < n; ++i) {
    double x = src[i];
    x = x > kMin ? x : kMin;  // NaN takes the floor too
    x = x < kMax ? x : kMax;
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
    // The exponent as a double without an int-to-float conversion: 2^52 + e read back as double.
    double e = std::bit_cast<double>((bits >> 52) | 0x4330000000000000ull) - (4503599627370496.0 + 1023.0);
    double m = std::bit_cast<double>((bits & 0x000FFFFFFFFFFFFFull) | 0x3FF0000000000000ull);
    const bool high = m > 1.4142135623730951;
    m = high ? m * 0.5 : m;
    e = high ? e + 1.0 : e;
    const double f = (m - 1.0) / (m + 1.0);
    const double s = f * f;
    double series = 1.0 / 23;
    series = 1.0 / 21 + s * series;
    series = 1.0 / 19 + s * series;
    series = 1.0 / 17 + s * series;
    series = 1.0 / 15 + s * series;
    series = 1.0 / 13 + s * series;
    series = 1.0 / 11 + s * series;
    series = 1.0 / 9 + s * series;
    series = 1.0 / 7 + s * series;
    series = 1.0 / 5 + s * series;
    series = 1.0 / 3 + s * series;
    dst[i] = e * kLn2Hi + (e * kLn2Lo + (2.0 * f + 2.0 * f * (s * series)));
  }
}

}  // namespace qm

#include "dsp/VectorLog.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "dsp/CpuDispatch.h"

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

namespace {

// One element per iteration, integer and floating-point arithmetic only: no branch, no conversion from
// a 64-bit integer to double (AVX2 has none), and the selects are masks made from the sign bit of a
// difference (written as compares and selects on 64-bit integers, GCC 12's AVX2 build ran at a third
// of the speed).
// The polynomial is the classic one for ln(1 + f) = 2 atanh(f / (2 + f)) with |f / (2 + f)| <= 0.1716:
// ln m = f - (f^2/2 - s (f^2/2 + R(s^2))), error below 1 ulp once e ln 2 is added in two parts.
[[gnu::always_inline]] inline void LnDoubleKernel(const double* src, double* dst, std::int64_t n) {
  using U = std::uint64_t;
  constexpr U kMinBits = 0x0010000000000000;  // smallest positive normal
  constexpr U kMaxBits = 0x7FEFFFFFFFFFFFFF;  // largest finite
  constexpr U kInfBits = 0x7FF0000000000000;
  constexpr U kSqrt2Bits = 0x3FF6A09E667F3BCD;
  constexpr U kMantissaMask = 0x000FFFFFFFFFFFFF;
  constexpr U kOneBits = 0x3FF0000000000000;
  constexpr U kTwoTo52Bits = 0x4330000000000000;
  constexpr double kTwoTo52PlusBias = 4503599627370496.0 + 1023.0;
  constexpr double kLn2Hi = 6.93147180369123816490e-01;  // trailing zero bits: e * kLn2Hi is exact
  constexpr double kLn2Lo = 1.90821492927058770002e-10;
  constexpr double kLg1 = 6.666666666666735130e-01;
  constexpr double kLg2 = 3.999999999940941908e-01;
  constexpr double kLg3 = 2.857142874366239149e-01;
  constexpr double kLg4 = 2.222219843214978396e-01;
  constexpr double kLg5 = 1.818357216161805012e-01;
  constexpr double kLg6 = 1.531383769920937332e-01;
  constexpr double kLg7 = 1.479819860511658591e-01;
#pragma GCC ivdep
  for (std::int64_t i = 0; i < n; ++i) {
    U bits = std::bit_cast<U>(src[i]);
    // Positive normal numbers are the bit patterns kMinBits ... kInfBits - 1; a = bits - kMinBits is
    // below kInfBits - kMinBits exactly for them (anything else wraps or lands above).
    const U a = bits - kMinBits;
    const U normal = U{0} - (((a - (kInfBits - kMinBits)) & ~a) >> 63);
    const U z = bits ^ kInfBits;
    const U infinite = U{0} - (((z - 1) & ~z) >> 63);
    const U replacement = kMinBits ^ ((kMinBits ^ kMaxBits) & infinite);
    bits = (bits & normal) | (replacement & ~normal);

    U mantissa = (bits & kMantissaMask) | kOneBits;
    const U high = (kSqrt2Bits - mantissa) >> 63;  // m > sqrt(2): halve it
    mantissa -= high << 52;
    // The exponent as a double: 2^52 + biased exponent, read back as a double.
    const double e = std::bit_cast<double>(((bits >> 52) + high) | kTwoTo52Bits) - kTwoTo52PlusBias;
    const double f = std::bit_cast<double>(mantissa) - 1.0;
    const double halfSquare = 0.5 * f * f;
    const double s = f / (2.0 + f);
    const double s2 = s * s;
    const double s4 = s2 * s2;
    const double r =
        s2 * (kLg1 + s4 * (kLg3 + s4 * (kLg5 + s4 * kLg7))) + s4 * (kLg2 + s4 * (kLg4 + s4 * kLg6));
    dst[i] = e * kLn2Hi - ((halfSquare - (s * (halfSquare + r) + e * kLn2Lo)) - f);
  }
}

void LnDoubleBaseline(const double* src, double* dst, std::int64_t n) {
  constexpr double kMin = std::numeric_limits<double>::min();
  constexpr double kMax = std::numeric_limits<double>::max();
  for (std::int64_t i = 0; i < n; ++i) {
    double x = src[i];
    x = x > kMin ? x : kMin;  // NaN takes the floor too
    x = x < kMax ? x : kMax;
    dst[i] = std::log(x);
  }
}

QM_TARGET_AVX2_FMA void LnDoubleAvx2(const double* src, double* dst, std::int64_t n) {
  LnDoubleKernel(src, dst, n);
}
QM_TARGET_AVX512_FMA void LnDoubleAvx512(const double* src, double* dst, std::int64_t n) {
  LnDoubleKernel(src, dst, n);
}

bool Supports(detail::LnBuild build) {
  switch (build) {
    case detail::LnBuild::Avx512:
      return CpuHas(CpuFeature::Avx512f) && CpuHas(CpuFeature::Avx2) && CpuHas(CpuFeature::Fma);
    case detail::LnBuild::Avx2:
      return CpuHas(CpuFeature::Avx2) && CpuHas(CpuFeature::Fma);
    case detail::LnBuild::Baseline:
      return true;
  }
  return false;
}

}  // namespace

namespace detail {

bool CanRun(LnBuild build) {
  static const bool avx2 = Supports(LnBuild::Avx2);
  static const bool avx512 = Supports(LnBuild::Avx512);
  switch (build) {
    case LnBuild::Avx512:
      return avx512;
    case LnBuild::Avx2:
      return avx2;
    case LnBuild::Baseline:
      return true;
  }
  return false;
}

LnBuild BestLnBuild() {
  static const LnBuild best = CanRun(LnBuild::Avx512) ? LnBuild::Avx512
                              : CanRun(LnBuild::Avx2) ? LnBuild::Avx2
                                                      : LnBuild::Baseline;
  return best;
}

void Ln(LnBuild build, const double* src, double* dst, std::int64_t n) {
  switch (build) {
    case LnBuild::Avx512:
      LnDoubleAvx512(src, dst, n);
      return;
    case LnBuild::Avx2:
      LnDoubleAvx2(src, dst, n);
      return;
    default:
      LnDoubleBaseline(src, dst, n);
  }
}

}  // namespace detail

void Ln(const double* src, double* dst, std::int64_t n) {
  detail::Ln(detail::BestLnBuild(), src, dst, n);
}

}  // namespace qm

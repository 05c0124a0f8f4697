#include "dsp/VectorKernels.h"

#include <cmath>
#include <cstring>
#include <type_traits>

#include "dsp/CpuDispatch.h"

namespace qm {

namespace {

// Four or eight floats. The compiler's vector extension keeps the arctangent's selections
// branch-free, which the loop vectoriser would not do on its own (a division under a condition may
// trap). Processors with AVX2 take eight at a time; the operations and so the results are the same.
typedef float Floats __attribute__((vector_size(16)));
typedef float WideFloats __attribute__((vector_size(32)));

template <typename T>
[[gnu::always_inline]] inline void Load(T& v, const float* p) {
  std::memcpy(&v, p, sizeof v);
}

template <typename T>
[[gnu::always_inline]] inline void Store(float* p, const T& v) {
  std::memcpy(p, &v, sizeof v);
}

template <typename T>
constexpr std::int64_t kWidth = sizeof(T) / sizeof(float);

constexpr float kPiF = 3.14159265358979f;
constexpr float kTwoPiF = 6.28318530717959f;
constexpr float kHalfPiF = 1.57079632679490f;
constexpr float kQuarterPiF = 0.78539816339745f;
constexpr float kTanEighthPiF = 0.41421356237310f;

// atan2(im, re) of one value or of a vector of them (T = float, Floats or WideFloats), by the same
// operations in the same order: the quotient of the smaller by the larger magnitude is reduced
// below tan(pi / 8) and fed to the single-precision arctangent polynomial, then moved to its octant
// and quadrant. Agrees with std::atan2 to about 2e-7 rad.
template <typename T>
[[gnu::always_inline]] inline void PhaseAt(const float* re, const float* im, float* out) {
  T x, y;
  Load(x, re);
  Load(y, im);
  using Mask = decltype(x < y);
  T ax, ay;
  if constexpr (std::is_same_v<T, float>) {
    ax = std::fabs(x);
    ay = std::fabs(y);
  } else {
    ax = reinterpret_cast<T>(reinterpret_cast<Mask>(x) & 0x7fffffff);
    ay = reinterpret_cast<T>(reinterpret_cast<Mask>(y) & 0x7fffffff);
  }
  const Mask swap = ay > ax;
  const T num = swap ? ax : ay;
  const T den = swap ? ay : ax;
  const Mask positive = den > 0.0f;
  const T one = T{} + 1.0f, zero = T{};
  T q = positive ? num / (positive ? den : one) : zero;  // 0 ... 1
  const Mask reduce = q > kTanEighthPiF;
  const T base = reduce ? zero + kQuarterPiF : zero;
  q = reduce ? (q - 1.0f) / (q + 1.0f) : q;
  const T z = q * q;
  T a = base +
        ((((8.05374449538e-2f * z - 1.38776856032e-1f) * z + 1.99777106478e-1f) * z - 3.33329491539e-1f) * z *
             q +
         q);
  a = swap ? kHalfPiF - a : a;
  a = x < 0.0f ? kPiF - a : a;
  const T phase = y < 0.0f ? -a : a;
  Store(out, phase);
}

// The phase step to phase[0] from phase[-1], rounded to single precision, wrapped into -pi ... pi
// and scaled to hertz.
template <typename T>
[[gnu::always_inline]] inline void StepAt(const float* phase, float hzPerRadian, float* out) {
  T now, before;
  Load(now, phase);
  Load(before, phase - 1);
  T step = now - before;
  step = step > kPiF ? step - kTwoPiF : step;
  step = step < -kPiF ? step + kTwoPiF : step;
  const T hz = step * hzPerRadian;
  Store(out, hz);
}

template <typename T>
[[gnu::always_inline]] inline void PhaseRange(const float* re, const float* im, float* out, std::int64_t n) {
  std::int64_t i = 0;
  for (; i + kWidth<T> <= n; i += kWidth<T>) PhaseAt<T>(re + i, im + i, out + i);
  for (; i < n; ++i) PhaseAt<float>(re + i, im + i, out + i);
}

// phase[-1] must be readable: the phase before the range.
template <typename T>
[[gnu::always_inline]] inline void StepRange(const float* phase, float hzPerRadian, float* out,
                                             std::int64_t n) {
  std::int64_t i = 0;
  for (; i + kWidth<T> <= n; i += kWidth<T>) StepAt<T>(phase + i, hzPerRadian, out + i);
  for (; i < n; ++i) StepAt<float>(phase + i, hzPerRadian, out + i);
}

// sum over k of h[k] x[k], in four interleaved vector sums.
template <typename T>
[[gnu::always_inline]] inline float DotKernel(const float* h, const float* x, std::int64_t n) {
  constexpr std::int64_t w = kWidth<T>;
  T s0{}, s1{}, s2{}, s3{};
  std::int64_t k = 0;
  for (; k + 4 * w <= n; k += 4 * w) {
    T h0, h1, h2, h3, x0, x1, x2, x3;
    Load(h0, h + k);
    Load(h1, h + k + w);
    Load(h2, h + k + 2 * w);
    Load(h3, h + k + 3 * w);
    Load(x0, x + k);
    Load(x1, x + k + w);
    Load(x2, x + k + 2 * w);
    Load(x3, x + k + 3 * w);
    s0 += h0 * x0;
    s1 += h1 * x1;
    s2 += h2 * x2;
    s3 += h3 * x3;
  }
  for (; k + w <= n; k += w) {
    T h0, x0;
    Load(h0, h + k);
    Load(x0, x + k);
    s0 += h0 * x0;
  }
  const T sum = (s0 + s1) + (s2 + s3);
  float total = 0.0f;
  for (std::int64_t j = 0; j < w; ++j) total += sum[j];
  for (; k < n; ++k) total += h[k] * x[k];
  return total;
}

// The smallest and largest of n >= 1 values (the detected values are always finite: the logarithm
// is clamped, the phase steps bounded).
template <typename T>
[[gnu::always_inline]] inline void MinMaxKernel(const float* x, std::int64_t n, float& lo, float& hi) {
  constexpr std::int64_t w = kWidth<T>;
  std::int64_t k = 0;
  float l = x[0], h = x[0];
  if (n >= w) {
    T vl, vh;
    Load(vl, x);
    vh = vl;
    for (k = w; k + w <= n; k += w) {
      T v;
      Load(v, x + k);
      vl = v < vl ? v : vl;
      vh = v > vh ? v : vh;
    }
    for (std::int64_t j = 0; j < w; ++j) {
      l = vl[j] < l ? vl[j] : l;
      h = vh[j] > h ? vh[j] : h;
    }
  }
  for (; k < n; ++k) {
    l = x[k] < l ? x[k] : l;
    h = x[k] > h ? x[k] : h;
  }
  lo = l;
  hi = h;
}

QM_TARGET_AVX2 void MinMaxWide(const float* x, std::int64_t n, float& lo, float& hi) {
  MinMaxKernel<WideFloats>(x, n, lo, hi);
}

QM_TARGET_AVX2 void PhaseRangeWide(const float* re, const float* im, float* out, std::int64_t n) {
  PhaseRange<WideFloats>(re, im, out, n);
}

QM_TARGET_AVX2 void StepRangeWide(const float* phase, float hzPerRadian, float* out, std::int64_t n) {
  StepRange<WideFloats>(phase, hzPerRadian, out, n);
}

QM_TARGET_AVX2 float DotWide(const float* h, const float* x, std::int64_t n) {
  return DotKernel<WideFloats>(h, x, n);
}

}  // namespace

void FastPhase(const float* re, const float* im, float* out, std::int64_t n) {
  if (CpuHas(CpuFeature::Avx2)) {
    PhaseRangeWide(re, im, out, n);
  } else {
    PhaseRange<Floats>(re, im, out, n);
  }
}

void PhaseSteps(const float* phase, float hzPerRadian, float* out, std::int64_t n) {
  if (CpuHas(CpuFeature::Avx2)) {
    StepRangeWide(phase, hzPerRadian, out, n);
  } else {
    StepRange<Floats>(phase, hzPerRadian, out, n);
  }
}

float Dot(const float* h, const float* x, std::int64_t n) {
  return CpuHas(CpuFeature::Avx2) ? DotWide(h, x, n) : DotKernel<Floats>(h, x, n);
}

void MinMax(const float* x, std::int64_t n, float& lo, float& hi) {
  if (CpuHas(CpuFeature::Avx2)) {
    MinMaxWide(x, n, lo, hi);
  } else {
    MinMaxKernel<Floats>(x, n, lo, hi);
  }
}

namespace {

[[gnu::always_inline]] inline void MixKernel(const std::int16_t* __restrict in, float scale,
                                             const float* __restrict table, float* __restrict out,
                                             std::int64_t n) {
  for (std::int64_t i = 0; i < n; ++i) out[i] = (static_cast<float>(in[i]) * scale) * table[i];
}

QM_UNCHECKED_KERNEL void MixBaseline(const std::int16_t* in, float scale, const float* table, float* out,
                                     std::int64_t n) {
  MixKernel(in, scale, table, out, n);
}

QM_UNCHECKED_KERNEL QM_TARGET_AVX2 void MixWide(const std::int16_t* in, float scale, const float* table,
                                                float* out, std::int64_t n) {
  MixKernel(in, scale, table, out, n);
}

}  // namespace

void MixSamples(const std::int16_t* in, float scale, const float* table, float* out, std::int64_t n) {
  const auto count = static_cast<std::size_t>(n);
  CheckedRead(in, count * sizeof(std::int16_t));
  CheckedRead(table, count * sizeof(float));
  CheckedWrite(out, count * sizeof(float));
  if (CpuHas(CpuFeature::Avx2)) {
    MixWide(in, scale, table, out, n);
  } else {
    MixBaseline(in, scale, table, out, n);
  }
}

}  // namespace qm

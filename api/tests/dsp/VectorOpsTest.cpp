/*
 * Tests the float and double vector primitives against plain scalar formulas. These cover
 * element-wise arithmetic, complex magnitude, power and phase, sample and precision conversions,
 * reordering and fills, the float and double logarithm with its clamping, and SampleDown's phase
 * carried across blocks. Most comparisons are exact, so the vector code must round as the scalar
 * expression does. Lengths, offsets and in-place calls are varied so that both vector bodies and
 * scalar tails are reached. Odd inputs such as NaN, infinities, signed zeros and subnormals are
 * mixed in.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "dsp/SampleDown.h"
#include "dsp/VectorLog.h"
#include "dsp/VectorOps.h"

namespace qm {
namespace {

// Odd lengths exercise the scalar tails after the vector bodies.
constexpr Count kN = 37;

// Element i is start + step * i in float, so the values are exact quarter and eighth steps.
std::vector<float> Ramp(float start, float step) {
  std::vector<float> v(kN);
  for (Count i = 0; i < kN; ++i) v[i] = start + step * i;
  return v;
}

TEST(VectorOps, ElementWiseAgainstScalarFormulas) {
  // a runs from -3 to 6 and b from 2 down to -2.5. b reaches 0 at i = 16, so Sqrt of b gives NaN
  // from i = 17 on.
  const std::vector<float> a = Ramp(-3.0f, 0.25f), b = Ramp(2.0f, -0.125f);
  std::vector<float> d(kN);
  const struct {
    const char* name;
    // The generic lambdas capture nothing, so they convert to these plain function pointers.
    void (*run)(const std::vector<float>&, const std::vector<float>&, std::vector<float>&);
    float (*expect)(float, float);
  } cases[] = {
      {"Add", [](auto& x, auto& y, auto& z) { Add(x.data(), y.data(), z.data(), kN); },
       [](float x, float y) { return x + y; }},
      {"Mul", [](auto& x, auto& y, auto& z) { Mul(x.data(), y.data(), z.data(), kN); },
       [](float x, float y) { return x * y; }},
      {"MulC", [](auto& x, auto&, auto& z) { MulC(x.data(), 1.5f, z.data(), kN); },
       [](float x, float) { return x * 1.5f; }},
      {"AddC", [](auto& x, auto&, auto& z) { AddC(x.data(), -0.5f, z.data(), kN); },
       [](float x, float) { return x - 0.5f; }},
      {"MinEvery", [](auto& x, auto& y, auto& z) { MinEvery(x.data(), y.data(), z.data(), kN); },
       [](float x, float y) { return std::min(x, y); }},
      {"MaxEvery", [](auto& x, auto& y, auto& z) { MaxEvery(x.data(), y.data(), z.data(), kN); },
       [](float x, float y) { return std::max(x, y); }},
      {"Sqr", [](auto& x, auto&, auto& z) { Sqr(x.data(), z.data(), kN); },
       [](float x, float) { return x * x; }},
      {"Sqrt", [](auto&, auto& y, auto& z) { Sqrt(y.data(), z.data(), kN); },
       [](float, float y) { return std::sqrt(y); }},
      {"Exp", [](auto& x, auto&, auto& z) { Exp(x.data(), z.data(), kN); },
       [](float x, float) { return std::exp(x); }},
      {"Magnitude", [](auto& x, auto& y, auto& z) { Magnitude(x.data(), y.data(), z.data(), kN); },
       [](float x, float y) { return std::sqrt(x * x + y * y); }},
      {"PowerSpectrum", [](auto& x, auto& y, auto& z) { PowerSpectrum(x.data(), y.data(), z.data(), kN); },
       [](float x, float y) { return x * x + y * y; }},
      {"Phase", [](auto& x, auto& y, auto& z) { Phase(x.data(), y.data(), z.data(), kN); },
       [](float x, float y) { return std::atan2(y, x); }},
  };
  for (const auto& c : cases) {
    c.run(a, b, d);
    for (Count i = 0; i < kN; ++i) {
      const float e = c.expect(a[i], b[i]);
      // NaN never compares equal, so only NaN-ness is checked where the formula gives NaN, as Sqrt
      // of negative b does.
      if (std::isnan(e)) {
        EXPECT_TRUE(std::isnan(d[i])) << c.name << " " << i;
      } else {
        EXPECT_EQ(d[i], e) << c.name << " " << i;
      }
    }
  }
  // In place: the destination may be the first source.
  std::vector<float> inPlace = a;
  // The destination is also the first source, which each element must read before it is
  // overwritten.
  Mul(inPlace.data(), b.data(), inPlace.data(), kN);
  for (Count i = 0; i < kN; ++i) EXPECT_EQ(inPlace[i], a[i] * b[i]);
}

TEST(VectorOps, ComplexFormsConversionsAndMoves) {
  std::vector<std::complex<float>> z(kN);
  // re runs from -4 to 14 and im from 3 to -6, so the phases cover several quadrants.
  for (Count i = 0; i < kN; ++i) z[i] = {0.5f * i - 4.0f, 3.0f - 0.25f * i};
  std::vector<float> mag(kN), pow(kN), ph(kN), re(kN), im(kN);
  Magnitude(z.data(), mag.data(), kN);
  PowerSpectrum(z.data(), pow.data(), kN);
  Phase(z.data(), ph.data(), kN);
  ComplexToReal(z.data(), re.data(), im.data(), kN);
  for (Count i = 0; i < kN; ++i) {
    // The expectations use ComplexToReal's parts, so they also check that it splits each value
    // consistently with the interleaved forms.
    EXPECT_EQ(mag[i], std::sqrt(re[i] * re[i] + im[i] * im[i]));
    EXPECT_EQ(pow[i], re[i] * re[i] + im[i] * im[i]);
    EXPECT_EQ(ph[i], std::atan2(im[i], re[i]));
  }
  std::vector<std::complex<float>> back(kN), product(kN);
  RealToComplex(re.data(), im.data(), back.data(), kN);
  EXPECT_EQ(back, z);
  // A null imaginary array gives zero imaginary parts, as the check on element 5 shows.
  RealToComplex(re.data(), nullptr, back.data(), kN);
  EXPECT_EQ(back[5], std::complex<float>(re[5], 0.0f));
  Mul(z.data(), z.data(), product.data(), kN);
  // Complex multiplication is compared within a tolerance rather than bit for bit.
  EXPECT_NEAR(std::abs(product[3] - z[3] * z[3]), 0.0f, 1e-5f);
  // Multiplying by i maps a + bi to -b + ai, which is exact, so the result is compared bit for
  // bit.
  MulC(z.data(), std::complex<float>(0, 1), product.data(), kN);
  EXPECT_EQ(product[3], std::complex<float>(-z[3].imag(), z[3].real()));

  const std::int16_t samples[] = {-32768, -1, 0, 1, 16384, 32767};
  float f[6];
  double d[6];
  ConvertSamples(samples, f, 6);
  ConvertSamples(samples, d, 6);
  // The scale is 1/32768: -32768 gives exactly -1 and 16384 gives 0.5, while 32767 stays just
  // below 1.
  EXPECT_EQ(f[0], -1.0f);
  EXPECT_EQ(f[4], 0.5f);
  EXPECT_EQ(d[5], 32767.0 / 32768.0);
  EXPECT_EQ(d[1], -1.0 / 32768.0);

  std::vector<float> odd = Ramp(0, 1), flipped(kN);
  Flip(odd.data(), flipped.data(), kN);
  // In-place Flip must match the out-of-place result. With the odd length 37 the middle element
  // stays, and the first becomes 36.
  Flip(odd.data(), odd.data(), kN);
  EXPECT_EQ(odd, flipped);
  EXPECT_EQ(odd.front(), kN - 1.0f);
  // Source and destination overlap by one element. Afterwards odd[1] holds the old odd[0], 36, so
  // the copy behaves as a memmove.
  Move(odd.data(), odd.data() + 1, kN - 1);  // overlapping
  EXPECT_EQ(odd[1], kN - 1.0f);
  Set(2.5f, odd.data(), kN);
  EXPECT_EQ(odd[kN - 1], 2.5f);
  Zero(odd.data(), kN);
  EXPECT_EQ(odd[kN - 1], 0.0f);
}

// The engines' per-block loops run in the widest vectors the processor has: every length (vector
// bodies and tails), misaligned starts and in-place use give the scalar formula's bits, also for NaN,
// infinities, signed zeros and subnormals.
template <typename T>
std::vector<T> AwkwardValues(std::size_t count, unsigned seed) {
  // Eight special values; the last is the negated smallest normal.
  const T special[] = {std::numeric_limits<T>::quiet_NaN(),
                       -std::numeric_limits<T>::infinity(),
                       std::numeric_limits<T>::infinity(),
                       T(0),
                       -T(0),
                       std::numeric_limits<T>::denorm_min(),
                       std::numeric_limits<T>::max(),
                       -std::numeric_limits<T>::min()};
  std::mt19937 rng(seed);
  std::uniform_real_distribution<T> value(-4, 4);
  std::vector<T> v(count);
  // About one value in five is special. A special draw uses rng twice, once to choose and once to
  // index, so the sequence depends on the seed only.
  for (std::size_t i = 0; i < count; ++i) v[i] = (rng() % 5 == 0) ? special[rng() % 8] : value(rng);
  return v;
}

template <typename T>
bool SameBits(T x, T y) {
  // memcmp tells +0 from -0, so Min and Max must keep the sign of zero. Any two NaNs count as
  // equal whatever their payload or sign.
  return std::memcmp(&x, &y, sizeof(T)) == 0 || (std::isnan(x) && std::isnan(y));
}

template <typename T>
void CheckDispatchedLoops() {
  // Up to 70 elements at start offsets 0 to 2, so each array carries 3 spare cells.
  constexpr std::size_t kMax = 70, kSlack = 3;
  const std::vector<T> a = AwkwardValues<T>(kMax + kSlack, 1), b = AwkwardValues<T>(kMax + kSlack, 2);
  const T c = T(-0.375);
  struct Case {
    const char* name;
    void (*run)(const T*, const T*, T, T*, Count);
    T (*expect)(T, T, T);
  };
  const Case cases[] = {
      {"Add", [](const T* x, const T* y, T, T* z, Count n) { Add(x, y, z, n); },
       [](T x, T y, T) { return x + y; }},
      {"Mul", [](const T* x, const T* y, T, T* z, Count n) { Mul(x, y, z, n); },
       [](T x, T y, T) { return x * y; }},
      {"MulC", [](const T* x, const T*, T k, T* z, Count n) { MulC(x, k, z, n); },
       [](T x, T, T k) { return x * k; }},
      {"AddC", [](const T* x, const T*, T k, T* z, Count n) { AddC(x, k, z, n); },
       [](T x, T, T k) { return x + k; }},
      {"MinEvery", [](const T* x, const T* y, T, T* z, Count n) { MinEvery(x, y, z, n); },
       [](T x, T y, T) { return y < x ? y : x; }},
      {"MaxEvery", [](const T* x, const T* y, T, T* z, Count n) { MaxEvery(x, y, z, n); },
       [](T x, T y, T) { return y > x ? y : x; }},
  };
  for (const Case& k : cases) {
    for (std::size_t n = 0; n <= kMax; ++n) {
      for (std::size_t offset = 0; offset < kSlack; ++offset) {
        // out starts at 7 to catch stray writes. inPlace starts as a copy of a, so a call writing
        // into its own first source can be checked.
        std::vector<T> out(kMax + kSlack, T(7)), inPlace(a);
        k.run(a.data() + offset, b.data() + offset, c, out.data() + offset, static_cast<Count>(n));
        k.run(inPlace.data() + offset, b.data() + offset, c, inPlace.data() + offset, static_cast<Count>(n));
        for (std::size_t i = 0; i < kMax + kSlack; ++i) {
          const bool inside = i >= offset && i < offset + n;
          const T expected = inside ? k.expect(a[i], b[i], c) : T(7);
          ASSERT_TRUE(SameBits(out[i], expected))
              << k.name << " n " << n << " offset " << offset << " i " << i;
          // Cells outside the range in the in-place copy must still hold a's original values.
          ASSERT_TRUE(SameBits(inPlace[i], inside ? expected : a[i])) << k.name << " in place, n " << n;
        }
      }
    }
  }
}

TEST(VectorOps, DispatchedLoopsGiveTheScalarBitsForEveryLengthAndStart) {
  CheckDispatchedLoops<float>();
  CheckDispatchedLoops<double>();

  // Device samples, every value once, at every start within a cache line and with tails.
  std::vector<std::int16_t> samples(65536 + 40);
  // The first 65536 entries are -32768 to 32767 in order. The last 40 wrap round to the lowest
  // values again.
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>(i - 32768);
  std::vector<double> d(samples.size());
  std::vector<float> f(samples.size());
  for (Count offset : {0, 1, 3, 7}) {
    // The offsets 0, 1, 3 and 7 give lengths 65576, 65574, 65573 and 65568, so the source start
    // and tail length both vary. The destination always starts at element 0.
    const Count n = 65536 + 40 - offset - static_cast<Count>(offset % 3);
    ConvertSamples(samples.data() + offset, d.data(), n);
    ConvertSamples(samples.data() + offset, f.data(), n);
    for (Count i = 0; i < n; ++i) {
      ASSERT_EQ(d[i], samples[offset + i] / 32768.0) << offset << " " << i;
      // The float result must equal the double quotient narrowed to float.
      ASSERT_EQ(f[i], static_cast<float>(samples[offset + i] / 32768.0)) << offset << " " << i;
    }
  }
  const std::vector<float> narrow = AwkwardValues<float>(67, 3);
  const std::vector<double> wide = AwkwardValues<double>(67, 4);
  std::vector<double> widened(67);
  std::vector<float> narrowed(67);
  // Widening float to double is exact. Narrowing must round as static_cast does, including the
  // largest double overflowing to infinity and NaNs staying NaN.
  Convert(narrow.data(), widened.data(), 67);
  Convert(wide.data(), narrowed.data(), 67);
  for (std::size_t i = 0; i < 67; ++i) {
    ASSERT_TRUE(SameBits(widened[i], static_cast<double>(narrow[i]))) << i;
    ASSERT_TRUE(SameBits(narrowed[i], static_cast<float>(wide[i]))) << i;
  }
}

TEST(VectorLog, MatchesStdLogAndClampsNonPositiveInputs) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> exponent(-300, 300);
  std::vector<double> xd(10001);
  std::vector<float> xf(10001);
  for (std::size_t i = 0; i < xd.size(); ++i) {
    xd[i] = std::pow(10.0, exponent(rng));
    // Dividing the exponent by 8.5 keeps the float inputs between about 1e-35 and 1e35, inside
    // float's normal range.
    xf[i] = static_cast<float>(std::pow(10.0, exponent(rng) / 8.5));
  }
  // Values around the reduction boundary sqrt(2) and exact powers of two.
  xd[0] = std::sqrt(2.0);
  xd[1] = std::nextafter(std::sqrt(2.0), 2.0);
  xd[2] = 1.0;
  xd[3] = 0.5;
  xf[0] = std::sqrt(2.0f);
  xf[1] = 1.0f;
  xf[2] = 1e-12f;
  std::vector<double> yd(xd.size());
  std::vector<float> yf(xf.size());
  Ln(xd.data(), yd.data(), static_cast<std::int64_t>(xd.size()));
  Ln(xf.data(), yf.data(), static_cast<std::int64_t>(xf.size()));
  for (std::size_t i = 0; i < xd.size(); ++i) {
    const double e = std::log(xd[i]);
    // Both checks use a relative bound with a floor of 1, so results near ln 1 = 0 are held to an
    // absolute 4e-16 for double and 2.5e-7 for float.
    ASSERT_NEAR(yd[i], e, 4e-16 * std::max(1.0, std::fabs(e))) << xd[i];
    const double ef = std::log(double(xf[i]));
    ASSERT_NEAR(yf[i], ef, 2.5e-7 * std::max(1.0, std::fabs(ef))) << xf[i];
  }
  EXPECT_EQ(yd[2], 0.0);
  EXPECT_EQ(yf[1], 0.0f);

  // Zero, negative, denormal, infinite and NaN powers give finite values; the floor is ln(min normal).
  const double odd[] = {0.0,
                        -1.0,
                        -0.0,
                        1e-320,
                        std::numeric_limits<double>::infinity(),
                        std::numeric_limits<double>::quiet_NaN()};
  double out[6];
  Ln(odd, out, 6);
  const double floorD = std::log(std::numeric_limits<double>::min());
  // The first four inputs, 0, -1, -0 and the subnormal 1e-320, all give ln of the smallest normal
  // double. Infinity gives ln of the largest finite, and NaN only needs to be finite.
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(out[i], floorD, 1e-12) << i;
  EXPECT_NEAR(out[4], std::log(std::numeric_limits<double>::max()), 1e-12);
  EXPECT_TRUE(std::isfinite(out[5]));
  const float oddF[] = {0.0f,
                        -1.0f,
                        1e-40f,
                        std::numeric_limits<float>::infinity(),
                        std::numeric_limits<float>::quiet_NaN(),
                        -std::numeric_limits<float>::quiet_NaN()};
  float outF[6];
  Ln(oddF, outF, 6);
  const float floorF = std::log(std::numeric_limits<float>::min());
  // For float, 0, -1 and the float subnormal 1e-40 give the floor. Infinity and both NaN signs
  // only need finite results.
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(outF[i], floorF, 1e-5f) << i;
  for (int i = 3; i < 6; ++i) EXPECT_TRUE(std::isfinite(outF[i])) << i;
}

TEST(SampleDown, ContinuesAcrossBlocksLikeOneCall) {
  std::vector<float> x(1000);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = float(i);
  // startPhase takes even values below each factor, so factor 1 tests only phase 0 and factor 25
  // tests phases 0 to 24 in steps of 2.
  for (int factor : {1, 2, 4, 5, 25}) {
    for (int startPhase = 0; startPhase < factor; startPhase += 2) {
      std::vector<float> expected;
      // The reference keeps x[startPhase], x[startPhase + factor] and so on from the whole input
      // at once.
      for (std::size_t i = startPhase; i < x.size(); i += factor) expected.push_back(x[i]);
      std::vector<float> got(x.size());
      int phase = startPhase;
      std::int64_t written = 0;
      // Block lengths include ones shorter than the factor and than the phase.
      const std::int64_t blocks[] = {3, 1, 0, 17, 2, 250, 4, 723};
      std::int64_t pos = 0;
      for (std::int64_t n : blocks) {
        const std::int64_t count = SampleDown(x.data() + pos, n, got.data() + written, factor, phase);
        ASSERT_GE(count, 0);
        ASSERT_GE(phase, 0);
        // After every call the phase must remain in [0, factor), whatever the block length.
        ASSERT_LT(phase, factor);
        written += count;
        pos += n;
      }
      got.resize(static_cast<std::size_t>(written));
      EXPECT_EQ(got, expected) << factor << " " << startPhase;
    }
  }
  // The engines' uses: factor 4 phase 3, in place.
  std::vector<float> inPlace = x;
  int phase = 3;
  // Factor 4 from phase 3 keeps x[3], x[7] up to x[999]: 250 samples. 1000 is a multiple of 4, so
  // the phase ends at 3 again.
  EXPECT_EQ(SampleDown(inPlace.data(), 1000, inPlace.data(), 4, phase), 250);
  EXPECT_EQ(inPlace[0], 3.0f);
  EXPECT_EQ(inPlace[249], 999.0f);
  EXPECT_EQ(phase, 3);
  // Refusals leave the phase alone.
  phase = 4;
  // Phase 4 with factor 4 lies outside [0, factor), so the call returns -1 and the phase is
  // unchanged.
  EXPECT_EQ(SampleDown(x.data(), 10, inPlace.data(), 4, phase), -1);
  EXPECT_EQ(phase, 4);
  phase = 0;
  // Factor 0 is refused the same way, with -1.
  EXPECT_EQ(SampleDown(x.data(), 10, inPlace.data(), 0, phase), -1);
}

}  // namespace
}  // namespace qm

/*
 * Tests the IIR designers and the IIR filter, which share one coefficient layout: numerator taps
 * b0..bn, then denominator taps a0..an, in an array of 2 × order + 2 doubles. The design tests
 * evaluate that rational function on the unit circle to check gains at DC, at the cut-off and at
 * Nyquist. They also check that refused arguments leave the array untouched. The filter tests run
 * over float and double samples and check four things: chunked runs match one block, Reset works,
 * a narrow low-pass settles to its DC gain, and the constructor refuses bad orders and a zero a0.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "dsp/IirDesign.h"
#include "dsp/IirFilter.h"

namespace qm {
namespace {

// |H(e^{j 2 pi f})| of taps b0..bn, a0..an.
double Response(const std::vector<double>& taps, int order, double f) {
  // Evaluates both polynomials at z^-k = e^{-j 2 pi f k}, reading b from taps[0..order] and a from
  // taps[order+1..2·order+1]. For order 3 that is taps[0..3] over taps[4..7].
  std::complex<double> num = 0, den = 0;
  for (int k = 0; k <= order; ++k) {
    const std::complex<double> z = std::polar(1.0, -2 * std::numbers::pi * f * k);
    num += taps[k] * z;
    den += taps[order + 1 + k] * z;
  }
  return std::abs(num / den);
}

// Amplitude ratio to decibels: 0.5 gives about -6.02 dB, and sqrt(0.5) gives -10 log10(2), about
// -3.01 dB.
double Db(double x) {
  return 20 * std::log10(x);
}

TEST(IirDesign, ChebyshevConventionOfTheNarrowSweepFilter) {
  std::vector<double> taps(8);
  ASSERT_TRUE(IirGenLowpass(0.0025, 0.2, 3, IirType::ChebyshevI, taps.data()));
  const double a[] = {1, -2.9742242332, 2.9489610998, -0.9747324599};
  // Pins the denominator to ten decimals, so a change in the Chebyshev design convention shows up
  // here even if the gains stay right.
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(taps[4 + k], a[k], 5e-11) << k;
  // The numerator is the binomial 1, 3, 3, 1 scaled to unit gain at DC (odd order).
  EXPECT_NEAR(taps[1] / taps[0], 3.0, 1e-12);
  EXPECT_NEAR(taps[2] / taps[0], 3.0, 1e-12);
  EXPECT_NEAR(taps[3] / taps[0], 1.0, 1e-12);
  EXPECT_NEAR(Response(taps, 3, 0.0), 1.0, 1e-9);
}

TEST(IirDesign, GainsAtDcCutOffAndNyquist) {
  const struct {
    bool highPass;
    IirType type;
    int order;
    double cutoff, ripple;
  } cases[] = {
      {false, IirType::Butterworth, 1, 0.1, 0},   {false, IirType::Butterworth, 4, 0.0025, 0},
      {true, IirType::Butterworth, 1, 0.0005, 0}, {true, IirType::Butterworth, 5, 0.3, 0},
      {false, IirType::ChebyshevI, 5, 0.05, 0.2}, {false, IirType::ChebyshevI, 2, 0.0025, 0.2},
      {false, IirType::ChebyshevI, 2, 0.01, 0.1}, {true, IirType::ChebyshevI, 3, 0.2, 0.5},
      {true, IirType::ChebyshevI, 4, 0.1, 1.0},
  };
  for (const auto& c : cases) {
    std::vector<double> taps(2 * c.order + 2);
    ASSERT_TRUE(
        (c.highPass ? IirGenHighpass : IirGenLowpass)(c.cutoff, c.ripple, c.order, c.type, taps.data()));
    const bool cheb = c.type == IirType::ChebyshevI;
    const double passEdgeDb = cheb ? -c.ripple : -10 * std::log10(2.0);
    // In the pass band's far end, an odd-order Chebyshev is at 0 dB and an even-order one is at
    // -ripple dB.
    const double passDb = cheb && c.order % 2 == 0 ? -c.ripple : 0.0;
    // A low-pass passes DC and stops Nyquist (0.5); a high-pass is the reverse.
    const double pass = c.highPass ? 0.5 : 0.0, stop = c.highPass ? 0.0 : 0.5;
    SCOPED_TRACE(::testing::Message()
                 << c.highPass << " " << int(c.type) << " " << c.order << " " << c.cutoff);
    // The tolerance is zero, so a0 must come out exactly 1.
    EXPECT_NEAR(taps[c.order + 1], 1.0, 0);
    EXPECT_NEAR(Db(Response(taps, c.order, pass)), passDb, 1e-6);
    EXPECT_NEAR(Db(Response(taps, c.order, c.cutoff)), passEdgeDb, 1e-6);
    EXPECT_LT(Response(taps, c.order, stop), 1e-6);
  }
}

TEST(IirDesign, RefusesOutOfRangeArguments) {
  std::vector<double> taps(32, 7.0);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(IirGenLowpass(0.1, 0.2, 0, IirType::ChebyshevI, taps.data()));
  EXPECT_FALSE(IirGenLowpass(0.1, 0.2, 13, IirType::ChebyshevI, taps.data()));
  EXPECT_FALSE(IirGenLowpass(0.0, 0.2, 3, IirType::Butterworth, taps.data()));
  EXPECT_FALSE(IirGenLowpass(0.5, 0.2, 3, IirType::Butterworth, taps.data()));
  EXPECT_FALSE(IirGenHighpass(nan, 0.2, 3, IirType::Butterworth, taps.data()));
  EXPECT_FALSE(IirGenLowpass(0.1, 0.0, 3, IirType::ChebyshevI, taps.data()));
  EXPECT_FALSE(IirGenLowpass(0.1, nan, 3, IirType::ChebyshevI, taps.data()));
  EXPECT_FALSE(IirGenLowpass(0.1, 0.2, 3, static_cast<IirType>(2), taps.data()));
  // Each call above was refused, so none of them may have written into the array pre-filled with
  // 7.0.
  for (double t : taps) EXPECT_EQ(t, 7.0);
  // A Butterworth design ignores the ripple, so a ripple of 0 is accepted here although it is
  // refused for Chebyshev I.
  EXPECT_TRUE(IirGenLowpass(0.1, 0.0, 3, IirType::Butterworth, taps.data()));  // ripple unused
}

template <typename T>
class IirFilterTest : public ::testing::Test {};
using Precisions = ::testing::Types<float, double>;
TYPED_TEST_SUITE(IirFilterTest, Precisions);

TYPED_TEST(IirFilterTest, ChunkedFilteringEqualsOneBlock) {
  using T = TypeParam;
  std::vector<double> taps(12);
  ASSERT_TRUE(IirGenLowpass(0.05, 0.2, 5, IirType::ChebyshevI, taps.data()));
  std::mt19937 rng(7);
  std::normal_distribution<double> noise;
  std::vector<T> signal(20000);
  for (auto& x : signal) x = static_cast<T>(noise(rng));

  IirFilter<T> whole(taps.data(), 5);
  std::vector<T> expected(signal.size());
  whole.Filter(signal.data(), expected.data(), static_cast<std::int64_t>(signal.size()));

  IirFilter<T> chunked(taps.data(), 5);
  std::vector<T> got = signal;  // in place
  std::uniform_int_distribution<int> length(0, 700);
  // Chunk lengths run from 0 to 700, zero-length calls included. Exact equality requires the
  // filter state to carry over between calls without any change in rounding.
  for (std::size_t pos = 0; pos < got.size();) {
    const std::size_t n = std::min<std::size_t>(length(rng), got.size() - pos);
    chunked.Filter(got.data() + pos, got.data() + pos, static_cast<std::int64_t>(n));
    pos += n;
  }
  EXPECT_EQ(got, expected);

  // After Reset the same input must reproduce the whole-block output bit for bit.
  chunked.Reset();
  std::vector<T> again(signal.size());
  chunked.Filter(signal.data(), again.data(), static_cast<std::int64_t>(signal.size()));
  EXPECT_EQ(again, expected);
}

TYPED_TEST(IirFilterTest, NarrowFilterSettlesToItsDcGain) {
  using T = TypeParam;
  // The narrow sweep's filter: poles near z = 1, unnormalised numerator 1, 3, 3, 1 (DC gain about
  // 1.8154e6). Coefficients and state in double keep it accurate even on float samples.
  const double taps[] = {1, 3, 3, 1, 1, -2.9742242332, 2.9489610998, -0.9747324599};
  IirFilter<T> filter(taps, 3);
  std::vector<T> ones(40000, T(1));
  filter.Filter(ones.data(), ones.data(), static_cast<std::int64_t>(ones.size()));
  // DC gain is sum(b) / sum(a) = 8 / about 4.4067e-6, about 1.8154e6. The tiny denominator is why
  // the output needs 40000 samples to settle and why accuracy is tested.
  const double dcGain = 8.0 / (1 - 2.9742242332 + 2.9489610998 - 0.9747324599);
  const double tolerance = std::is_same_v<T, float> ? 1e-6 : 1e-9;
  EXPECT_NEAR(ones.back() / dcGain, 1.0, tolerance);
  EXPECT_NEAR(dcGain, 1.8154e6, 0.001e6);
}

TEST(IirFilter, HighPassBlocksDcAndRefusesBadOrders) {
  std::vector<double> taps(4);
  // The cut-off is 0.05 × 32000 / 640000 = 0.0025 of the sample rate. A first-order high-pass must
  // drive the constant 0.7 to zero.
  ASSERT_TRUE(IirGenHighpass(32000.0 / 640000.0 * 0.05, 0, 1, IirType::Butterworth, taps.data()));
  IirFilter<float> filter(taps.data(), 1);
  std::vector<float> x(20000, 0.7f);
  filter.Filter(x.data(), x.data(), static_cast<std::int64_t>(x.size()));
  EXPECT_NEAR(x.back(), 0.0f, 1e-5f);
  EXPECT_THROW(IirFilter<float>(taps.data(), 0), std::invalid_argument);
  EXPECT_THROW(IirFilter<float>(taps.data(), kMaxIirOrder + 1), std::invalid_argument);
  // b = {1, 1}, a = {0, 1}: a zero a0 cannot normalise the recursion, so the constructor must
  // throw.
  const double zeroA0[] = {1, 1, 0, 1};
  EXPECT_THROW(IirFilter<double>(zeroA0, 1), std::invalid_argument);
}

}  // namespace
}  // namespace qm

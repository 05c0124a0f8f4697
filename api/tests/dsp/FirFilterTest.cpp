#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <numeric>
#include <random>
#include <vector>

#include "dsp/FirDesign.h"
#include "dsp/FirFilter.h"

namespace qm {
namespace {

TEST(FirDesign, WindowsSymmetryAndDcGain) {
  for (FirWindow window : {FirWindow::Bartlett, FirWindow::Blackman}) {
    for (std::int64_t n : {5, 128, 1023, 2048}) {
      std::vector<double> h(n), raw(n);
      FirGenLowpass(0.175, n, window, true, h.data());
      FirGenLowpass(0.175, n, window, false, raw.data());
      EXPECT_NEAR(std::accumulate(h.begin(), h.end(), 0.0), 1.0, 1e-12) << n;
      for (std::int64_t i = 0; i < n; ++i) {
        ASSERT_NEAR(h[i], h[n - 1 - i], 1e-15) << i;
        ASSERT_NEAR(h[i], raw[i] / std::accumulate(raw.begin(), raw.end(), 0.0), 1e-15) << i;
      }
      // Both windows are zero (Blackman to rounding) at the ends.
      EXPECT_NEAR(h[0], 0.0, 1e-17) << n;
      // Without normalisation the centre tap is the ideal low-pass's 2 x cut-off (odd lengths).
      if (n % 2 == 1) {
        EXPECT_NEAR(raw[n / 2], 0.35, 1e-15);
      }
    }
  }
}

TEST(FirDesign, BlackmanLowPassResponse) {
  const std::int64_t n = 1023;
  const double cutoff = 0.03125;
  std::vector<double> h(n);
  FirGenLowpass(cutoff, n, FirWindow::Blackman, true, h.data());
  const auto gain = [&](double f) {
    std::complex<double> s = 0;
    for (std::int64_t i = 0; i < n; ++i) s += h[i] * std::polar(1.0, -2 * std::numbers::pi * f * i);
    return std::abs(s);
  };
  EXPECT_NEAR(gain(0.0), 1.0, 1e-12);
  EXPECT_NEAR(gain(0.5 * cutoff), 1.0, 1e-4);
  EXPECT_NEAR(gain(cutoff), 0.5, 0.01);  // windowed sinc: -6 dB at the cut-off
  EXPECT_LT(gain(2 * cutoff), 1e-5);
}

std::vector<float> Noise(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (auto& x : v) x = u(rng);
  return v;
}

TEST(FirFilter, MatchesDirectConvolutionWhateverTheChunking) {
  // Short kernels (direct form) give bit-identical chunked output; long ones (fast convolution) agree
  // to single-precision rounding.
  for (std::int64_t tapCount : std::initializer_list<std::int64_t>{
           1, 7, FirFilter::kDirectTaps, FirFilter::kDirectTaps + 1, 128, 1023, 4401}) {
    SCOPED_TRACE(tapCount);
    std::vector<double> design(tapCount);
    FirGenLowpass(0.1, tapCount, FirWindow::Blackman, true, design.data());
    std::vector<float> taps(design.begin(), design.end());
    const std::vector<float> signal = Noise(12000, 3);

    FirFilter whole(taps.data(), tapCount);
    std::vector<float> expected(signal.size());
    whole.Filter(signal.data(), expected.data(), static_cast<std::int64_t>(signal.size()));

    for (std::size_t t = 0; t < signal.size(); t += 997) {
      double ref = 0;
      for (std::int64_t k = 0; k < tapCount && k <= static_cast<std::int64_t>(t); ++k)
        ref += double(taps[k]) * signal[t - k];
      ASSERT_NEAR(expected[t], ref, 1e-5) << t;
    }

    FirFilter chunked(taps.data(), tapCount);
    std::vector<float> got = signal;  // in place
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> length(0, 6000);
    for (std::size_t pos = 0; pos < got.size();) {
      const std::size_t n = std::min<std::size_t>(length(rng), got.size() - pos);
      chunked.Filter(got.data() + pos, got.data() + pos, static_cast<std::int64_t>(n));
      pos += n;
    }
    if (tapCount <= FirFilter::kDirectTaps) {
      EXPECT_EQ(got, expected);
    } else {
      for (std::size_t t = 0; t < got.size(); ++t) ASSERT_NEAR(got[t], expected[t], 1e-6f) << t;
    }
  }
}

TEST(FirFilter, AgreesWithDirectConvolutionAcrossCallsAndTransforms) {
  std::mt19937 rng(5);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  // From a single tap to kernels longer than a default transform, each over several transforms (a
  // direct-form kernel over as many samples).
  for (const std::int64_t taps : {1, 49, 1601, 4801, 20001}) {
    std::vector<double> design(static_cast<std::size_t>(taps));
    FirGenLowpass(0.3 / double(taps + 1), taps, FirWindow::Bartlett, true, design.data());
    std::vector<float> h(design.begin(), design.end());
    if (taps == 1) h[0] = 0.75f;
    FirFilter filter(h.data(), taps);
    const std::int64_t n = 3 * std::max<std::int64_t>(FirFilter::FftSizeFor(taps), 4096) + 777;
    std::vector<float> x(static_cast<std::size_t>(n));
    for (auto& v : x) v = noise(rng) - 40.0f;  // an offset like a level in dB
    // Calls of uneven lengths, the last ones in place: the delay line runs on between them.
    std::vector<float> y(x.size());
    std::int64_t done = 0;
    for (const std::int64_t length : {std::int64_t{1}, taps + 3, n / 3, std::int64_t{4096}}) {
      filter.Filter(x.data() + done, y.data() + done, length);
      done += length;
    }
    std::copy(x.begin() + done, x.end(), y.begin() + done);
    filter.Filter(y.data() + done, y.data() + done, n - done);
    double absTaps = 0.0;
    for (float v : h) absTaps += std::fabs(v);
    // The output at t from a zero delay line, summed in double.
    auto direct = [&](std::int64_t t) {
      double sum = 0.0;
      for (std::int64_t k = 0; k < taps && k <= t; ++k) sum += double(h[k]) * x[t - k];
      return sum;
    };
    double worst = 0.0;
    for (std::int64_t t = 0; t < n; t += std::max<std::int64_t>(7, n / 3000))
      worst = std::max(worst, std::fabs(direct(t) - y[t]));
    EXPECT_LE(worst, 1e-5 * absTaps * 45.0) << taps;
    // Reset: back to a zero delay line, the first outputs see no earlier input.
    filter.Reset();
    std::vector<float> again(16);
    filter.Filter(x.data(), again.data(), 16);
    for (std::int64_t t = 0; t < 16; ++t) EXPECT_NEAR(again[t], direct(t), 1e-5 * absTaps * 45.0) << taps;
  }
}

TEST(FirFilter, SetTapsAndResetClearTheDelayLine) {
  const std::vector<float> a = {0.5f, 0.25f, 0.25f};
  const std::vector<float> b = {0.0f, 1.0f, 0.0f};  // one-sample delay
  FirFilter filter(a.data(), 3);
  std::vector<float> x = {1, 2, 3, 4}, y(4);
  filter.Filter(x.data(), y.data(), 4);
  EXPECT_EQ(y, (std::vector<float>{0.5f, 1.25f, 2.25f, 3.25f}));
  filter.SetTaps(b.data());
  filter.Filter(x.data(), y.data(), 4);
  EXPECT_EQ(y, (std::vector<float>{0, 1, 2, 3}));  // no trace of the old samples
  filter.Reset();
  filter.Filter(x.data() + 2, y.data(), 2);
  EXPECT_EQ(y[0], 0.0f);
  EXPECT_EQ(y[1], 3.0f);
  EXPECT_THROW(FirFilter(a.data(), 0), std::invalid_argument);
  EXPECT_THROW(FirFilter(nullptr, 0), std::invalid_argument);

  // The same for a long kernel: a pure delay of 700 samples, then of 3.
  std::vector<float> delay(1023, 0.0f);
  delay[700] = 1.0f;
  FirFilter longFilter(delay.data(), 1023);
  std::vector<float> ramp(3000), out(3000);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = float(i + 1);
  longFilter.Filter(ramp.data(), out.data(), 3000);
  EXPECT_NEAR(out[699], 0.0f, 1e-3f);
  EXPECT_NEAR(out[2999], 2300.0f, 1e-3f);
  delay[700] = 0.0f;
  delay[3] = 1.0f;
  longFilter.SetTaps(delay.data());
  longFilter.Filter(ramp.data(), out.data(), 10);
  EXPECT_NEAR(out[2], 0.0f, 1e-4f);  // the old samples are gone
  EXPECT_NEAR(out[9], 7.0f, 1e-4f);
}

}  // namespace
}  // namespace qm

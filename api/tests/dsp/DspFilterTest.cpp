/*
 * Checks DspFilter's FIR and IIR designs against measured sine gains, its refusal of impossible
 * parameters, and its rebuild into a fixed-length FIR, then OscillatorTable's periodic cosine and
 * sine tables. SineGainDb filters a unit sine in place and reads the peak of the second half only,
 * so the start-up transient does not count.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "dsp/DspFilter.h"
#include "dsp/OscillatorTable.h"

namespace qm {
namespace {

// Steady-state gain of a filter for a sine of `frequency` (fraction of the sample rate).
double SineGainDb(DspFilter& filter, double frequency, int n = 1 << 16) {
  std::vector<float> x(n);
  for (int i = 0; i < n; ++i) x[i] = static_cast<float>(std::sin(2 * std::numbers::pi * frequency * i));
  filter.Filter(x.data(), x.data(), n);
  double peak = 0;
  // A unit sine's peak gives the gain directly: a peak of 0.5 is 20 log10(0.5), about -6.02 dB.
  for (int i = n / 2; i < n; ++i) peak = std::max(peak, std::fabs(double(x[i])));
  return 20 * std::log10(peak);
}

TEST(DspFilterTest, FirLowpassHasUnitDcGainAndHalfAmplitudeAtCutoff) {
  for (const auto taps : {31, 401, 4401}) {
    DspFilter filter;
    filter.InitFir(taps, 0.05, FirWindow::Bartlett);
    ASSERT_TRUE(filter.IsFir());
    EXPECT_EQ(filter.Length(), taps);
    double sum = 0;
    for (int i = 0; i < taps; ++i) sum += filter.Taps()[i];
    // Taps summing to one mean unit gain at DC.
    EXPECT_NEAR(sum, 1.0, 1e-5) << taps;
    // A 401-tap filter delays by 200 samples.
    EXPECT_DOUBLE_EQ(filter.GroupDelay(), (taps - 1) / 2.0);
    // Only the 401- and 4401-tap filters are measured for gain.
    if (taps > 100) {
      filter.Reset();
      EXPECT_NEAR(SineGainDb(filter, 0.05), -6.0, 0.7) << taps;
      filter.Reset();
      EXPECT_LT(SineGainDb(filter, 0.2), -30.0) << taps;
    }
  }
}

TEST(DspFilterTest, IirDesignsAndRefusals) {
  DspFilter low;
  low.InitIir(2, IirType::ChebyshevI, false, 0.0025, 0.2);
  EXPECT_TRUE(low.IsIir());
  EXPECT_EQ(low.Length(), 2);
  // At 0.0005 cycles per sample a period is 2000 samples, so the longer run gives the measured
  // half many full periods.
  EXPECT_NEAR(SineGainDb(low, 0.0005, 1 << 18), 0.0, 0.25);
  low.Reset();
  EXPECT_LT(SineGainDb(low, 0.05, 1 << 16), -40.0);

  // The group delay at DC: a 2nd-order low-pass at 0.0025 takes about a hundred samples.
  EXPECT_GT(low.GroupDelay(), 50.0);
  EXPECT_LT(low.GroupDelay(), 200.0);

  DspFilter high;
  high.InitIir(4, IirType::Butterworth, true, 0.1, 0.0);
  EXPECT_LT(SineGainDb(high, 0.01), -60.0);

  DspFilter bad;
  // Each refused design throws std::invalid_argument: an IIR cutoff of 0.7, zero FIR taps, or a
  // zero FIR cutoff.
  EXPECT_THROW(bad.InitIir(2, IirType::ChebyshevI, false, 0.7, 0.1), std::invalid_argument);
  EXPECT_THROW(bad.InitFir(0, 0.1, FirWindow::Blackman), std::invalid_argument);
  EXPECT_THROW(bad.InitFir(11, 0.0, FirWindow::Blackman), std::invalid_argument);
}

TEST(DspFilterTest, RebuildFirReplacesTapsAndClearsTheDelayLine) {
  std::vector<float> delay(DspFilter::kRebuildTaps, 0.0f);
  delay[5] = 1.0f;  // a pure delay of five samples
  DspFilter filter;
  filter.InitIir(2, IirType::Butterworth, false, 0.1, 0.0);
  // The first pass leaves IIR state behind, which the rebuild must clear.
  for (int pass = 0; pass < 2; ++pass) {  // from an IIR, then in place over its own taps
    std::vector<float> x(100, 1.0f);
    filter.Filter(x.data(), x.data(), 100);
    filter.RebuildFir(delay.data());
    EXPECT_EQ(filter.Length(), DspFilter::kRebuildTaps);
    std::vector<float> y(20);
    for (int i = 0; i < 20; ++i) y[i] = float(i + 1);
    filter.Filter(y.data(), y.data(), 20);
    // A five-sample delay gives y[i] = i - 4 from i = 5 on, so any nonzero output in the first
    // five samples would be leftover history.
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(y[i], 0.0f, 1e-5) << pass;
    for (int i = 5; i < 20; ++i) EXPECT_NEAR(y[i], float(i - 4), 1e-4) << pass;
  }
}

TEST(OscillatorTableTest, RepeatsExactlyEveryPeriod) {
  // A 379008-entry table with a period of 80000 samples, built for 19750 cycles per period.
  OscillatorTable lo(379008, 80000);
  lo.Build(19750);
  for (std::int64_t i : {0, 1, 12345, 79999}) {
    for (std::int64_t k = 1; i + k * 80000 < 379008; ++k) {
      EXPECT_EQ(lo.Cos()[i], lo.Cos()[i + k * 80000]);
      EXPECT_EQ(lo.Sin()[i], lo.Sin()[i + k * 80000]);
    }
  }
  const double w = 2 * std::numbers::pi * 19750.0 / 80000.0;
  for (std::int64_t i : {0, 7, 33333, 299007 + 80000}) {
    EXPECT_NEAR(lo.Cos()[i], std::cos(w * double(i)), 2e-7);
    EXPECT_NEAR(lo.Sin()[i], std::sin(w * double(i)), 2e-7);
  }
  // Advance wraps modulo the period: 378008 % 80000 = 58008.
  EXPECT_EQ(lo.Advance(79000, 299008), (79000 + 299008) % 80000);
  EXPECT_THROW(OscillatorTable(10, 20), std::invalid_argument);
}

}  // namespace
}  // namespace qm

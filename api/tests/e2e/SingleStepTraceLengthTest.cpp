// An RBW so wide for the span that a trace would keep no point is refused at the initiate instead of
// starting a measurement whose traces are empty: real time and time gate keep the FFT bins inside the
// span (none when a bin is wider than the span; refused with the model's RBW status, as an RBW
// outside the mode's range), a sweep rounds the span to whole bins (none under half a bin;
// qmBandwidthErr). The nearest span or RBW that leaves a point still measures.
//
// The points real time and time gate keep are the bins around the centre's own (the one within half a
// bin of it), an odd count with it in the middle, an even one with it as point length / 2: every point
// lies in the span or within half a bin of it, and a tone at the centre peaks in that point at its own
// level (less what the window takes that far from the bin's centre). So a one-point trace is the
// centre's, whatever the length's parity and whether the centre lies on the 400 kHz tuning grid.
// A sweep's points follow its step grid from the bin nearest the span's start; one of one point is
// the bin nearest the centre too, and reads a tone there at its level.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <ostream>
#include <vector>

#include "dsp/NativeBandwidthTable.h"
#include "qm_api.h"
#include "sim/SimTransport.h"
#include "support/SimToneHarness.h"
#include "support/TraceReport.h"
#include "support/WindowResponse.h"

namespace qm {
namespace {

constexpr double kLevel = -30.0;

struct Case {
  sim::SimModel model;
  int mode;  // qmSweeping, qmRealTime or qmTimeGate
  double span, rbw;
  int rbwType;
  qmStatus expected;
  double centre = 1e9;  // on the tuning grid
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << std::setprecision(12) << (c.model == sim::SimModel::QM90 ? "QM90 " : "QM40 ")
      << (c.mode == qmTimeGate ? "time gate" : (c.mode == qmRealTime ? "real time" : "sweep")) << " at "
      << c.centre << " Hz, span " << c.span << " Hz, RBW " << c.rbw
      << (c.rbwType == qmNativeRbw ? " Hz native" : " Hz non-native");
}

class SingleStepTraceLength : public test::SceneSimulatorTest, public ::testing::WithParamInterface<Case> {};

TEST_P(SingleStepTraceLength, NoPointsIsRefusedAndThePointsKeptAreTheCentres) {
  const Case& c = GetParam();
  Open(test::SceneText({{c.centre, kLevel}}), test::kTestPaceText, c.model);
  ASSERT_EQ(qmConfigureAcquisition(handle_, qmMinMax, qmLogScale), qmNoError);
  ASSERT_EQ(qmConfigureCenterSpan(handle_, c.centre, c.span), qmNoError);
  ASSERT_EQ(qmConfigureLevel(handle_, -10, -1), qmNoError);
  ASSERT_EQ(qmConfigureSweepCoupling(handle_, c.rbw, c.rbw, 0.001, c.rbwType, qmNoSpurReject), qmNoError);
  ASSERT_EQ(qmConfigureWindow(handle_, qmNuttall), qmNoError);
  ASSERT_EQ(qmConfigureProcUnits(handle_, qmPowerUnits), qmNoError);
  ASSERT_EQ(qmConfigureTimeGate(handle_, 0, 0.001, 0.002), qmNoError);

  EXPECT_EQ(qmInitiate(handle_, c.mode, 0), c.expected);
  int length = -1;
  double binSize = 0, start = 0;
  std::vector<double> min(1024), max(1024);
  if (c.expected != qmNoError) {
    // Refused: nothing runs, so there is nothing to fetch.
    EXPECT_EQ(qmQueryTraceInfo(handle_, &length, &binSize, &start), qmDeviceNotConfiguredErr);
    EXPECT_EQ(qmFetchTrace(handle_, int(min.size()), min.data(), max.data()), qmDeviceNotConfiguredErr);
    return;
  }
  ASSERT_EQ(qmQueryTraceInfo(handle_, &length, &binSize, &start), qmNoError);
  EXPECT_GE(length, 1);
  EXPECT_LE(length * binSize, c.span + binSize / 2);  // a sweep rounds the span to whole bins
  ASSERT_LE(length, int(min.size()));
  EXPECT_GE(qmFetchTrace(handle_, int(min.size()), min.data(), max.data()), 0);
  ASSERT_GE(length, 1);

  const double tolerance = 1e-6 * binSize;
  // A longer sweep starts at the bin of its step grid nearest the span's start.
  if (c.mode == qmSweeping && length > 1) {
    EXPECT_NEAR(start, c.centre - c.span / 2, binSize / 2 + tolerance);
  }
  for (int i = 0; i < length; ++i) {
    const double f = start + i * binSize;
    EXPECT_GE(f, c.centre - c.span / 2 - binSize / 2 - tolerance) << "point " << i << " of " << length;
    EXPECT_LE(f, c.centre + c.span / 2 + binSize / 2 + tolerance) << "point " << i << " of " << length;
  }
  // The centre's point: the middle one of the single-step modes; in a sweep the one nearest the
  // centre, which must exist (a one-point sweep is the centre's bin).
  const int middle =
      c.mode == qmSweeping ? int(std::floor((c.centre - start) / binSize + 0.5 + 1e-6)) : length / 2;
  ASSERT_GE(middle, 0) << "no point of " << length << " from " << start << " Hz is the centre's";
  ASSERT_LT(middle, length) << "no point of " << length << " from " << start << " Hz is the centre's";
  const double off = (c.centre - (start + middle * binSize)) / binSize;  // the tone from that point, bins
  EXPECT_LE(std::abs(off), 0.5 + 1e-6) << "point " << middle << " of " << length << " is not the centre's";
  const int peak = int(std::max_element(max.begin(), max.begin() + length) - max.begin());
  const std::string report = test::TraceNearPeak(max.data(), length, peak, start, binSize);
  // A non-native RBW's filter is flat over about three points: the peak may be in either neighbour.
  if (c.rbwType == qmNativeRbw) {
    EXPECT_EQ(peak, middle) << report;
  }
  const int fftSize = int(std::lround(80e6 / binSize));
  const double effective = c.rbwType == qmNonNativeRbw ? FftSizeForBandwidth(c.rbw).effectiveBandwidth : 0.0;
  const int window = c.mode == qmRealTime ? qmNativeRbw : c.rbwType;  // real time: always Nuttall
  EXPECT_NEAR(max[std::size_t(middle)],
              kLevel + test::WindowResponseDb(window, qmNuttall, fftSize, effective, off), 0.5)
      << report;
}

constexpr auto kQm40 = sim::SimModel::QM40;
constexpr auto kQm90 = sim::SimModel::QM90;

// Native 631,250 Hz has 312.5 kHz bins (FFT 256); 315,625 Hz has 156.25 kHz bins; 10.1 MHz has 5 MHz
// bins (FFT 16); 10 kHz (9,863 Hz) has 4,882.8125 Hz bins (FFT 16,384). A non-native 10 MHz RBW
// takes a 32-point FFT: 2.5 MHz bins. The points a span keeps: trunc(span / bin), from one (400 kHz
// at 631,250 Hz) to 409 (2 MHz at 10 kHz). Off the grid: 1,000.25 MHz tunes to 1,000.4 MHz, the
// residue -150 kHz (the centre's bin 0.48 of 312.5 kHz bins, or 0.28 of 4,882.8125 Hz bins, from the
// centre); 1,000.15625 MHz lies one 156.25 kHz bin above 1,000 MHz; the QM90's 7,000.3 MHz tunes
// with a whole stream word, 9,870.1 MHz with a halved one.
INSTANTIATE_TEST_SUITE_P(
    EndToEnd, SingleStepTraceLength,
    ::testing::Values(Case{kQm40, qmRealTime, 200e3, 631250, qmNativeRbw, qmInvalidParameterErr},
                      Case{kQm40, qmRealTime, 312499, 631250, qmNativeRbw, qmInvalidParameterErr},
                      Case{kQm40, qmRealTime, 312.5e3, 631250, qmNativeRbw, qmNoError},
                      Case{kQm40, qmRealTime, 400e3, 631250, qmNativeRbw, qmNoError},
                      Case{kQm40, qmRealTime, 400e3, 631250, qmNativeRbw, qmNoError, 1000.25e6},
                      Case{kQm40, qmRealTime, 700e3, 631250, qmNativeRbw, qmNoError},
                      Case{kQm40, qmRealTime, 1e6, 631250, qmNativeRbw, qmNoError},
                      Case{kQm40, qmRealTime, 1e6, 631250, qmNativeRbw, qmNoError, 1000.25e6},
                      Case{kQm40, qmRealTime, 200e3, 315625, qmNativeRbw, qmNoError},
                      Case{kQm40, qmRealTime, 300e3, 315625, qmNativeRbw, qmNoError},
                      Case{kQm40, qmRealTime, 300e3, 315625, qmNativeRbw, qmNoError, 1000.15625e6},
                      Case{kQm40, qmRealTime, 2e6, 10e3, qmNativeRbw, qmNoError},
                      Case{kQm40, qmRealTime, 2e6, 10e3, qmNativeRbw, qmNoError, 1000.25e6},
                      Case{kQm40, qmRealTime, 1e6, 10e3, qmNativeRbw, qmNoError, 1000.25e6},
                      Case{kQm90, qmRealTime, 200e3, 631250, qmNativeRbw, qmBandwidthErr},
                      Case{kQm90, qmRealTime, 312.5e3, 631250, qmNativeRbw, qmNoError},
                      Case{kQm90, qmRealTime, 400e3, 631250, qmNativeRbw, qmNoError},
                      Case{kQm90, qmRealTime, 400e3, 631250, qmNativeRbw, qmNoError, 7000.3e6},
                      Case{kQm90, qmRealTime, 700e3, 631250, qmNativeRbw, qmNoError, 9870.1e6},
                      Case{kQm90, qmRealTime, 1e6, 631250, qmNativeRbw, qmNoError, 9870.1e6},
                      Case{kQm90, qmRealTime, 300e3, 315625, qmNativeRbw, qmNoError},
                      Case{kQm90, qmRealTime, 2e6, 10e3, qmNativeRbw, qmNoError, 7000.3e6},
                      Case{kQm40, qmTimeGate, 200e3, 631250, qmNativeRbw, qmInvalidParameterErr},
                      Case{kQm40, qmTimeGate, 400e3, 631250, qmNativeRbw, qmNoError},
                      Case{kQm40, qmTimeGate, 400e3, 631250, qmNativeRbw, qmNoError, 1000.25e6},
                      Case{kQm40, qmTimeGate, 700e3, 631250, qmNativeRbw, qmNoError},
                      Case{kQm40, qmTimeGate, 1e6, 631250, qmNativeRbw, qmNoError, 1000.25e6},
                      Case{kQm40, qmTimeGate, 200e3, 315625, qmNativeRbw, qmNoError},
                      Case{kQm40, qmTimeGate, 300e3, 315625, qmNativeRbw, qmNoError, 1000.15625e6},
                      Case{kQm40, qmTimeGate, 2e6, 10e3, qmNativeRbw, qmNoError},
                      Case{kQm40, qmTimeGate, 2e6, 10e3, qmNativeRbw, qmNoError, 1000.25e6},
                      Case{kQm40, qmTimeGate, 2e6, 10e6, qmNonNativeRbw, qmInvalidParameterErr},
                      Case{kQm40, qmTimeGate, 2.5e6, 10e6, qmNonNativeRbw, qmNoError},
                      Case{kQm40, qmTimeGate, 7.5e6, 10e6, qmNonNativeRbw, qmNoError},
                      Case{kQm40, qmSweeping, 2.4e6, 10.1e6, qmNativeRbw, qmBandwidthErr},
                      Case{kQm40, qmSweeping, 2.5e6, 10.1e6, qmNativeRbw, qmNoError},
                      Case{kQm90, qmSweeping, 1e6, 10.1e6, qmNativeRbw, qmBandwidthErr},
                      Case{kQm90, qmSweeping, 2.5e6, 10.1e6, qmNativeRbw, qmNoError},
                      // One point, the centre's, up to a span just under one and a half bins:
                      // 7.4 MHz of 5 MHz bins, 100 kHz and 117 kHz of a non-native 300 kHz RBW's
                      // 78.125 kHz bins (FFT 1,024), on and off the bin grid. Longer sweeps start at
                      // the bin nearest the span's start.
                      Case{kQm40, qmSweeping, 7.4e6, 10.1e6, qmNativeRbw, qmNoError},
                      Case{kQm40, qmSweeping, 7.4e6, 10.1e6, qmNativeRbw, qmNoError, 1001e6},
                      Case{kQm40, qmSweeping, 7.6e6, 10.1e6, qmNativeRbw, qmNoError},
                      Case{kQm40, qmSweeping, 100e3, 300e3, qmNonNativeRbw, qmNoError},
                      Case{kQm40, qmSweeping, 117e3, 300e3, qmNonNativeRbw, qmNoError},
                      Case{kQm40, qmSweeping, 100e3, 300e3, qmNonNativeRbw, qmNoError, 1000.03e6},
                      Case{kQm40, qmSweeping, 1e6, 300e3, qmNonNativeRbw, qmNoError},
                      Case{kQm90, qmSweeping, 7.4e6, 10.1e6, qmNativeRbw, qmNoError},
                      Case{kQm90, qmSweeping, 7.4e6, 10.1e6, qmNativeRbw, qmNoError, 7001e6},
                      Case{kQm90, qmSweeping, 7.6e6, 10.1e6, qmNativeRbw, qmNoError},
                      Case{kQm90, qmSweeping, 100e3, 300e3, qmNonNativeRbw, qmNoError},
                      Case{kQm90, qmSweeping, 117e3, 300e3, qmNonNativeRbw, qmNoError},
                      Case{kQm90, qmSweeping, 1e6, 300e3, qmNonNativeRbw, qmNoError}));

}  // namespace
}  // namespace qm

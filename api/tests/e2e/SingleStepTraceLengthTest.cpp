// An RBW so wide for the span that a trace would keep no point is refused at the initiate instead of
// starting a measurement whose traces are empty: real time and time gate keep the FFT bins inside the
// span (none when a bin is wider than the span; refused with the model's RBW status, as an RBW
// outside the mode's range), a sweep rounds the span to whole bins (none under half a bin;
// qmBandwidthErr). The nearest span or RBW that leaves a point still measures.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "qm_api.h"
#include "sim/SimTransport.h"
#include "support/SimToneHarness.h"

namespace qm {
namespace {

struct Case {
  sim::SimModel model;
  int mode;  // qmSweeping, qmRealTime or qmTimeGate
  double span, rbw;
  int rbwType;
  qmStatus expected;
};

class SingleStepTraceLength : public test::SceneSimulatorTest, public ::testing::WithParamInterface<Case> {};

TEST_P(SingleStepTraceLength, NoPointsIsRefusedAndOnePointMeasures) {
  const Case& c = GetParam();
  Open(test::SceneText({{1e9, -30}}), test::kTestPaceText, c.model);
  ASSERT_EQ(qmConfigureAcquisition(handle_, qmMinMax, qmLogScale), qmNoError);
  ASSERT_EQ(qmConfigureCenterSpan(handle_, 1e9, c.span), qmNoError);
  ASSERT_EQ(qmConfigureLevel(handle_, -10, -1), qmNoError);
  ASSERT_EQ(qmConfigureSweepCoupling(handle_, c.rbw, c.rbw, 0.001, c.rbwType, qmNoSpurReject), qmNoError);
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
}

constexpr auto kQm40 = sim::SimModel::QM40;
constexpr auto kQm90 = sim::SimModel::QM90;

// Native 631,250 Hz has 312.5 kHz bins (FFT 256); 315,625 Hz has 156.25 kHz bins; 10.1 MHz has 5 MHz
// bins (FFT 16). A non-native 10 MHz RBW takes a 32-point FFT: 2.5 MHz bins.
INSTANTIATE_TEST_SUITE_P(
    EndToEnd, SingleStepTraceLength,
    ::testing::Values(Case{kQm40, qmRealTime, 200e3, 631250, qmNativeRbw, qmInvalidParameterErr},
                      Case{kQm40, qmRealTime, 312499, 631250, qmNativeRbw, qmInvalidParameterErr},
                      Case{kQm40, qmRealTime, 312.5e3, 631250, qmNativeRbw, qmNoError},
                      Case{kQm40, qmRealTime, 200e3, 315625, qmNativeRbw, qmNoError},
                      Case{kQm90, qmRealTime, 200e3, 631250, qmNativeRbw, qmBandwidthErr},
                      Case{kQm90, qmRealTime, 312.5e3, 631250, qmNativeRbw, qmNoError},
                      Case{kQm40, qmTimeGate, 200e3, 631250, qmNativeRbw, qmInvalidParameterErr},
                      Case{kQm40, qmTimeGate, 200e3, 315625, qmNativeRbw, qmNoError},
                      Case{kQm40, qmTimeGate, 2e6, 10e6, qmNonNativeRbw, qmInvalidParameterErr},
                      Case{kQm40, qmTimeGate, 2.5e6, 10e6, qmNonNativeRbw, qmNoError},
                      Case{kQm40, qmSweeping, 2.4e6, 10.1e6, qmNativeRbw, qmBandwidthErr},
                      Case{kQm40, qmSweeping, 2.5e6, 10.1e6, qmNativeRbw, qmNoError},
                      Case{kQm90, qmSweeping, 1e6, 10.1e6, qmNativeRbw, qmBandwidthErr},
                      Case{kQm90, qmSweeping, 2.5e6, 10.1e6, qmNativeRbw, qmNoError}));

}  // namespace
}  // namespace qm

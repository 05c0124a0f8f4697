// Zero span and time gate through the exported interface against the simulated first-model analyzer
// with a scene the test writes: levels, the RBW, the frequency axis, triggers and the gate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "qm_api.h"
#include "support/SimToneHarness.h"
#include "support/TraceReport.h"

namespace qm {
namespace {

constexpr double kCentre = 1000.1e6;

class ZeroSpanEndToEnd : public test::SceneSimulatorTest {
 protected:
  struct Trace {
    int length = 0;
    double binSize = 0, start = 0;
    std::vector<double> min, max;
  };
  // Configures a zero-span measurement at kCentre and fetches `fetches` traces (the last is kept).
  Trace Measure(double rbw, double sweepTime, int scale, int flag, int fetches = 2) {
    Trace t;
    EXPECT_EQ(qmConfigureAcquisition(handle_, qmMinMax, scale), qmNoError);
    EXPECT_EQ(qmConfigureCenterSpan(handle_, kCentre, 1e6), qmNoError);
    EXPECT_EQ(qmConfigureLevel(handle_, -10, -1), qmNoError);
    EXPECT_GE(qmConfigureSweepCoupling(handle_, rbw, rbw, sweepTime, qmNonNativeRbw, qmNoSpurReject), 0);
    EXPECT_EQ(qmInitiate(handle_, qmZeroSpan, flag), qmNoError);
    EXPECT_EQ(qmQueryTraceInfo(handle_, &t.length, &t.binSize, &t.start), qmNoError);
    t.min.assign(std::size_t(std::max(t.length, 1)), 0.0);
    t.max = t.min;
    for (int i = 0; i < fetches; ++i)
      EXPECT_GE(qmFetchTrace(handle_, t.length, t.min.data(), t.max.data()), 0);
    return t;
  }
};

double Mean(const std::vector<double>& v, std::size_t from, std::size_t to) {
  double s = 0;
  for (std::size_t i = from; i < to; ++i) s += v[i];
  return s / double(to - from);
}

int Crossing(const std::vector<double>& trace, double level, bool rising) {
  for (std::size_t i = 1; i < trace.size(); ++i) {
    if (rising ? (trace[i - 1] < level && trace[i] >= level) : (trace[i - 1] >= level && trace[i] < level))
      return int(i);
  }
  return -1;
}

// A CW tone at the centre reads its level on both paths; half an RBW off it reads about 6 dB less on
// the decimating path, about 3 dB less on the full-rate one.
TEST_F(ZeroSpanEndToEnd, ToneLevelAndRbwShapeOnBothPaths) {
  struct Case {
    double rbw, offset, expected;
  };
  const Case cases[] = {{10e3, 0, -30}, {10e3, 5e3, -36}, {300e3, 0, -30}, {300e3, 150e3, -33.4}};
  for (const Case& c : cases) {
    char scene[64];
    std::snprintf(scene, sizeof scene, "cw %.1fHz -30dBm\n", kCentre + c.offset);
    Open(scene);
    const Trace t = Measure(c.rbw, 0.001, qmLogScale, qmZeroSpanAmplitude);
    ASSERT_GT(t.length, 100);
    EXPECT_NEAR(Mean(t.max, 0, std::size_t(t.length)), c.expected, 0.8) << c.rbw << " " << c.offset;
    // Every point, the first included: the filters have settled before the trace starts.
    const auto [lo, hi] = std::minmax_element(t.max.begin(), t.max.end());
    EXPECT_GT(*lo, c.expected - 1.5) << c.rbw << " " << c.offset;
    EXPECT_LT(*hi, c.expected + 1.5) << c.rbw << " " << c.offset;
    EXPECT_EQ(t.min, t.max);
    qmCloseDevice(handle_);
    handle_ = -1;
  }
}

// A tone above the centre reads a positive frequency; an FM carrier a sine of its deviation.
TEST_F(ZeroSpanEndToEnd, FrequencyAxis) {
  Open("cw 1000.103MHz -30dBm\n");
  Trace t = Measure(10e3, 0.001, qmLogScale, qmZeroSpanFrequency);
  EXPECT_NEAR(Mean(t.max, 0, std::size_t(t.length)), 3000.0, 30.0);
  qmCloseDevice(handle_);
  handle_ = -1;

  Open("fm 1000.1MHz -30dBm 1kHz 5kHz\n");
  t = Measure(50e3, 0.002, qmLogScale, qmZeroSpanFrequency);
  const auto [lo, hi] = std::minmax_element(t.max.begin(), t.max.end());
  EXPECT_NEAR(*hi, 5000.0, 300.0);
  EXPECT_NEAR(*lo, -5000.0, 300.0);
}

// An AM carrier's envelope on the linear scale: peaks (1 + m), troughs (1 - m) of the carrier.
TEST_F(ZeroSpanEndToEnd, AmEnvelope) {
  Open("am 1000.1MHz -30dBm 1kHz 50%\n");
  const Trace t = Measure(10e3, 0.002, qmLinScale, qmZeroSpanAmplitude);
  const auto [lo, hi] = std::minmax_element(t.max.begin(), t.max.end());
  EXPECT_NEAR(*hi / *lo, 3.0, 0.2);
}

// A pulsed carrier (on for 0.3 ms of each 1 ms) triggers on its video edges, and the external
// trigger pulses that coincide with its rising edges start the trace at them, on both paths.
TEST_F(ZeroSpanEndToEnd, VideoAndExternalTriggers) {
  Open("pulse 1000.1MHz -30dBm 1ms 0.3ms\ntrigger 1ms\n");
  ASSERT_EQ(qmConfigureIO(handle_, 0x40, 0), qmNoError);
  struct Case {
    int type, edge;
    double rbw;
    double oppositeEdge;  // s after the trace start
  };
  const Case cases[] = {{qmVideoTrigger, qmRisingEdge, 100e3, 0.3e-3},
                        {qmVideoTrigger, qmFallingEdge, 100e3, 0.7e-3},
                        {qmExternalTrigger, qmRisingEdge, 100e3, 0.3e-3},
                        {qmExternalTrigger, qmRisingEdge, 1e6, 0.3e-3}};
  for (const Case& c : cases) {
    ASSERT_EQ(qmConfigureTrigger(handle_, c.type, c.edge, -40.0, 0.003), qmNoError);
    const Trace t = Measure(c.rbw, 0.001, qmLogScale, qmZeroSpanAmplitude);
    ASSERT_GT(t.length, 100);
    const bool rising = c.edge == qmRisingEdge;
    EXPECT_EQ(t.max[2] > -40.0, rising) << c.type << " " << c.edge << " " << t.max[2];
    const int opposite = Crossing(t.max, -40.0, !rising);
    // Within 1 / RBW (the edges' width) plus a point.
    EXPECT_NEAR(opposite * t.binSize, c.oppositeEdge, 1.0 / c.rbw + t.binSize) << c.type << " " << c.rbw;
    if (rising) {
      EXPECT_NEAR(Mean(t.max, 10, std::size_t(0.25e-3 / t.binSize)), -30.0, 1.0);
    }
  }
}

// A trigger that never comes (the carrier stays above the level) starts the trace at the deadline;
// with a time-out shorter than the sweep time the whole trace is still from this capture.
TEST_F(ZeroSpanEndToEnd, MissingTriggerFillsTheWholeTrace) {
  Open("cw 1000.1MHz -30dBm\n");
  ASSERT_EQ(qmConfigureTrigger(handle_, qmVideoTrigger, qmRisingEdge, -40.0, 0.001), qmNoError);
  const Trace t = Measure(10e3, 0.03, qmLogScale, qmZeroSpanAmplitude, 1);
  ASSERT_GT(t.length, 100);
  const auto [lo, hi] = std::minmax_element(t.max.begin(), t.max.end());
  EXPECT_GT(*lo, -31.5);
  EXPECT_LT(*hi, -28.5);
}

// Bandwidths whose filters or captures cannot be sized are refused, and nothing runs.
TEST_F(ZeroSpanEndToEnd, UnusableBandwidthsAreRefused) {
  Open("cw 1000.1MHz -30dBm\n");
  ASSERT_EQ(qmConfigureCenterSpan(handle_, kCentre, 1e6), qmNoError);
  for (const double rbw : {0.5, 5.0}) {
    ASSERT_GE(qmConfigureSweepCoupling(handle_, rbw, rbw, 0.001, qmNonNativeRbw, qmNoSpurReject), 0);
    EXPECT_EQ(qmInitiate(handle_, qmZeroSpan, qmZeroSpanAmplitude), qmBandwidthErr) << rbw;
    std::vector<double> min(10), max(10);
    EXPECT_EQ(qmFetchTrace(handle_, 10, min.data(), max.data()), qmDeviceNotConfiguredErr);
  }
}

// A burst on for 0.5 ms of every 1 ms, with a trigger pulse at its start: the gate inside it shows
// the tone, the gate after it does not.
TEST_F(ZeroSpanEndToEnd, TimeGateSeesTheBurstOnlyInsideIt) {
  Open("pulse 1000.1MHz -30dBm 1ms 0.5ms\ntrigger 1ms\n");
  ASSERT_EQ(qmConfigureIO(handle_, 0x40, 0), qmNoError);
  ASSERT_EQ(qmConfigureAcquisition(handle_, qmMinMax, qmLogScale), qmNoError);
  ASSERT_EQ(qmConfigureCenterSpan(handle_, kCentre, 1e6), qmNoError);
  ASSERT_EQ(qmConfigureLevel(handle_, -10, -1), qmNoError);
  ASSERT_GE(qmConfigureSweepCoupling(handle_, 10e3, 10e3, 0.001, qmNativeRbw, qmNoSpurReject), 0);
  ASSERT_EQ(qmConfigureWindow(handle_, qmFlatTop), qmNoError);
  ASSERT_EQ(qmConfigureProcUnits(handle_, qmPowerUnits), qmNoError);
  struct Case {
    double delay;
    bool inside;
  };
  for (const Case c : {Case{0.05e-3, true}, Case{0.55e-3, false}}) {
    ASSERT_EQ(qmConfigureTimeGate(handle_, c.delay, 0.3e-3, 0.005), qmNoError);
    ASSERT_EQ(qmInitiate(handle_, qmTimeGate, 0), qmNoError);
    int length = 0;
    double binSize = 0, start = 0;
    ASSERT_EQ(qmQueryTraceInfo(handle_, &length, &binSize, &start), qmNoError);
    std::vector<double> min(static_cast<std::size_t>(length)), max(static_cast<std::size_t>(length));
    for (int i = 0; i < 2; ++i) ASSERT_GE(qmFetchTrace(handle_, length, min.data(), max.data()), 0);
    const auto peak = std::max_element(max.begin(), max.end());
    if (c.inside) {
      EXPECT_NEAR(*peak, -30.0, 1.0) << test::TraceNearPeak(max, peak - max.begin(), start, binSize);
      EXPECT_NEAR(start + double(peak - max.begin()) * binSize, kCentre, 2 * binSize)
          << test::TraceNearPeak(max, peak - max.begin(), start, binSize);
    } else {
      EXPECT_LT(*peak, -70.0);
    }
  }
}

}  // namespace
}  // namespace qm

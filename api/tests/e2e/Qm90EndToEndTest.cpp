// The second model through the exported interface against the simulated QM90: it opens without a
// word to the analyzer, and every mode it has reads the scene's tones at their frequency and level
// to 12.4 GHz, on both sides of each band edge, at its spur positions and where its halved stream
// word cannot tune exactly (9.87 GHz).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "device/Device.h"
#include "engines/ZeroSpanEngine.h"
#include "interface/DeviceTable.h"
#include "qm_api.h"
#include "sim/SimScene.h"
#include "sim/SimTransport.h"
#include "support/SimToneHarness.h"
#include "support/TraceReport.h"

namespace qm {
namespace {

using test::Tone;

// Every tone in every scene of this file is placed at this level, and each check compares against
// it.
constexpr double kLevel = -30.0;

// Puts a pair of tones 2.5 MHz below and above each of eight frequencies (for 1.99 GHz, tones at
// 1.9875 and 1.9925 GHz), then seven single tones. That makes 23 tones, reaching up to 12.39 GHz.
std::vector<Tone> EdgeScene() {
  std::vector<Tone> tones;
  for (const double edge : {1.99e9, 3.15e9, 4.15e9, 6.01e9, 8.17e9, 9.37e9, 9.81e9, 10.83e9}) {
    tones.push_back({edge - 2.5e6, kLevel});
    tones.push_back({edge + 2.5e6, kLevel});
  }
  for (const double f : {2.24e9, 3.08e9, 4.28e9, 4.56e9, 9.87e9, 9.875e9, 12.39e9})
    tones.push_back({f, kLevel});
  return tones;
}

// The results of qmQueryTraceInfo plus min and max buffers sized to the reported length.
struct Trace {
  int length = 0;
  double binSize = 0.0, start = 0.0;
  std::vector<double> min, max;
};

class Qm90EndToEnd : public test::SceneSimulatorTest {
 protected:
  // Opens the simulated QM90 on a scene built from the given tones, at the test pace.
  void Open90(const std::vector<Tone>& tones) {
    Open(test::SceneText(tones), test::kTestPaceText, sim::SimModel::QM90);
  }

  // Reference level is fixed at -10 and RBW equals VBW with a 0.001 sweep time. The coupling call
  // only has to return a status not below zero, so a non-error status other than qmNoError still
  // passes.
  void Configure(double centre, double span, double rbw, int scale, bool reject, int window = qmFlatTop) {
    ASSERT_EQ(qmConfigureAcquisition(handle_, qmMinMax, scale), qmNoError);
    ASSERT_EQ(qmConfigureCenterSpan(handle_, centre, span), qmNoError);
    ASSERT_EQ(qmConfigureLevel(handle_, -10, -1), qmNoError);
    ASSERT_GE(qmConfigureSweepCoupling(handle_, rbw, rbw, 0.001, qmNativeRbw,
                                       reject ? qmSpurReject : qmNoSpurReject),
              0);
    ASSERT_EQ(qmConfigureWindow(handle_, window), qmNoError);
    ASSERT_EQ(qmConfigureProcUnits(handle_, qmPowerUnits), qmNoError);
  }
  Trace Fetch(int fetches) {
    Trace t;
    EXPECT_EQ(qmQueryTraceInfo(handle_, &t.length, &t.binSize, &t.start), qmNoError);
    // At least one element, so data() is usable and ExpectTone's indexing has a buffer even when
    // the reported length is 0.
    t.min.assign(std::size_t(std::max(t.length, 1)), 0.0);
    t.max = t.min;
    // Every fetch writes into the same buffers, so only the last trace fetched is checked.
    for (int i = 0; i < fetches; ++i)
      EXPECT_GE(qmFetchTrace(handle_, t.length, t.min.data(), t.max.data()), 0);
    return t;
  }
  // The tone peaks within one point of its frequency at its level (0.5 dB), read in dB.
  static void ExpectTone(const Trace& t, double frequency, bool linear, const std::string& what,
                         double tolerance = 0.5) {
    // Fractional bin index of the frequency: with start 990 MHz and binSize 10 kHz, 1 GHz gives
    // position 1000.
    const double position = (frequency - t.start) / t.binSize;
    // The search covers the two bins either side of the nearest one, and these two bounds keep
    // that window inside the trace.
    ASSERT_GT(position, 2) << what;
    ASSERT_LT(position, t.length - 3) << what;
    const int k = int(std::lround(position));
    // Takes the largest max in bins k-2 to k+2, so a peak one or two bins off the predicted point
    // is still found. The check that follows then allows it only one bin of distance.
    int peak = k - 2;
    for (int j = k - 2; j <= k + 2; ++j)
      if (t.max[std::size_t(j)] > t.max[std::size_t(peak)]) peak = j;
    EXPECT_LE(std::abs(peak - position), 1.0) << what << test::TraceNearPeak(t.max, peak, t.start, t.binSize);
    const double v = t.max[std::size_t(peak)];
    // Linear readings are turned into dB relative to 223.6, so 7.071 gives -30 dB. The clamp to
    // 1e-30 keeps log10 away from zero or negative values.
    const double db = linear ? 20.0 * std::log10(std::max(v, 1e-30) / 223.6) : v;
    EXPECT_NEAR(db, kLevel, tolerance) << what << test::TraceNearPeak(t.max, peak, t.start, t.binSize);
  }
};

TEST_F(Qm90EndToEnd, OpensWithoutAWordAndAnswersTheOperationsItHasNot) {
  Open90({{1e9, kLevel}});
  int type = 0, serial = -1;
  ASSERT_EQ(qmGetDeviceType(handle_, &type), qmNoError);
  EXPECT_EQ(type, qmDeviceQM90);
  ASSERT_EQ(qmGetSerialNumber(handle_, &serial), qmNoError);
  // Unlike the QM40 case, this model reports serial number 0.
  EXPECT_EQ(serial, 0);
  auto sim = sim::SimRegistry::Instance().Device(0);
  ASSERT_NE(sim, nullptr);
  // Opening sent no command to the simulated analyzer.
  EXPECT_EQ(sim->CommandsReceived(), 0u);
  EXPECT_EQ(qmPreset(handle_), qmNoError);
  EXPECT_EQ(qmSelfCal(handle_), qmNoError);
  EXPECT_EQ(qmConfigureIO(handle_, qmPortOneIntRef, qmPortTwoTrigInRising), qmNoError);
  // Preset, self-calibration and IO configuration all report success, yet the command count is
  // still zero.
  EXPECT_EQ(sim->CommandsReceived(), 0u);
  // The IO byte kept for the handle is still 0 after qmConfigureIO.
  EXPECT_EQ(Devices().Get(handle_)->ioByte.load(), 0);

  // The modes it has not are refused at once, and leave nothing to fetch.
  std::vector<double> min(16), max(16);
  // Each refused initiate is followed by a fetch, which shows the refusal left no acquisition
  // behind.
  for (const int mode : {qmTimeGate, qmRawSweep, qmRawSweepLoop, qmAudioDemod}) {
    EXPECT_EQ(qmInitiate(handle_, mode, 0), qmInvalidModeErr) << mode;
    EXPECT_EQ(qmFetchTrace(handle_, 16, min.data(), max.data()), qmDeviceNotConfiguredErr) << mode;
  }
}

// Each of the 23 tones is measured in both scales, with and without spur rejection: 92 sweeps,
// each 20 MHz wide and centred on its tone.
TEST_F(Qm90EndToEnd, SweptTonesAtEdgesSpursAndTopInEveryScale) {
  const std::vector<Tone> scene = EdgeScene();
  Open90(scene);
  for (const Tone& tone : scene) {
    for (const int scale : {qmLogScale, qmLinScale}) {
      for (const bool reject : {false, true}) {
        const std::string what = std::to_string(tone.frequency / 1e6) + " MHz" +
                                 (scale == qmLinScale ? " linear" : " log") + (reject ? " rejected" : "");
        // The centre is capped at 12.39 GHz, so a 20 MHz span around it stays below 12.4 GHz.
        ASSERT_NO_FATAL_FAILURE(Configure(std::min(tone.frequency, 12.39e9), 20e6, 30e3, scale, reject));
        ASSERT_EQ(qmInitiate(handle_, qmSweeping, 0), qmNoError) << what;
        ExpectTone(Fetch(2), tone.frequency, scale == qmLinScale, what);
      }
    }
  }
}

TEST_F(Qm90EndToEnd, FullSweepToTwelvePointFourGigahertz) {
  const std::vector<Tone> scene = EdgeScene();
  Open90(scene);
  for (const bool reject : {false, true}) {
    // Centre and span chosen so the sweep covers 9 kHz to 12.4 GHz.
    ASSERT_NO_FATAL_FAILURE(Configure((9e3 + 12.4e9) / 2, 12.4e9 - 9e3, 300e3, qmLogScale, reject));
    ASSERT_EQ(qmInitiate(handle_, qmSweeping, 0), qmNoError);
    const Trace t = Fetch(1);
    // One fetch of the whole band must hold more than 1000 points. Every tone is then found in
    // that single trace at the default 0.5 dB tolerance.
    ASSERT_GT(t.length, 1000);
    for (const Tone& tone : scene)
      ExpectTone(t, tone.frequency, false,
                 std::to_string(tone.frequency / 1e6) + (reject ? " MHz rejected" : " MHz"));
  }
}

// 9.87 GHz is an odd 400 kHz word in a band that halves the stream word; 10 GHz is an even one.
TEST_F(Qm90EndToEnd, RealTimeAndRawStreamingReadTheCentre) {
  // Each centre gets a fresh open with a one-tone scene at exactly that frequency.
  for (const double centre : {9.87e9, 10e9, 9.875e9}) {
    ASSERT_NO_FATAL_FAILURE(Open90({{centre, kLevel}}));
    ASSERT_NO_FATAL_FAILURE(Configure(centre, 2e6, 10e3, qmLogScale, false, qmNuttall));
    ASSERT_EQ(qmInitiate(handle_, qmRealTime, 0), qmNoError);
    const Trace t = Fetch(3);
    // max_element returns the first index holding the largest value.
    const int peak = int(std::max_element(t.max.begin(), t.max.end()) - t.max.begin());
    EXPECT_NEAR(t.start + peak * t.binSize, centre, t.binSize) << centre;
    EXPECT_NEAR(t.max[std::size_t(peak)], kLevel, 1.0) << centre;

    ASSERT_EQ(qmAbort(handle_), qmNoError);
    ASSERT_EQ(qmConfigureCenterSpan(handle_, centre, 20e6), qmNoError);
    // The span is widened to 20 MHz before the raw 20 MHz stream starts. The tuned centre is then
    // read back, since it may differ from the one requested.
    ASSERT_EQ(qmInitiate(handle_, qmRawStreaming, qmRaw20MHz), qmNoError);
    double streamingCenter = 0.0;
    ASSERT_EQ(qmQueryStreamingCenter(handle_, &streamingCenter), qmNoError);
    std::vector<float> x(299'008);
    for (int i = 0; i < 2; ++i) {
      // A framing error is accepted; x holds whichever block was fetched last.
      const qmStatus s = qmFetchRaw(handle_, x.data(), nullptr);
      ASSERT_TRUE(s == qmNoError || s == qmPacketFramingErr) << s;
    }
    // A sinusoid obeys x[n+1] + x[n-1] = 2cos(w)x[n], so xy/xx estimates 2cos(w) by least squares.
    double xy = 0.0, xx = 0.0;
    for (std::size_t n = 1; n + 1 < x.size(); ++n) {
      xy += double(x[n]) * (double(x[n + 1]) + double(x[n - 1]));
      xx += double(x[n]) * double(x[n]);
    }
    // acos gives w in radians per sample, and scaling by 80e6 / 2π turns it into Hz. A tone
    // exactly at the tuned centre gives w = π/2 and so 20 MHz.
    const double digital = std::acos(xy / xx / 2.0) / (2.0 * M_PI) * 80e6;
    // The tone sits at 20 MHz plus its offset from the centre actually tuned. Where tuning cannot
    // hit the request exactly, that offset is nonzero and shifts the expected frequency.
    EXPECT_NEAR(digital, 20e6 + (centre - streamingCenter), 100.0) << centre;
    qmAbort(handle_);
    qmCloseDevice(handle_);
    // handle_ is set to -1 after the close so it no longer names the closed device before the next
    // iteration opens again.
    handle_ = -1;
    test::ClearSimulatorSelection();
  }
}

TEST_F(Qm90EndToEnd, ZeroSpanAtCentresOffTheWordGrid) {
  // Centres that are not whole multiples of the tuning step, from 1 GHz up to 12.39 GHz.
  for (const double centre : {1000.1e6, 5000.3e6, 9870.0e6, 9870.5e6, 10000.2e6, 12390.7e6}) {
    ASSERT_NO_FATAL_FAILURE(Open90({{centre, kLevel}}));
    ASSERT_NO_FATAL_FAILURE(Configure(centre, 1e6, 10e3, qmLogScale, false));
    // Replaces the coupling from Configure with the non-native RBW filter at 10 kHz.
    ASSERT_GE(qmConfigureSweepCoupling(handle_, 10e3, 10e3, 0.001, qmNonNativeRbw, qmNoSpurReject), 0);
    ASSERT_EQ(qmInitiate(handle_, qmZeroSpan, qmZeroSpanAmplitude), qmNoError) << centre;
    const Trace t = Fetch(2);
    ASSERT_GT(t.length, 100);
    double sum = 0.0;
    for (double v : t.max) sum += v;
    // The tone sits exactly at the centre, so the mean of the amplitude trace must read its level
    // within 0.5 dB.
    EXPECT_NEAR(sum / double(t.length), kLevel, 0.5) << centre;
    qmAbort(handle_);
    qmCloseDevice(handle_);
    handle_ = -1;
    test::ClearSimulatorSelection();
  }
}

// The video trigger compares against the level the user set: a level the tone crosses captures.
TEST_F(Qm90EndToEnd, ZeroSpanVideoTriggerUsesTheConfiguredLevel) {
  Open90({{1e9, kLevel}});
  ASSERT_NO_FATAL_FAILURE(Configure(1e9, 1e6, 10e3, qmLogScale, false));
  // A rising-edge video trigger at -40, 10 dB below the tone, so the tone crosses it.
  ASSERT_EQ(qmConfigureTrigger(handle_, qmVideoTrigger, qmRisingEdge, -40.0, 0.5), qmNoError);
  ASSERT_EQ(qmInitiate(handle_, qmZeroSpan, qmZeroSpanAmplitude), qmNoError);
  auto device = Devices().Get(handle_);
  ASSERT_NE(device, nullptr);
  // The cast is null unless the running engine is a ZeroSpanEngine, which the next assertion
  // rejects.
  const auto engine = std::dynamic_pointer_cast<ZeroSpanEngine>(device->CurrentEngine());
  ASSERT_NE(engine, nullptr);
  // Zero corrections: the engine compares against the configured level itself.
  EXPECT_NEAR(engine->TriggerLevel(), -40.0, 1e-4);
  Trace t;
  ASSERT_EQ(qmQueryTraceInfo(handle_, &t.length, &t.binSize, &t.start), qmNoError);
  t.min.assign(std::size_t(t.length), 0.0);
  t.max = t.min;
  EXPECT_EQ(qmFetchTrace(handle_, t.length, t.min.data(), t.max.data()), qmNoError);
  // The midpoint of the captured trace reads the tone's level, so the capture holds the tone.
  EXPECT_NEAR(t.max[std::size_t(t.length / 2)], kLevel, 0.5);
}

TEST_F(Qm90EndToEnd, RealTimeLimits) {
  Open90({{5e9, kLevel}});
  ASSERT_NO_FATAL_FAILURE(Configure(5e9, 10e6, 10e3, qmLogScale, false));
  ASSERT_GE(qmConfigureSweepCoupling(handle_, 10e3, 10e3, 0.0005, qmNativeRbw, qmNoSpurReject), 0);
  // A 0.0005 sweep time at 10 kHz RBW in real-time mode makes initiate report an adjusted
  // parameter. A trace of more than 100 points is still delivered.
  EXPECT_EQ(qmInitiate(handle_, qmRealTime, 0), qmAdjustedParameterWarn);
  const Trace t = Fetch(1);
  EXPECT_GT(t.length, 100);
}

// Both models at once: two handles, each with its own scene and its own model's commands.
TEST(Qm40AndQm90, SideBySideEachMeasuresItsOwnScene) {
  ::setenv("QM_SIMULATOR", "qm40,qm90", 1);
  ::setenv("QM_SIM_PACE", test::kTestPaceText, 1);
  ::unsetenv("QM_SIM_SCENE");
  // The registry rereads the environment after the variables change. With QM_SIM_SCENE unset, each
  // device's scene is set directly below.
  sim::SimRegistry::Instance().UseEnvironment();
  struct Side {
    int handle = -1;
    int type = 0;
  };
  Side a, b;
  ASSERT_EQ(qmOpenDevice(&a.handle), qmNoError);
  ASSERT_EQ(qmOpenDevice(&b.handle), qmNoError);
  ASSERT_EQ(qmGetDeviceType(a.handle, &a.type), qmNoError);
  ASSERT_EQ(qmGetDeviceType(b.handle, &b.type), qmNoError);
  // A matching sum shows one handle of each model without assuming which handle got which.
  EXPECT_EQ(a.type + b.type, qmDeviceQM40 + qmDeviceQM90);
  // Indexed both by the type the API reports and by 1 for a QM40 and 2 otherwise. The two agree
  // only while qmDeviceQM40 is 1 and qmDeviceQM90 is 2.
  const double toneOf[3] = {0.0, 1.5e9, 11.2e9};  // by model
  for (int i = 0; i < 2; ++i) {
    const auto device = sim::SimRegistry::Instance().Device(i);
    ASSERT_NE(device, nullptr);
    const double tone = toneOf[device->Model() == sim::SimModel::QM40 ? 1 : 2];
    const sim::SceneParseResult parsed = sim::ParseScene(test::SceneText({{tone, kLevel}}), "side");
    ASSERT_TRUE(parsed.scene.has_value());
    // Gives registry device i its own one-tone scene, replacing whatever it had.
    device->SetScene(std::make_shared<sim::Scene>(*parsed.scene));
  }
  // Both handles are configured and initiated before either is fetched, so their sweeps are
  // running at the same time.
  for (const Side& side : {a, b}) {
    const double tone = toneOf[side.type];
    ASSERT_EQ(qmConfigureAcquisition(side.handle, qmMinMax, qmLogScale), qmNoError);
    ASSERT_EQ(qmConfigureCenterSpan(side.handle, tone, 20e6), qmNoError);
    ASSERT_EQ(qmConfigureLevel(side.handle, -10, -1), qmNoError);
    ASSERT_GE(qmConfigureSweepCoupling(side.handle, 30e3, 30e3, 0.001, qmNativeRbw, qmNoSpurReject), 0);
    ASSERT_EQ(qmConfigureWindow(side.handle, qmFlatTop), qmNoError);
    ASSERT_EQ(qmInitiate(side.handle, qmSweeping, 0), qmNoError);
  }
  for (const Side& side : {a, b}) {
    Trace t;
    ASSERT_EQ(qmQueryTraceInfo(side.handle, &t.length, &t.binSize, &t.start), qmNoError);
    t.min.assign(std::size_t(t.length), 0.0);
    t.max = t.min;
    for (int i = 0; i < 2; ++i) ASSERT_GE(qmFetchTrace(side.handle, t.length, t.min.data(), t.max.data()), 0);
    const int peak = int(std::max_element(t.max.begin(), t.max.end()) - t.max.begin());
    EXPECT_NEAR(t.start + peak * t.binSize, toneOf[side.type], t.binSize) << side.type;
    EXPECT_NEAR(t.max[std::size_t(peak)], kLevel, 0.5) << side.type;
  }
  qmCloseDevice(a.handle);
  qmCloseDevice(b.handle);
  ::unsetenv("QM_SIMULATOR");
  ::unsetenv("QM_SIM_PACE");
  // Rereads the environment after the unsets so the registry no longer holds this test's two
  // analyzers.
  sim::SimRegistry::Instance().UseEnvironment();
}

}  // namespace
}  // namespace qm

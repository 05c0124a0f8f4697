// The swept engine against the simulated analyzer, without a USB link: the first model's own
// initiate prepares the sweep (plan, command, corrections, engine), the simulator answers the
// command, the test hands the engine its pairs, and the trace must show the scene's tone at its
// frequency and level.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "corrections/Corrections40.h"
#include "device/Device40.h"
#include "engines/SweepEngine.h"
#include "settings/Settings.h"
#include "sim/SimTransport.h"
#include "support/InitiatePath.h"
#include "support/SimTestHost.h"
#include "support/SimToneHarness.h"
#include "support/TraceReport.h"

namespace qm {
namespace {

using sim::SimRegistry;

constexpr double kTemperature = test::kSimTemperature;

struct Case {
  const char* name;
  double start, stop;
  double rbw;
  int rbwType;
  int window;
  bool spurReject;
  bool logScale;
  double tone;   // Hz
  double level;  // dBm
};

class SweepEndToEnd : public ::testing::TestWithParam<Case> {
 protected:
  void TearDown() override { SimRegistry::Instance().UseEnvironment(); }
};

TEST_P(SweepEndToEnd, ToneReadsItsFrequencyAndLevel) {
  const Case c = GetParam();
  test::UseOneToneSimulator(c.tone, c.level);
  sim::test::SimHost host;
  ASSERT_TRUE(host.Open());
  const std::unique_ptr<Device40> device = test::LinklessDevice40(kTemperature);
  ASSERT_NE(device, nullptr);

  Settings& settings = *device->settings;
  ASSERT_EQ(settings.SetCenterSpan((c.start + c.stop) / 2, c.stop - c.start), qmNoError);
  ASSERT_GE(settings.SetSweepCoupling(c.rbw, c.rbw, 0.001, c.rbwType, c.spurReject ? 1 : 0), 0);
  ASSERT_EQ(settings.SetWindow(c.window), qmNoError);
  ASSERT_EQ(settings.SetProcUnits(qmLogUnits), qmNoError);
  ASSERT_EQ(settings.SetAcquisition(qmMinMax, c.logScale ? qmLogScale : qmLinScale), qmNoError);
  ASSERT_EQ(settings.SetLevel(0.0, -1), qmNoError);

  // The device's own initiate plans, sets the operating point, builds the command and the
  // correction table, and makes the engine; the test then plays the USB thread.
  ASSERT_EQ(device->InitiateSweep(), qmNoError);
  const std::shared_ptr<SweepEngine> fullRate =
      std::dynamic_pointer_cast<SweepEngine>(device->CurrentEngine());
  ASSERT_NE(fullRate, nullptr);  // not the narrow (decimating) engine
  SweepEngine& engine = *fullRate;
  const SweepPlan& plan = device->plan;
  const CommandBlock& command = device->command;

  std::vector<double> mn(plan.traceLength), mx(plan.traceLength);
  TraceRequest req;
  req.arraySize = plan.traceLength;
  req.min = mn.data();
  req.max = mx.data();
  req.corrections = device->corrections->GetCorrectionTable();
  req.correctionLength = device->corrections->GetCorrectionLength();
  req.startBin = plan.startBin;
  req.traceLength = plan.traceLength;
  req.spurReject = settings.spurReject;
  req.spurStepCount = device->spurStepCount;
  req.spurStepPositions = device->spurStepPositions.data();
  req.spurRows = device->spurRows.data();

  // Two sweeps in a row: the second starts where the first ended.
  for (int sweep = 0; sweep < 2; ++sweep) {
    engine.PrepareAcquisition();
    ASSERT_TRUE(host.Send(command));
    const int64_t packets = int64_t{plan.stepCount} * plan.packetsPerStep;
    sim::test::Pair pair;
    for (int64_t p = 0; p < (packets + 15) / 16; ++p) {
      ASSERT_TRUE(host.ReadPair(pair));
      const std::vector<int16_t> samples = pair.Samples();
      engine.PushSamples(samples.data());
    }
    ASSERT_EQ(engine.FetchTrace(req), qmNoError);

    const int expectedBin = static_cast<int>(std::lround((c.tone - plan.start) / plan.binSize));
    const auto peak = std::max_element(mx.begin(), mx.end()) - mx.begin();
    EXPECT_NEAR(static_cast<double>(peak), expectedBin, 1.0)
        << c.name << test::TraceNearPeak(mx, expectedBin, plan.start, plan.binSize);
    const double expected = c.logScale ? c.level : 223.6 * std::pow(10.0, c.level / 20.0);
    const double tolerance = c.logScale ? 0.5 : expected * (std::pow(10.0, 0.5 / 20.0) - 1.0);
    EXPECT_NEAR(mx[peak], expected, tolerance)
        << c.name << " sweep " << sweep << test::TraceNearPeak(mx, peak, plan.start, plan.binSize);
    // Nothing else in the trace comes near the tone, and no point was left unfilled.
    int strong = 0;
    for (int k = 0; k < plan.traceLength; ++k) {
      if (std::abs(k - peak) > 40 && (c.logScale ? mx[k] > c.level - 30 : mx[k] > expected * 0.05)) ++strong;
    }
    EXPECT_EQ(strong, 0) << c.name;
  }
}

// The flat top scallops by hundredths of a dB, so its tones may sit anywhere; the Nuttall cases put
// the tone on a bin centre. Step edges (1.2 GHz), a spur step, rejection and a 9 kHz start included.
INSTANTIATE_TEST_SUITE_P(
    Scenes, SweepEndToEnd,
    ::testing::Values(
        Case{"1 GHz, 20 MHz span", 990e6, 1010e6, 10e3, qmNativeRbw, qmFlatTop, false, true, 1e9, -30},
        Case{"wide span, step edges", 1.15e9, 1.25e9, 100e3, qmNativeRbw, qmFlatTop, false, true, 1.2e9, -30},
        Case{"linear scale", 990e6, 1010e6, 10e3, qmNativeRbw, qmFlatTop, false, false, 1.003e9, -20},
        Case{"rejection", 950e6, 1050e6, 30e3, qmNativeRbw, qmFlatTop, true, true, 1.0172e9, -30},
        Case{"spur step (2.24 GHz)", 2.2e9, 2.3e9, 100e3, qmNativeRbw, qmFlatTop, false, true, 2.2405e9, -30},
        Case{"Nuttall, tone on a bin", 990e6, 1010e6, 10e3, qmNativeRbw, qmNuttall, false, true, 1e9, -30},
        Case{"non-native RBW", 990e6, 1010e6, 25e3, qmNonNativeRbw, qmNuttall, false, true, 1e9, -30},
        Case{"low start with rejection", 9e3, 60e6, 100e3, qmNativeRbw, qmFlatTop, true, true, 25.3e6, -30}),
    [](const ::testing::TestParamInfo<Case>& info) { return "case" + std::to_string(info.index); });

}  // namespace
}  // namespace qm

// The real-time engine against the simulated analyzer, without a Device: the first model's real-time
// plan, single-tuning command and corrections prepare the stream as the device does, the simulator
// streams, and the engine's traces must show the scene's tone at its frequency and level.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "corrections/Corrections40.h"
#include "device/Device.h"
#include "device/StepCommands.h"
#include "engines/RealTimeEngine.h"
#include "plan/SweepPlanner.h"
#include "settings/Settings.h"
#include "sim/SimTransport.h"
#include "support/SimTestHost.h"
#include "support/SimToneHarness.h"
#include "support/TraceReport.h"

namespace qm {
namespace {

using sim::SimRegistry;

// The temperature passed to the corrections' operating point, taken from the simulator harness.
constexpr double kTemperature = test::kSimTemperature;

struct Case {
  double center;
  double span;
  double rbw;
  int detector;
  bool logScale;
  double tone;   // Hz
  double level;  // dBm
};

class RealTimeEndToEnd : public ::testing::TestWithParam<Case> {
 protected:
  // UseOneToneSimulator replaces the registry's devices, so each case puts back the environment's
  // configuration.
  void TearDown() override { SimRegistry::Instance().UseEnvironment(); }
};

TEST_P(RealTimeEndToEnd, ToneReadsItsFrequencyAndLevel) {
  const Case c = GetParam();
  SCOPED_TRACE(::testing::Message() << "centre " << c.center << " Hz, span " << c.span << " Hz, RBW " << c.rbw
                                    << " Hz, detector " << c.detector << (c.logScale ? ", log" : ", linear")
                                    << ", tone " << c.level << " dBm at " << c.tone << " Hz");
  // SimHost talks to the simulated transport directly; the test then does by hand the preparation
  // a Device would do.
  test::UseOneToneSimulator(c.tone, c.level);
  sim::test::SimHost host;
  ASSERT_TRUE(host.Open());
  Corrections40 corrections;
  ASSERT_TRUE(test::LoadSimCalibration(corrections));

  Settings40 settings;
  ASSERT_EQ(settings.SetCenterSpan(c.center, c.span), qmNoError);
  // ASSERT_GE accepts any non-negative status from the coupling; only errors fail.
  ASSERT_GE(settings.SetSweepCoupling(c.rbw, c.rbw, 0.001, qmNativeRbw, 0), 0);
  ASSERT_EQ(settings.SetAcquisition(c.detector, c.logScale ? qmLogScale : qmLinScale), qmNoError);
  ASSERT_EQ(settings.SetLevel(0.0, -1), qmNoError);

  SweepPlan plan;
  int32_t spurStepCount = 0;
  std::array<int32_t, kMaxSpurSteps> spurRows{};
  std::array<int32_t, kMaxSpurSteps> spurPositions{};
  // PlanTarget holds references, so PlanRealTime fills plan, spurStepCount and spurRows in place.
  // It returns the tuned frequency and the number of frames per trace.
  PlanTarget target{settings, plan, spurStepCount, spurRows, corrections.GetReferenceFactor()};
  const RealTimePlanResult planned = PlanRealTime(target);
  ASSERT_EQ(planned.status, qmNoError);
  // The operating point takes the finished plan, so it must come after planning and before the
  // correction table is built.
  corrections.SetOperatingPoint(kTemperature, settings, plan);
  CommandBlock command;
  std::vector<StepDescriptor> steps;
  StepCommandContext context{plan, command, steps, corrections, 0, spurStepCount, spurRows, spurPositions};
  // Writes the command that tunes once to the planned frequency and appends its step descriptors
  // to steps, which the correction table then reads.
  BuildSingleTuningCommand(context, planned.tunedFrequency);
  CorrectionTableInputs inputs;
  inputs.mode = qmRealTime;
  inputs.settings = &settings;
  inputs.plan = &plan;
  inputs.steps = steps;
  corrections.BuildCorrectionTable(inputs);

  const int framesPerTrace = static_cast<int>(planned.framesPerTrace);
  RealTimeEngine engine(plan, settings, framesPerTrace);
  std::vector<double> mn(static_cast<std::size_t>(plan.traceLength)), mx(mn.size());
  TraceRequest req;
  req.arraySize = plan.traceLength;
  req.min = mn.data();
  req.max = mx.data();
  req.corrections = corrections.GetCorrectionTable();
  req.correctionLength = corrections.GetCorrectionLength();
  req.traceLength = plan.traceLength;

  // Sending the command starts the simulated stream that the pairs below are read from.
  ASSERT_TRUE(host.Send(command));
  const std::int64_t frames = std::int64_t{framesPerTrace} * 3;
  // The first frame needs a whole FFT, and each later frame advances a quarter of one. For
  // example, with fftSize 16,384 and 10 frames per trace: 16,384 + 29·4,096 = 135,168 samples.
  const std::int64_t samples = plan.fftSize + (frames - 1) * (plan.fftSize / 4);
  sim::test::Pair pair;
  // Rounds up to whole pairs, so the engine gets at least enough samples for three traces.
  for (std::int64_t p = 0; p < (samples + kPairSamples - 1) / kPairSamples; ++p) {
    ASSERT_TRUE(host.ReadPair(pair));
    const std::vector<int16_t> s = pair.Samples();
    engine.PushSamples(s.data());
  }
  // Streaming stops once enough samples are pushed; the traces are already accumulated in the
  // engine.
  MakeStopStreamingCommand(command);
  host.Send(command);

  // The tone's offset from the trace start, in bins, rounded to the nearest bin.
  const int expectedBin = static_cast<int>(std::lround((c.tone - plan.start) / plan.binSize));
  for (int trace = 0; trace < 3; ++trace) {
    ASSERT_EQ(engine.FetchTrace(req), qmNoError);
    const auto peak = std::max_element(mx.begin(), mx.end()) - mx.begin();
    EXPECT_NEAR(static_cast<double>(peak), expectedBin, 1.0)
        << test::TraceNearPeak(mx, expectedBin, plan.start, plan.binSize);
    const double expected = c.logScale ? c.level : 223.6 * std::pow(10.0, c.level / 20.0);
    // The linear tolerance matches 0.5 dB. For -20 dBm the expected value is 22.36, and the
    // tolerance is 22.36·(10^0.025 − 1) ≈ 1.33.
    const double tolerance = c.logScale ? 0.5 : expected * (std::pow(10.0, 0.5 / 20.0) - 1.0);
    EXPECT_NEAR(mx[peak], expected, tolerance)
        << "trace " << trace << test::TraceNearPeak(mx, peak, plan.start, plan.binSize);
    if (c.detector == qmAverage) {
      EXPECT_EQ(mn, mx);
    }
    int strong = 0;
    for (int k = 0; k < plan.traceLength; ++k) {
      // Counts points more than 40 bins from the peak that read above level − 30 dB (log), or
      // above 5 % of the expected amplitude, about −26 dB (linear).
      if (std::abs(k - peak) > 40 && (c.logScale ? mx[k] > c.level - 30 : mx[k] > expected * 0.05)) ++strong;
    }
    EXPECT_EQ(strong, 0);
  }
  // No overruns or dropped traces means the engine kept up with every pushed sample.
  EXPECT_EQ(engine.Overruns(), 0);
  EXPECT_EQ(engine.DroppedTraces(), 0);
}

// A centre of 1,000.25 MHz tunes to 1,000.4 MHz: the -150 kHz residue is carried by the bin offset.
// The tones lie near bin centres (the Nuttall window scallops by up to 0.8 dB between them).
INSTANTIATE_TEST_SUITE_P(Scenes, RealTimeEndToEnd,
                         ::testing::Values(Case{1000.25e6, 2e6, 10e3, qmMinMax, true, 1000.25e6, -30},
                                           Case{1000.25e6, 20e6, 100e3, qmAverage, true, 1003.375e6, -30},
                                           Case{2400e6, 5e6, 30e3, qmMinMax, false, 2401e6, -20}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           // Test names are case0 to case2, in the order of the values above.
                           return "case" + std::to_string(info.index);
                         });

}  // namespace
}  // namespace qm

/*
 * Tests Corrections40::BuildCorrectionTable against per-bin lookups. The fixture loads a smooth
 * calibration image and a sine-shaped IF flatness curve. Sweep plans the sweep, sets the operating
 * point, builds the step descriptors and then builds the table. The tests compare entries with
 * RFCorrectionAt or IFCorrectionAt at each bin's offset from its step centre. They cover log and
 * linear scale, full scale, zero span, a decimated narrow sweep and extra descriptors.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "corrections/CalibrationImage.h"
#include "corrections/Corrections40.h"
#include "device/StepCommands.h"
#include "plan/SweepPlanner.h"
#include "settings/Settings.h"

namespace qm {
namespace {

// Plan, operating point, command and descriptors, then the table: the order of an initiate.
class CorrectionTable : public ::testing::Test {
 protected:
  void SetUp() override {
    CalibrationData data = CalibrationData::Zeroed();
    // Smooth RF values per band, so every bin gets a distinct, finite correction.
    for (int b = 0; b < kCalRFBands; ++b) {
      const int count = kRFBands40[b].count;
      // The value b + 0.01 × point makes the bands differ and keeps every point distinct within a
      // table.
      for (std::size_t k = 0; k < data.rf[b].size(); ++k) data.rf[b][k] = float(b) + 0.01f * float(k % count);
    }
    for (int t = 0; t < kCalIFTables; ++t) {
      // The IF response rises by 0.001 per position inside each point group and is the same in
      // every table.
      for (int i = 0; i < kCalIFValues; ++i) data.ifResponse[t][i] = 0.001f * float(i % kCalIFPoints);
    }
    // The points 15, 25, …, 85 ascend strictly, so the load is accepted.
    for (int i = 0; i < 8; ++i) data.temperaturePoints[i] = 15.0f + 10.0f * i;
    ASSERT_TRUE(corrections.LoadCalibrationImage(EncodeCalibrationImage(data), 0));
    std::array<double, kIfFlatnessPoints> flatness{};
    // A non-zero flatness curve, so that the full-scale table is not all zero.
    for (int k = 0; k < kIfFlatnessPoints; ++k) flatness[k] = 0.5 * std::sin(k * 0.01);
    corrections.SetIfFlatness(flatness.data());
    settings.attenuation = 10;
    settings.gain = 2;
  }

  void Sweep(double start, double stop) {
    settings.start = start;
    settings.stop = stop;
    settings.span = stop - start;
    settings.center = (start + stop) / 2;
    PlanTarget target{settings, plan, spurStepCount, spurRows, 1.0};
    const SweepPlanResult result = PlanSweep(target);
    ASSERT_EQ(result.status, qmNoError);
    // Only the first narrow LO value is kept. ZeroSpanIsOneValue never calls Sweep, so it keeps
    // the initial 20000.
    narrowLoKHz = result.narrowLoKHz[0];
    // A new operating point drops any previous table, which is why the table is null until the
    // build below.
    corrections.SetOperatingPoint(35.0, settings, plan);
    EXPECT_EQ(corrections.GetCorrectionTable(), nullptr);
    steps.clear();
    StepCommandContext context{plan, command,       steps,    corrections,
                               0,    spurStepCount, spurRows, spurStepPositions};
    // This fills `steps`, which BuildCorrectionTable then reads, so the build must come after it.
    BuildSweepStepCommand(context);
    corrections.BuildCorrectionTable(Inputs(qmSweeping));
  }

  CorrectionTableInputs Inputs(int mode) const {
    return {mode, &settings, &plan, steps, double(narrowLoKHz)};
  }

  Settings40 settings;
  Corrections40 corrections;
  SweepPlan plan;
  CommandBlock command;
  std::vector<StepDescriptor> steps;
  int32_t spurStepCount = 0;
  std::array<int32_t, 16> spurRows{};
  std::array<int32_t, 16> spurStepPositions{};
  int32_t narrowLoKHz = 20000;
};

TEST_F(CorrectionTable, WideSweepInEveryScale) {
  Sweep(100e3, 6e9);
  // Each step contributes fftSize / 4 entries, so the length is stepCount times that.
  const int64_t bins = plan.fftSize / 4;
  const int64_t length = int64_t(plan.stepCount) * bins;
  ASSERT_EQ(corrections.GetCorrectionLength(), length);
  ASSERT_EQ(steps.size(), std::size_t(plan.stepCount));
  // Copied, because the linear rebuild below overwrites the table.
  const std::vector<double> logTable(corrections.GetCorrectionTable(),
                                     corrections.GetCorrectionTable() + length);

  // Each entry is the RF correction of its step at its bin's offset from the step centre, with a
  // slope across steps between 19.9 and 130.1 MHz.
  const double c = double(plan.fftSize / 8);
  for (std::size_t i : {std::size_t(0), std::size_t(5), std::size_t(6), std::size_t(10), steps.size() - 1}) {
    const StepDescriptor& step = steps[i];
    for (int64_t k : {int64_t(0), bins / 2, bins - 1}) {
      const double g = (step.binOffset - c + double(k)) * plan.binSize;
      double expected = corrections.RFCorrectionAt(step.bandRow, step.stepFrequency, g, step.frequencyOffset);
      // For example, a step at 50 MHz with g = 1 MHz adds 1e6 × (100/150) / 20e6 ≈ 0.0333 dB.
      if (step.stepFrequency > 19.9e6 && step.stepFrequency < 130.1e6) {
        expected += g * ((150e6 - step.stepFrequency) / 150e6) / 20e6;
      }
      EXPECT_NEAR(logTable[i * bins + k], expected, 1e-9) << i << " " << k;
    }
  }
  for (double v : logTable) ASSERT_TRUE(std::isfinite(v));

  // Linear: every entry is 10^(dB / 20).
  settings.logScale = false;
  // Only logScale changes; the operating point and descriptors are reused.
  corrections.BuildCorrectionTable(Inputs(qmSweeping));
  const double* linear = corrections.GetCorrectionTable();
  for (int64_t j = 0; j < length; j += 977)
    EXPECT_NEAR(linear[j], std::pow(10.0, logTable[j] / 20.0), 1e-12) << j;
}

TEST_F(CorrectionTable, FullScaleHoldsOnlyTheFlatness) {
  Sweep(890e6, 910e6);
  settings.fullScale = true;
  // The same plan is rebuilt with fullScale set, and only step 0's bins are compared below.
  corrections.BuildCorrectionTable(Inputs(qmSweeping));
  const double* table = corrections.GetCorrectionTable();
  const int64_t bins = plan.fftSize / 4;
  // With flat IF tables the IF correction is -V - W with V fixed, so -W = IF correction + V.
  Corrections40 flat;
  std::array<double, kIfFlatnessPoints> flatness{};
  for (int k = 0; k < kIfFlatnessPoints; ++k) flatness[k] = 0.5 * std::sin(k * 0.01);
  flat.SetIfFlatness(flatness.data());
  flat.SetOperatingPoint(35.0, settings, plan);
  const double c = double(plan.fftSize / 8);
  for (int64_t k = 0; k < bins; k += 97) {
    const double g = (steps[0].binOffset - c + double(k)) * plan.binSize;
    EXPECT_NEAR(table[k], flat.IFCorrectionAt(0, g, 0.0), 1e-12) << k;
  }
}

// The plan is set by hand instead of planning a sweep: traceLength gives the table length and
// bandRow the group.
TEST_F(CorrectionTable, ZeroSpanIsOneValue) {
  settings.center = 1.5e9;
  settings.start = settings.stop = 1.5e9;
  plan.traceLength = 5000;
  plan.bandRow = 1;
  corrections.SetOperatingPoint(35.0, settings, plan);
  corrections.BuildCorrectionTable(Inputs(qmZeroSpan));
  ASSERT_EQ(corrections.GetCorrectionLength(), 5000);
  // Every entry is the correction at the centre frequency with zero offsets.
  const double expected = corrections.RFCorrectionAt(1, 1.5e9, 0.0, 0.0);
  EXPECT_EQ(corrections.GetCorrectionTable()[0], expected);
  EXPECT_EQ(corrections.GetCorrectionTable()[4999], expected);
  settings.logScale = false;
  corrections.BuildCorrectionTable(Inputs(qmZeroSpan));
  EXPECT_NEAR(corrections.GetCorrectionTable()[0], std::pow(10.0, expected / 20.0), 1e-12);
}

TEST_F(CorrectionTable, NarrowSweepShiftsByTheLocalOscillator) {
  settings.rbw = settings.vbw = 38.52844238;
  Sweep(900.12e6, 900.13e6);  // decimated, the centre 125 kHz above the step
  ASSERT_EQ(plan.decimation, 256);
  // 20,125 kHz is 125 kHz above 20 MHz, matching the centre's position above the step.
  ASSERT_EQ(narrowLoKHz, 20125);
  // Decimation by 256 leaves fftSize / 1024 bins for the single step.
  const int64_t bins = plan.fftSize / (4 * 256);
  ASSERT_EQ(corrections.GetCorrectionLength(), bins);
  const double c = double(plan.fftSize / (8 * 256));
  // The LO shift adds 125 kHz to bin 0's offset, and the step frequency is 900 MHz.
  const double g = (0 - c) * plan.binSize + 125e3;
  EXPECT_NEAR(corrections.GetCorrectionTable()[0],
              corrections.RFCorrectionAt(steps[0].bandRow, 900e6, g, 0.0), 1e-9);
}

TEST_F(CorrectionTable, DescriptorsBeyondTheStepCountAreIgnored) {
  Sweep(890e6, 910e6);
  const int64_t length = corrections.GetCorrectionLength();
  // Two descriptors beyond plan.stepCount; the length must stay unchanged.
  steps.push_back(steps.back());
  steps.push_back(steps.back());
  corrections.BuildCorrectionTable(Inputs(qmSweeping));
  EXPECT_EQ(corrections.GetCorrectionLength(), length);
  // A new operating point discards the table until the next build.
  corrections.SetOperatingPoint(35.0, settings, plan);
  EXPECT_EQ(corrections.GetCorrectionTable(), nullptr);
  EXPECT_EQ(corrections.GetCorrectionLength(), 0);
}

}  // namespace
}  // namespace qm

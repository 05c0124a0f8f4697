// Single-frequency tuning: the frequency a record's tuning words really set, and the planners' and
// builders' claims about it, checked against the simulated analyzer's own reading of the words.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "corrections/Corrections40.h"
#include "device/StepCommands.h"
#include "plan/BandPlan40.h"
#include "plan/SweepPlanner.h"
#include "plan/TuningWords.h"
#include "settings/Settings.h"
#include "sim/SimStepDecoder.h"

namespace qm {
namespace {

// A second model's rule: 400 kHz words, the first halved above code 1 in stream records only.
constexpr TuningWordRule kStreamOnlyHalving{400e3, 1, false};
constexpr BandRow kLowMixingBand{7, 9.81e9, 10.83e9, -2.42e9, 2.56e9};

TEST(TuningWordRule, RealisedFrequencyComesFromTheWordsSent) {
  struct Case {
    const char* name;
    TuningWordRule rule;
    RecordKind kind;
    BandRow band;
    double frequency, offset;
    uint16_t first, second;
    double realised;
  };
  const BandRow& row0 = kBandPlan40[0];
  const BandRow& row2 = kBandPlan40[2];
  const BandRow& row3 = kBandPlan40[3];
  const BandRow& row4 = kBandPlan40[4];
  const Case cases[] = {
      {"code 2 on the 200 kHz grid", kTuningWords40, RecordKind::Stream, row3, 4.0e9, 0, 32200, 23000, 4.0e9},
      {"code 2 off it: one unit low", kTuningWords40, RecordKind::Stream, row3, 4.0005e9, 0, 32202, 23000,
       4.0004e9},
      {"the spur offset moves both words", kTuningWords40, RecordKind::Stream, row3, 4.0005e9, 10e6, 32252,
       23100, 4.0004e9},
      {"sweep records halve too", kTuningWords40, RecordKind::Sweep, row4, 5.0015e9, 0, 31307, 11200,
       5.0014e9},
      {"code 1 is not halved", kTuningWords40, RecordKind::Stream, row2, 2.0005e9, 0, 32605, 11200, 2.0005e9},
      // Both words round up by half a unit: the second oscillator's step cancels the first's.
      {"an offset of half a unit", kTuningWords40, RecordKind::Sweep, row0, 1.0e9, 50e3, 34401, 23001, 1.0e9},
      // In a halved band the first word's half unit is lost again, the second's is not.
      {"half a unit in a halved band", kTuningWords40, RecordKind::Sweep, row3, 4.0e9, 50e3, 32200, 23001,
       3.9999e9},
      {"400 kHz words halved in a stream", kStreamOnlyHalving, RecordKind::Stream, kLowMixingBand, 10.0e9, 0,
       9475, 6400, 10.0e9},
      {"400 kHz words off the 800 kHz grid", kStreamOnlyHalving, RecordKind::Stream, kLowMixingBand,
       10.0004e9, 0, 9475, 6400, 10.0e9},
      {"400 kHz sweep words are whole", kStreamOnlyHalving, RecordKind::Sweep, kLowMixingBand, 10.0004e9, 0,
       18951, 6400, 10.0004e9},
  };
  for (const Case& c : cases) {
    const TuningWords words = EncodeTuningWords(c.rule, c.kind, c.band, c.frequency, c.offset);
    EXPECT_EQ(words.first, c.first) << c.name;
    EXPECT_EQ(words.second, c.second) << c.name;
    EXPECT_DOUBLE_EQ(RealisedFrequency(c.rule, c.kind, c.band, c.frequency, c.offset), c.realised) << c.name;
  }
}

// Every centre on a 100 kHz raster across the first model's range, in every single-frequency mode:
// the frequency the simulator reads from the record that the library builds is the frequency the
// host takes as its tuning (settings centre, descriptor, streaming centre), and the host's residue
// fields hold exactly the rest of the centre.
class SingleTuningClaims : public ::testing::Test {
 protected:
  void SetUp() override {
    s.span = 1e6;
    s.rbw = 10e3;
    s.vbw = 10e3;
    s.sweepTime = 0.001;
    corrections.SetOperatingPoint(25.0, s, plan);
  }
  void Centre(double c) {
    s.center = c;
    s.span = 1e6;
    s.start = c - s.span / 2;
    s.stop = c + s.span / 2;
    steps.clear();
  }
  StepCommandContext Context() {
    return {plan, command, steps, corrections, 0, spurStepCount, spurPositionsIn, spurPositions};
  }
  PlanTarget Target() { return {s, plan, spurStepCount, spurRows, 1.0}; }
  // What the simulated analyzer tunes record 0 of the command to.
  double Decoded() const {
    const bool stream = command.Argument1() == kAcquireStream;
    return sim::DecodeStepRecord(sim::SimModel::QM40, command.Record(0), stream).frequency;
  }

  Settings40 s;
  SweepPlan plan;
  Corrections40 corrections;
  CommandBlock command;
  std::vector<StepDescriptor> steps;
  int32_t spurStepCount = 0;
  std::array<int32_t, kMaxSpurSteps> spurRows{};
  std::array<int32_t, kMaxSpurSteps> spurPositionsIn{};
  std::array<int32_t, kMaxSpurSteps> spurPositions{};
};

constexpr double kRasterStart = 100e3;
constexpr double kRasterStop = 6.5e9;
constexpr double kRasterStep = 100e3;

TEST_F(SingleTuningClaims, ZeroSpanOscillatorTakesTheRest) {
  // The plan's frequency offset (qmSetIFOffset) rides in both words of the one-step command.
  for (const double frequencyOffset : {0.0, 50e3, 10e6}) {
    plan.frequencyOffset = frequencyOffset;
    int offGrid = 0;
    for (double c = kRasterStart; c <= kRasterStop; c += kRasterStep) {
      Centre(c);
      auto target = Target();
      const ZeroSpanPlanResult planned = PlanZeroSpan(target, qmZeroSpanAmplitude, {});
      ASSERT_EQ(planned.status, qmNoError) << c;
      auto context = Context();
      BuildSweepStepCommand(context);
      const double decoded = Decoded();
      ASSERT_EQ(decoded, planned.realisedFrequency) << c << " offset " << frequencyOffset;
      ASSERT_EQ(steps.at(0).stepFrequency, decoded) << c;
      // The engine's oscillator sits at 20 MHz plus the centre's distance from the tuning.
      ASSERT_EQ(plan.start - decoded, (planned.oscillatorKHz - 20000.0) * 1000.0) << c;
      if (decoded != plan.firstStep) ++offGrid;
    }
    // A quarter of the raster: the upper bands' centres whose 500 kHz grid point is an odd word.
    EXPECT_GT(offGrid, 10000) << frequencyOffset;
  }
}

TEST_F(SingleTuningClaims, TimeGateBinOffsetTakesTheRest) {
  for (const double frequencyOffset : {0.0, 50e3}) {
    plan.frequencyOffset = frequencyOffset;
    for (double c = kRasterStart + 10e6; c <= kRasterStop - 10e6; c += kRasterStep) {
      Centre(c);
      auto target = Target();
      const TimeGatePlanResult planned = PlanTimeGate40(target, {0.0, 1e-3, 0.0});
      ASSERT_EQ(planned.status, qmNoError) << c;
      auto context = Context();
      BuildSweepStepCommand(context);
      const double decoded = Decoded();
      ASSERT_EQ(decoded, s.center) << c << " offset " << frequencyOffset;
      ASSERT_EQ(steps.at(0).stepFrequency, decoded) << c;
      ASSERT_NEAR(plan.ifOffset * 20e6, c - decoded, 1e-6) << c;
    }
  }
}

TEST_F(SingleTuningClaims, StreamingModesTuneWhereTheyClaim) {
  for (double c = kRasterStart + 10e6; c <= kRasterStop - 10e6; c += kRasterStep) {
    Centre(c);
    auto target = Target();
    const RealTimePlanResult realTime = PlanRealTime(target);
    ASSERT_EQ(realTime.status, qmNoError) << c;
    auto context = Context();
    BuildSingleTuningCommand(context, realTime.tunedFrequency);
    ASSERT_EQ(Decoded(), s.center) << "real time " << c;
    ASSERT_EQ(steps.back().stepFrequency, s.center) << "real time " << c;
    ASSERT_NEAR(plan.ifOffset * 20e6, c - s.center, 1e-6) << c;

    for (const int flag : {qmRaw20MHz, qmRaw7MHz}) {
      Centre(c);
      const RawStreamingPlanResult raw = PlanRawStreaming(target, flag, 0);
      BuildSingleTuningCommand(context, raw.tunedFrequency);
      ASSERT_EQ(Decoded(), raw.streamingCenter) << "raw " << flag << " " << c;
      ASSERT_EQ(double(raw.residueHz), float(c - raw.streamingCenter)) << c;
    }

    Centre(c);
    const AudioPlanResult audio = PlanAudioDemod40(target, c);
    BuildSingleTuningCommand(context, audio.tunedFrequency);
    ASSERT_EQ(Decoded(), audio.realisedFrequency) << "audio " << c;
    ASSERT_EQ(steps.back().stepFrequency, audio.realisedFrequency) << "audio " << c;
  }
}

}  // namespace
}  // namespace qm

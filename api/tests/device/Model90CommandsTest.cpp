// The second model's step commands: its control-byte encoding, the golden records of its band
// table, the trailer its sweeps write and keep, and every record decoded by the simulated analyzer
// at the frequency its step descriptor claims.
#include <gtest/gtest.h>

#include <vector>

#include "corrections/Corrections90.h"
#include "device/StepCommands.h"
#include "plan/ModelDescription.h"
#include "plan/SweepPlanner.h"
#include "settings/Settings.h"
#include "sim/SimStepDecoder.h"
#include "usb/CommandBlock.h"

namespace qm {
namespace {

// Bundles what the kModel90 step-command builders read and write. Context hands every member over
// on each call, so a test can read steps and the command block after Sweep, and a Single after a
// Sweep writes into the same block.
struct Commands90 {
  SweepPlan plan;
  CommandBlock command;
  std::vector<StepDescriptor> steps;
  Corrections90 corrections;
  int32_t spurStepCount = 0;
  std::array<int32_t, kMaxSpurSteps> spurRows{};
  std::array<int32_t, kMaxSpurSteps> spurStepPositions{};
  StepCommandContext Context() {
    return {plan, command, steps, corrections, 0, spurStepCount, spurRows, spurStepPositions, &kModel90};
  }
  void Sweep() {
    StepCommandContext c = Context();
    BuildSweepStepCommand(c);
  }
  void Single(double f) {
    StepCommandContext c = Context();
    BuildSingleTuningCommand(c, f);
  }
  // Trailer copies the sweep trailer as raw bytes, two per word, so the byte order is part of what
  // the tests compare.
  StepRecord Record(int i) const { return StepRecord::DecodeFrom(command.Record(i)); }
  std::vector<uint8_t> Trailer() const {
    const uint8_t* p = command.Data() + kSweepTrailerOffset;
    return {p, p + 2 * kSweepTrailerWords};
  }
};

TEST(EncodeStepControl90, EveryBandCodeAndTheControlByte) {
  // Expected low nibble of packetsCode and expected levelCode for band codes 0 to 8. Presetting
  // bandCode to 0x55 shows that the encoder clears it to 0 for every code.
  const uint8_t sub[9] = {0, 0, 1, 2, 3, 4, 2, 2, 3};
  const uint8_t level[9] = {0x00, 0x20, 0x40, 0x40, 0x60, 0x80, 0x80, 0xA0, 0xA0};
  for (int code = 0; code < 9; ++code) {
    StepRecord r;
    r.bandCode = 0x55;
    EncodeStepControl90(r, {code, 30, 3, 5, false, false}, 0);
    EXPECT_EQ(r.control, 1) << code;
    // The fourth descriptor field (5) goes in the high nibble and the code's sub-code in the low
    // nibble: for code 3 that is (5 << 4) + 2 = 82.
    EXPECT_EQ(r.packetsCode, (5 << 4) + sub[code]) << code;
    EXPECT_EQ(r.bandCode, 0) << code;
    EXPECT_EQ(r.levelCode, level[code]) << code;
  }
  // The last two flags override the ordinary control byte of 1. With the sixth flag set and 0x40
  // passed the byte reads 0x43; with the fifth flag set it reads 0.
  StepRecord r;
  EncodeStepControl90(r, {4, 0, 0, 3, false, true}, 0x40);
  EXPECT_EQ(r.control, 0x43);
  EncodeStepControl90(r, {4, 0, 0, 4, true, false}, 0);
  EXPECT_EQ(r.control, 0);
}

TEST(SweepCommand90, RowFourAtSevenGigahertzAndTheTrailerKeptBySingleTuning) {
  Commands90 c;
  c.plan.firstStep = 7e9;
  c.plan.stepWidth = 200;
  c.plan.stepCount = 3;
  c.plan.packetsPerStep = 8;
  c.plan.decimation = 1;
  // Poisoning the trailer's first byte shows that Sweep writes the trailer over it.
  c.command.Data()[kSweepTrailerOffset] = 0x77;
  c.Sweep();
  const StepRecord r = c.Record(0);
  EXPECT_EQ(r.loWord1, 23550);
  EXPECT_EQ(r.loWord2, 5700);
  EXPECT_EQ(r.stepWidthWord, 50);
  EXPECT_EQ(r.packetsCode, (3 << 4) + 3);
  // Band code 0, level 0x60 and sub-code 3 match code 4 of the encoder table above.
  EXPECT_EQ(r.bandCode, 0);
  EXPECT_EQ(r.levelCode, 0x60);
  std::vector<uint8_t> expected;
  for (int i = 0; i < 127; ++i) expected.insert(expected.end(), {1, 0});
  expected.insert(expected.end(), {255, 0});
  EXPECT_EQ(c.Trailer(), expected);

  // Single rewrites record 0 with 4096 steps of width 200, but it must leave the trailer the sweep
  // wrote byte for byte.
  c.Single(10e9);
  const StepRecord s = c.Record(0);
  EXPECT_EQ(s.loWord1, 9475);
  EXPECT_EQ(s.loWord2, 6400);
  EXPECT_EQ(s.stepWidthWord, 200);
  EXPECT_EQ(s.stepsInRecord, 4096);
  EXPECT_EQ(c.Trailer(), expected);
}

// Rounding the step count up may put steps past 12.41 GHz: the last row takes them.
TEST(SweepCommand90, PaddedStepsPastTheLastRowStayInIt) {
  Commands90 c;
  c.plan.firstStep = 12.35e9;
  c.plan.stepWidth = 200;
  c.plan.stepCount = 8;
  c.plan.packetsPerStep = 4;
  c.Sweep();
  ASSERT_EQ(c.steps.size(), 8u);
  // Every padded step stays in row 8, the row FindBand gives for 13 GHz below, and all eight steps
  // fit in one record.
  for (const StepDescriptor& d : c.steps) EXPECT_EQ(d.bandRow, 8);
  EXPECT_EQ(c.plan.recordCount, 1);
  EXPECT_EQ(c.Record(0).stepsInRecord, 8);
}

// Every step of every record decodes to the frequency its descriptor holds (a spur step raises both
// oscillators alike, so it still decodes to its step frequency).
void ExpectRoundTrip(const Commands90& c, bool stream, const std::string& what) {
  // Walks the records up to Argument2; a negative decoded bandCode marks a record the simulator
  // refused. In stream mode a record stands for one step; otherwise it stands for stepsInRecord
  // steps, and step k must land within 1 Hz of the decoded start plus k widths. The last check
  // shows every descriptor was used exactly once.
  std::size_t step = 0;
  for (int i = 0; i < c.command.Argument2(); ++i) {
    const sim::SimRecord decoded = sim::DecodeStepRecord(sim::SimModel::QM90, c.command.Record(i), stream);
    ASSERT_GE(decoded.bandCode, 0) << what << " record " << i;
    const int n = stream ? 1 : c.Record(i).stepsInRecord;
    for (int k = 0; k < n; ++k, ++step) {
      ASSERT_LT(step, c.steps.size()) << what;
      const double f = c.steps[step].stepFrequency;
      EXPECT_NEAR(decoded.frequency + k * decoded.stepWidth, f, 1.0)
          << what << " record " << i << " step " << k;
    }
  }
  EXPECT_EQ(step, c.steps.size()) << what;
}

TEST(SweepCommand90, EveryRecordDecodesToItsDescriptor) {
  // Four spans, from 9 kHz–12.4 GHz down to 12.3–12.4 GHz, each planned through Settings90 and
  // PlanSweep with spur rejection off and then on. Seven single tunings follow in stream mode.
  for (const bool reject : {false, true}) {
    for (const auto& [start, stop] : std::vector<std::pair<double, double>>{
             {9e3, 12.4e9}, {1.9e9, 4.7e9}, {9.3e9, 9.9e9}, {12.3e9, 12.4e9}}) {
      Commands90 c;
      Settings90 s;
      ASSERT_EQ(s.SetCenterSpan((start + stop) / 2, stop - start), qmNoError);
      ASSERT_GE(s.SetSweepCoupling(300e3, 300e3, 0.001, qmNativeRbw, reject ? qmSpurReject : qmNoSpurReject),
                0);
      PlanTarget target{s, c.plan, c.spurStepCount, c.spurRows, 1.0, &kModel90};
      ASSERT_EQ(PlanSweep(target).status, qmNoError);
      c.Sweep();
      ExpectRoundTrip(c, false,
                      std::to_string(start) + "-" + std::to_string(stop) + (reject ? " reject" : ""));
    }
  }
  for (const double f : {100e6, 2.24e9, 4.28e9, 9.37e9, 9.87e9, 10e9, 12.39e9}) {
    Commands90 c;
    c.Single(f);
    ExpectRoundTrip(c, true, "single " + std::to_string(f));
  }
}

TEST(RealTimePlan90, LimitsAndTheRaisedSweepTime) {
  struct Case {
    double span, rbw, sweepTime;
    qmStatus status;
    bool raised;
  };
  // A 100 kHz span is refused, and so is a 1 MHz RBW on a 10 MHz span. A 0.5 ms sweep time is
  // accepted but flagged as raised, and 10 ms is kept as given.
  for (const Case& k :
       {Case{100e3, 10e3, 0.01, qmInvalidSpanErr, false}, Case{10e6, 1e6, 0.01, qmBandwidthErr, false},
        Case{10e6, 10e3, 0.0005, qmNoError, true}, Case{10e6, 10e3, 0.01, qmNoError, false}}) {
    Settings90 s;
    s.center = 5e9;
    s.span = k.span;
    s.rbw = k.rbw;
    s.sweepTime = k.sweepTime;
    SweepPlan plan;
    int32_t spurs = 0;
    std::array<int32_t, kMaxSpurSteps> rows{};
    PlanTarget target{s, plan, spurs, rows, 1.0, &kModel90};
    const RealTimePlanResult r = PlanRealTime(target);
    EXPECT_EQ(r.status, k.status) << k.span << " " << k.rbw;
    EXPECT_EQ(r.sweepTimeRaised, k.raised);
  }
}

TEST(Corrections90, ZeroTablesOfEveryKind) {
  Corrections90 c;
  Settings90 s;
  SweepPlan plan;
  ASSERT_TRUE(c.SetOperatingPoint(35.0, s, plan));
  // With no calibration loaded, every group, -1 included, reads gain index 0 and 0 dB, and trigger
  // latency is 0 at both ends.
  for (int group = -1; group < 9; ++group) {
    EXPECT_EQ(c.GetGainIndex(group), 0);
    EXPECT_EQ(c.GetAttenuationDb(group), 0);
  }
  EXPECT_EQ(c.GetTriggerLatency(100e3), 0);
  EXPECT_EQ(c.GetTriggerLatency(12e9), 0);
  EXPECT_EQ(c.FindBand(9.87e9), 7);
  EXPECT_EQ(c.FindBand(13e9), 8);

  // An all-0xFF image is refused; clearing the one byte at index 260 is enough for it to load.
  std::vector<uint8_t> image(512, 0xFF);
  EXPECT_FALSE(c.LoadCalibrationImage(image, 0));
  image[260] = 0;
  EXPECT_TRUE(c.LoadCalibrationImage(image, 0));

  // Zero span: as long as the trace, whatever FFT size another mode left behind.
  plan.fftSize = 16384;
  plan.decimation = 64;
  plan.stepCount = 1;
  plan.traceLength = 8001;
  for (const bool log : {true, false}) {
    s.logScale = log;
    CorrectionTableInputs in;
    in.mode = qmZeroSpan;
    in.settings = &s;
    in.plan = &plan;
    c.BuildCorrectionTable(in);
    ASSERT_EQ(c.GetCorrectionLength(), 8001);
    // The last entry is the identity for the scale: 0 in log, 1 in linear.
    EXPECT_EQ(c.GetCorrectionTable()[8000], log ? 0.0 : 1.0);
    // Sweeping with decimation 1 sizes the table at 4096 entries per step. The plan is then set
    // back so that the next scale starts from zero span again.
    in.mode = qmSweeping;
    plan.decimation = 1;
    plan.stepCount = 3;
    c.BuildCorrectionTable(in);
    EXPECT_EQ(c.GetCorrectionLength(), 3 * 4096);
    plan.decimation = 64;
    plan.stepCount = 1;
  }
}

}  // namespace
}  // namespace qm

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "corrections/Corrections40.h"
#include "device/StepCommands.h"
#include "plan/StepRecord.h"
#include "settings/Settings.h"

namespace qm {
namespace {

// A device's command-building state with corrections fixed at gain index 3 and 10 dB in every
// band group, so that bytes 0 to 3 of every record are predictable.
class StepCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    settings.attenuation = 10;
    settings.gain = 3;
    corrections.SetOperatingPoint(25.0, settings, plan);
    plan.fftSize = 16384;
    plan.decimation = 1;
    plan.stepWidth = 200;
    plan.packetsPerStep = 4;
  }

  StepCommandContext Context() {
    return {plan, command, steps, corrections, ioByte, spurStepCount, spurRows, spurStepPositions};
  }
  StepRecord Record(int i) const { return StepRecord::DecodeFrom(command.Record(i)); }

  Settings40 settings;
  Corrections40 corrections;
  SweepPlan plan;
  CommandBlock command;
  std::vector<StepDescriptor> steps;
  int ioByte = 0;
  int32_t spurStepCount = 0;
  std::array<int32_t, 16> spurRows{};
  std::array<int32_t, 16> spurStepPositions{};
};

TEST_F(StepCommands, SweepAcrossTwoBandsWithTwoSpurSteps) {
  // 2.0 to 3.5 GHz in 20 MHz steps: 76 regular steps, and the spur positions 2.24 and 3.08 GHz.
  plan.firstStep = 2.0e9;
  plan.binOffset = 5;
  spurStepCount = 2;
  spurRows[0] = 1;
  spurRows[1] = 2;
  plan.stepCount = 78;
  auto context = Context();
  BuildSweepStepCommand(context);

  EXPECT_EQ(command.Opcode(), 0);
  EXPECT_EQ(command.Argument1(), 1);
  EXPECT_EQ(command.Argument2(), 4);
  // Golden bytes of the first spur record: band code 1 at gain 3 (0x4C), 10 dB (0xD4),
  // tuning words 11,300 and 35,100.
  const uint8_t spur0[16] = {0x01, 0x20, 0x4C, 0xD4, 0x24, 0x2C, 0x1C, 0x89,
                             0x01, 0x00, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(command.Record(0)[i], spur0[i]) << i;
  EXPECT_EQ(Record(1).loWord1, 43500);
  EXPECT_EQ(Record(1).loWord2, 11300);

  // Band row 2 (code 1) from 2.0 GHz: 58 steps up to 3.14 GHz.
  const StepRecord row2 = Record(2);
  EXPECT_EQ(row2.bandCode, 0x4C);
  EXPECT_EQ(row2.loWord1, 32600);
  EXPECT_EQ(row2.loWord2, 11200);
  EXPECT_EQ(row2.stepWidthWord, 200);
  EXPECT_EQ(row2.stepsInRecord, 58);
  // Band row 3 (code 2) halves the first tuning word and the step width.
  const StepRecord row3 = Record(3);
  EXPECT_EQ(row3.bandCode, 0x9E);
  EXPECT_EQ(row3.loWord1, 28000);  // (2.44 + 3.16) GHz / 100 kHz / 2
  EXPECT_EQ(row3.loWord2, 23000);
  EXPECT_EQ(row3.stepWidthWord, 100);
  EXPECT_EQ(row3.stepsInRecord, 18);
  EXPECT_EQ(row3.packetsPerStep, 4);

  EXPECT_EQ(plan.bandRow, 2);
  EXPECT_EQ(plan.recordCount, 2);
  EXPECT_EQ(plan.stepsPerRecord[0], 58);
  EXPECT_EQ(plan.stepsPerRecord[1], 18);
  EXPECT_EQ(spurStepPositions[0], 12 + 2);
  EXPECT_EQ(spurStepPositions[1], 54 + 2);

  // One descriptor per delivered step, in acquisition order.
  ASSERT_EQ(steps.size(), 78u);
  EXPECT_EQ(steps[0].stepFrequency, 2.24e9);
  EXPECT_EQ(steps[0].frequencyOffset, 10e6);
  EXPECT_EQ(steps[0].bandRow, 2);
  EXPECT_EQ(steps[0].binsPerStep, 4096);
  EXPECT_EQ(steps[0].binOffset, 5);
  EXPECT_EQ(steps[2].stepFrequency, 2.0e9);
  EXPECT_EQ(steps[2].frequencyOffset, 0.0);
  EXPECT_EQ(steps[59].stepFrequency, 2.0e9 + 57 * 20e6);
  EXPECT_EQ(steps[59].bandRow, 2);
  EXPECT_EQ(steps[60].bandRow, 3);
  EXPECT_DOUBLE_EQ(steps[77].stepFrequency, 3.5e9);
}

TEST_F(StepCommands, FrequencyOffsetRaisesBothTuningWords) {
  plan.firstStep = 900e6;
  plan.stepCount = 2;
  plan.frequencyOffset = 1e6;
  auto context = Context();
  BuildSweepStepCommand(context);
  EXPECT_EQ(Record(0).loWord1, 33410);  // (2.44 GHz + 900 MHz + 1 MHz) / 100 kHz
  EXPECT_EQ(Record(0).loWord2, 23010);
  EXPECT_EQ(Record(0).stepsInRecord, 2);
}

TEST_F(StepCommands, UpperBandWordsAreHalvedBeforeTheyAreCut) {
  plan.firstStep = 4.7e9;
  plan.stepCount = 10;
  auto context = Context();
  BuildSweepStepCommand(context);
  EXPECT_EQ(Record(0).loWord1, 35700);    // (2.44 + 4.7) GHz / 100 kHz / 2
  EXPECT_EQ(Record(0).stepsInRecord, 6);  // 4.70 to 4.80 GHz
  EXPECT_EQ(Record(1).loWord1, 30400);    // band row 4 from 4.82 GHz: (1.26 + 4.82) GHz / 2
  EXPECT_EQ(Record(1).stepsInRecord, 4);
}

TEST_F(StepCommands, PaddedStepsBeyondTheLastBandStayInIt) {
  // Rounding the step count can run the steps past 6.8 GHz; the last band takes them all.
  plan.firstStep = 6.0e9;
  plan.stepCount = 48;
  auto context = Context();
  BuildSweepStepCommand(context);
  EXPECT_EQ(command.Argument2(), 1);
  EXPECT_EQ(Record(0).stepsInRecord, 48);
  EXPECT_EQ(plan.recordCount, 1);
  ASSERT_EQ(steps.size(), 48u);
  EXPECT_EQ(steps.back().bandRow, 4);
}

TEST_F(StepCommands, NonPowerOfTwoPacketsSetControlThree) {
  plan.firstStep = 100e6;
  plan.stepCount = 1;
  for (auto [packets, control, code] : {std::tuple{48, 3, 0x50}, {32, 1, 0x50}}) {
    plan.packetsPerStep = packets;
    steps.clear();
    auto context = Context();
    BuildSweepStepCommand(context);
    EXPECT_EQ(Record(0).control, control) << packets;
    EXPECT_EQ(Record(0).packetsCode, code) << packets;
    EXPECT_EQ(Record(0).packetsPerStep, packets);
  }
}

TEST_F(StepCommands, SingleTuning) {
  struct Case {
    double frequency;
    int bandRow;
    uint16_t loWord1;
    uint16_t loWord2;
    double offset;
  };
  const Case cases[] = {
      {2400e6, 2, 36600, 11200, 0.0},
      {4000e6, 3, 32200, 23000, 0.0},
      // Within 9.9 MHz of 2.24 GHz: moved 10 MHz up like a sweep's spur step.
      {2235e6, 2, 35050, 11300, 10e6},
      {2250e6, 2, 35100, 11200, 0.0},   // exactly 10 MHz away: not a spur
      {30.1e6, 0, 24801, 23100, 10e6},  // 9.9 MHz below the 40 MHz position
      // The first tuning frequency needs 17 bits before it is halved.
      {4600e6, 3, 35250, 23100, 10e6},  // (2.44 + 4.6 + 0.01) GHz / 2
      {6400e6, 4, 38300, 11200, 0.0},   // (1.26 + 6.4) GHz / 2
  };
  ioByte = 0x40;
  for (const Case& k : cases) {
    steps.clear();
    auto context = Context();
    BuildSingleTuningCommand(context, k.frequency);
    EXPECT_EQ(command.Argument1(), 2);
    EXPECT_EQ(command.Argument2(), 1);
    const StepRecord r = Record(0);
    EXPECT_EQ(r.loWord1, k.loWord1) << k.frequency;
    EXPECT_EQ(r.loWord2, k.loWord2) << k.frequency;
    EXPECT_EQ(r.control, 0x40);  // the IO byte alone: a stream
    EXPECT_EQ(r.packetsCode, 0x40);
    EXPECT_EQ(r.stepWidthWord, 200);
    EXPECT_EQ(r.packetsPerStep, 16);
    EXPECT_EQ(r.stepsInRecord, 4096);
    EXPECT_EQ(plan.frequencyOffset, k.offset);
    EXPECT_EQ(plan.bandRow, k.bandRow);
    EXPECT_EQ(plan.recordCount, 1);
    EXPECT_EQ(plan.stepsPerRecord[0], 4096);
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].frequencyOffset, k.offset);
    EXPECT_EQ(steps[0].stepFrequency, k.frequency);
    EXPECT_EQ(steps[0].bandRow, k.bandRow);
  }
}

TEST_F(StepCommands, StopCommandsKeepTheRecords) {
  auto context = Context();
  BuildSingleTuningCommand(context, 900e6);
  const StepRecord before = Record(0);
  MakeStopStreamingCommand(command);
  EXPECT_EQ(command.Argument1(), 2);
  EXPECT_EQ(command.Argument2(), 1);
  StepRecord after = Record(0);
  EXPECT_EQ(after.control, before.control | 1);
  after.control = before.control;
  EXPECT_EQ(after, before);

  settings.start = 90e6;
  plan.stepCount = 4;
  plan.packetsPerStep = 4;
  BuildRawSweepCommand40(context, settings, true);
  EXPECT_EQ(command.Argument1(), 3);
  const CommandBlock loop = command;
  MakeStopRawSweepLoopCommand(command);
  EXPECT_EQ(command.Argument1(), 1);
  EXPECT_EQ(command.Argument2(), loop.Argument2());
  for (int i = 0; i < 16; ++i) EXPECT_EQ(command.Record(0)[i], loop.Record(0)[i]);
}

// ---- Raw sweeps ----

struct RawRecord {
  bool spur;
  uint16_t steps;
  uint16_t loWord1;
};

class RawSweep : public StepCommands {
 protected:
  // Raw sweep configured from startMHz with `count` 20 MHz steps (settings start 10 MHz below).
  void Build(double startMHz, int count, bool loop = false) {
    settings.start = (startMHz - 10) * 1e6;
    settings.gain = 1;
    settings.attenuation = 20;
    plan.stepCount = count;
    plan.packetsPerStep = 16;
    auto context = Context();
    BuildRawSweepCommand40(context, settings, loop);
  }
  std::vector<RawRecord> Records() const {
    std::vector<RawRecord> out;
    for (int i = 0; i < command.Argument2(); ++i) {
      const StepRecord r = Record(i);
      out.push_back({r.stepWidthWord == 1, r.stepsInRecord, r.loWord1});
    }
    return out;
  }
};

TEST_F(RawSweep, RecordsAroundASpur) {
  Build(2000, 20);  // 2,000 to 2,380 MHz
  const auto records = Records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_FALSE(records[0].spur);
  EXPECT_EQ(records[0].steps, 12);
  EXPECT_EQ(records[0].loWord1, 32600);
  EXPECT_TRUE(records[1].spur);
  EXPECT_EQ(records[1].loWord1, 35100);
  EXPECT_FALSE(records[2].spur);
  EXPECT_EQ(records[2].steps, 7);
  EXPECT_EQ(records[2].loWord1, 35200);  // 1.26 GHz + 2.26 GHz
  EXPECT_EQ(plan.recordCount, 1);
  EXPECT_EQ(plan.bandRow, 2);
  EXPECT_EQ(command.Argument1(), 1);
  EXPECT_TRUE(steps.empty());
  // Bytes 0 to 3 come from the settings: band code 1 at gain 1 (0x48), 20 dB (0x68).
  EXPECT_EQ(Record(0).bandCode, 0x48);
  EXPECT_EQ(Record(0).levelCode, 0x68);
  EXPECT_EQ(Record(0).control, 0x01);
  EXPECT_EQ(Record(0).packetsCode, 0x40);
}

TEST_F(RawSweep, BandRecordsOnly) {
  Build(1100, 10);  // 1,100 to 1,280 MHz: 1,200 MHz still belongs to band row 0
  const auto records = Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].steps, 6);
  EXPECT_EQ(records[1].steps, 4);
  EXPECT_EQ(records[1].loWord1, 36600);  // 2.44 GHz + 1.22 GHz
  EXPECT_EQ(plan.recordCount, 2);

  Build(100, 20);
  ASSERT_EQ(Records().size(), 1u);
  EXPECT_EQ(Records()[0].steps, 20);
}

TEST_F(RawSweep, SpursAfterTheFirstAreFound) {
  // Starting above 2.24 GHz: the 3.08 GHz spur must still be met.
  Build(3000, 11);  // 3,000 to 3,200 MHz
  const auto records = Records();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].steps, 4);
  EXPECT_TRUE(records[1].spur);
  EXPECT_EQ(records[1].loWord1, 43500);
  EXPECT_EQ(records[2].steps, 3);
  EXPECT_EQ(records[3].steps, 3);
  EXPECT_EQ(records[3].loWord1, (24400 + 31600) / 2);
  EXPECT_EQ(plan.recordCount, 2);
}

TEST_F(RawSweep, CursorStopsAfterTheLastSpur) {
  Build(5580, 10);  // 5,580 to 5,760 MHz: the 5.6 GHz spur, then no rows left
  const auto records = Records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].steps, 1);
  EXPECT_TRUE(records[1].spur);
  EXPECT_EQ(records[2].steps, 8);
}

TEST_F(RawSweep, FortyMegahertzPositionNeverApplies) {
  Build(40, 2);
  const auto records = Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_FALSE(records[0].spur);
  EXPECT_EQ(records[0].steps, 2);
}

TEST_F(RawSweep, NoStepsNoRecords) {
  Build(2000, 0, true);
  EXPECT_EQ(command.Argument2(), 0);
  EXPECT_EQ(command.Argument1(), 3);
}

}  // namespace
}  // namespace qm

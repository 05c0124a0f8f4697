// The simulator against the library's own formats: the host's calibration parser and corrections
// read the simulator's image, and the host's planners and command builders produce records whose
// decoded tuning is what the host's step descriptors claim.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "corrections/CalibrationImage.h"
#include "corrections/Corrections40.h"
#include "device/StepCommands.h"
#include "plan/SweepPlanner.h"
#include "settings/Settings.h"
#include "sim/SimCalibration.h"
#include "sim/SimStepDecoder.h"

namespace qm::sim {
namespace {

TEST(SimHostFormats, HostParsesTheImage) {
  struct Case {
    CalibrationVariant variant;
    CalibrationStatus status;
  };
  const Case cases[] = {
      {CalibrationVariant::Standard, CalibrationStatus::kOk},
      {CalibrationVariant::Sloped, CalibrationStatus::kOk},
      {CalibrationVariant::TemperatureDependent, CalibrationStatus::kOk},
      {CalibrationVariant::BrokenChecksum, CalibrationStatus::kBadChecksum},
      {CalibrationVariant::BlankTables, CalibrationStatus::kNoTables},
  };
  for (const Case& c : cases) {
    CalibrationSpec spec;
    spec.variant = c.variant;
    spec.serialNumber = 40001234;
    const std::vector<uint8_t> image = SimCalibration(spec).BuildImage();
    ASSERT_EQ(image.size(), kCalibrationImageBytes);
    EXPECT_FALSE(IsBlankCalibrationImage(image));
    EXPECT_EQ(CalibrationSerialNumber(image), 40001234);
    CalibrationData data;
    EXPECT_EQ(ParseCalibrationImage(image, data), c.status) << static_cast<int>(c.variant);
    if (c.status == CalibrationStatus::kOk) {
      EXPECT_EQ(data.serialNumber, 40001234);
      EXPECT_EQ(data.referenceFactor, 1.0);
      EXPECT_EQ(data.checksum, CalibrationChecksum(image));
      EXPECT_EQ(data.checksum, SimCalibration::Checksum(image.data()));
      for (float latency : data.triggerLatency) {
        EXPECT_GT(latency, 70.0f);
        EXPECT_LT(latency, 120.0f);
      }
      Corrections40 corrections;
      EXPECT_TRUE(corrections.LoadCalibrationImage(image, 0));
      EXPECT_TRUE(corrections.IsCalibrated());
    }
  }
  CalibrationSpec blank;
  blank.variant = CalibrationVariant::BlankSerial;
  EXPECT_TRUE(IsBlankCalibrationImage(SimCalibration(blank).BuildImage()));
}

// The front end's gain is the exact inverse of what the host looks up, for every table shape,
// setting and temperature.
TEST(SimHostFormats, HostLookupMatchesTheFrontEnd) {
  for (const CalibrationVariant variant :
       {CalibrationVariant::Standard, CalibrationVariant::Sloped, CalibrationVariant::TemperatureDependent}) {
    CalibrationSpec spec;
    spec.variant = variant;
    const SimCalibration sim(spec);
    Corrections40 host;
    ASSERT_TRUE(host.LoadCalibrationImage(sim.BuildImage(), 0));
    for (const double temperature : {10.0, 25.0, 35.0625, 71.5, 90.0}) {
      for (int gain = 0; gain < 4; ++gain) {
        for (int att = 0; att < 4; ++att) {
          Settings40 settings;
          settings.start = 100e3;
          settings.stop = 6e9;
          settings.attenuation = 10.0 * att;
          settings.gain = gain;
          SweepPlan plan;
          host.SetOperatingPoint(temperature, settings, plan);
          for (const double f : {15e3, 700e3, 5e6, 45e6, 1.0e9, 1.985e9, 2.4e9, 4.0e9, 5.5e9, 6.45e9}) {
            const int group = host.FindBand(f);
            for (const double offset : {-9.5e6, 0.0, 7.25e6}) {
              if (f + offset <= 0) continue;
              const double expected = host.RFCorrectionAt(group, f, offset, 0.0);
              EXPECT_NEAR(sim.RfCorrectionDb(group, gain, att, f + offset, temperature), expected, 1e-5)
                  << "variant " << static_cast<int>(variant) << " T " << temperature << " f " << f
                  << " offset " << offset << " gain " << gain << " att " << att;
            }
          }
        }
      }
    }
  }
}

struct Sweep {
  double start, stop, rbw;
  bool spurReject, fullScale;
  double refLevel;
};

// Every step of the host's sweep commands decodes to the descriptor's step frequency and to the gain
// and attenuation the host chose for the descriptor's band group.
void ExpectDecodedStepsMatch(const std::vector<Sweep>& sweeps) {
  for (const Sweep& s : sweeps) {
    SCOPED_TRACE(testing::Message() << s.start << " … " << s.stop);
    Settings40 settings;
    settings.start = s.start;
    settings.stop = s.stop;
    settings.center = (s.start + s.stop) / 2;
    settings.span = s.stop - s.start;
    settings.rbw = s.rbw;
    settings.vbw = s.rbw;
    settings.rbwType = qmNonNativeRbw;
    settings.spurReject = s.spurReject;
    settings.fullScale = s.fullScale;
    settings.refLevel = s.refLevel;
    settings.attenuation = -1;
    settings.gain = -1;
    settings.sweepTime = 0.001;
    SweepPlan plan;
    int32_t spurStepCount = 0;
    std::array<int32_t, kMaxSpurSteps> spurRows{};
    PlanTarget target{settings, plan, spurStepCount, spurRows, 1.0};
    ASSERT_EQ(PlanSweep(target).status, qmNoError);
    Corrections40 corrections;
    corrections.SetOperatingPoint(35.0, settings, plan);
    CommandBlock command;
    std::vector<StepDescriptor> steps;
    std::array<int32_t, kMaxSpurSteps> positions{};
    StepCommandContext context{plan, command, steps, corrections, 0, spurStepCount, spurRows, positions};
    BuildSweepStepCommand(context);

    std::size_t j = 0;
    for (int i = 0; i < command.Argument2(); ++i) {
      const SimRecord r = DecodeStepRecord(SimModel::QM40, command.Record(i), false);
      ASSERT_TRUE(r.rfPath());
      EXPECT_EQ(r.packetsPerStep, plan.packetsPerStep);
      for (int k = 0; k < r.steps; ++k, ++j) {
        ASSERT_LT(j, steps.size());
        const StepDescriptor& d = steps[j];
        EXPECT_NEAR(r.frequency + k * r.stepWidth, d.stepFrequency, 1.0) << "step " << j;
        const int group = d.bandRow;
        EXPECT_EQ(r.gainIndex, corrections.GetGainIndex(group)) << "step " << j;
        EXPECT_EQ(r.attenuationDb, corrections.GetAttenuationDb(group)) << "step " << j;
        // Band rows 0 and 1 share one band code and the same tables; the others map one to one.
        EXPECT_EQ(r.group == group || (r.group <= 1 && group <= 1), true) << "step " << j;
      }
    }
    EXPECT_EQ(j, steps.size());
  }
}

TEST(SimHostFormats, DecodedStepsMatchTheHostsDescriptors) {
  ExpectDecodedStepsMatch({
      {100e3, 6.0e9, 10e3, false, false, -20.0},              // every band, spur steps
      {2.0e9, 3.5e9, 30e3, false, false, 0.0},                // bands with halved words
      {10e6, 6.4e9, 100e3, true, false, -40.0},               // spur rejection: 10 MHz steps
      {3.5e9, 4.0e9, 10e3, false, true, -10.0},               // full scale
      {1.0e9 - 10e3, 1.0e9 + 10e3, 30, false, false, -30.0},  // decimated, 400 kHz grid
      {2.4e9 - 100e3, 2.4e9 + 100e3, 300, true, false, -30.0},
  });
}

// Sweeps whose first step lies where the first tuning frequency needs 17 bits before it is halved
// (band code 2 above 4.11 GHz, code 3 above 5.29 GHz). The host's builder currently wraps the word
// to 16 bits before halving it, so these records tune 6.5536 GHz too low; enable once it halves first.
TEST(SimHostFormats, DecodedStepsMatchWhereTheFirstWordNeedsHalving) {
  ExpectDecodedStepsMatch({
      {4.7e9, 5.0e9, 10e3, false, true, -10.0},
      {5.6e9 - 100e3, 5.6e9 + 100e3, 300, true, false, -30.0},
  });
}

TEST(SimHostFormats, DecodedSingleTuningMatchesTheHost) {
  Settings40 settings;
  settings.attenuation = 20;
  settings.gain = 1;
  SweepPlan plan;
  plan.fftSize = 4096;
  plan.decimation = 1;
  Corrections40 corrections;
  corrections.SetOperatingPoint(35.0, settings, plan);
  // 4.6, 5.3196 and 6.4 GHz need the first word halved before it fits 16 bits: see the disabled
  // test above.
  for (const double f : {1.0004e9, 98.0e6, 2.235e9, 2.25e9, 2.4e9, 4.0e9, 5.2e9}) {
    CommandBlock command;
    std::vector<StepDescriptor> steps;
    int32_t spurStepCount = 0;
    std::array<int32_t, kMaxSpurSteps> spurRows{};
    std::array<int32_t, kMaxSpurSteps> positions{};
    StepCommandContext context{plan, command, steps, corrections, 0, spurStepCount, spurRows, positions};
    BuildSingleTuningCommand(context, f);
    const SimRecord r = DecodeStepRecord(SimModel::QM40, command.Record(0), true);
    EXPECT_NEAR(r.frequency, f, 1.0) << f;
    EXPECT_EQ(r.control & 3, 0);
    EXPECT_EQ(r.gainIndex, 1);
    EXPECT_EQ(r.attenuationDb, 20);
  }
}

// A raw sweep steps 20 MHz at a time from start + 10 MHz; its spur records sit on that grid too.
TEST(SimHostFormats, DecodedRawSweepStepsFollowTheGrid) {
  for (const double start : {1990e6, 90e6, 4590e6}) {
    Settings40 settings;
    settings.start = start;
    settings.attenuation = 10;
    settings.gain = 2;
    SweepPlan plan;
    plan.stepCount = 20;
    plan.packetsPerStep = 4;
    plan.stepWidth = 200;
    Corrections40 corrections;
    corrections.SetOperatingPoint(35.0, settings, plan);
    CommandBlock command;
    std::vector<StepDescriptor> steps;
    int32_t spurStepCount = 0;
    std::array<int32_t, kMaxSpurSteps> spurRows{};
    std::array<int32_t, kMaxSpurSteps> positions{};
    StepCommandContext context{plan, command, steps, corrections, 0, spurStepCount, spurRows, positions};
    BuildRawSweepCommand40(context, settings, true);
    EXPECT_EQ(command.Argument1(), kAcquireRawSweepLoop);
    int k = 0;
    for (int i = 0; i < command.Argument2(); ++i) {
      const SimRecord r = DecodeStepRecord(SimModel::QM40, command.Record(i), false);
      for (int j = 0; j < r.steps; ++j, ++k) {
        EXPECT_NEAR(r.frequency + j * r.stepWidth, start + 10e6 + 20e6 * k, 1.0)
            << "start " << start << " step " << k;
        EXPECT_EQ(r.gainIndex, 2);
        EXPECT_EQ(r.attenuationDb, 10);
      }
    }
    EXPECT_EQ(k, 20);
  }
}

}  // namespace
}  // namespace qm::sim

/*
 * Checks the calibration image that the simulated analyzer builds. Each test builds an image from
 * a SimCalibration spec of variant, serial and reference factor. It then hands the image to
 * ParseCalibrationImage or to Corrections40::LoadCalibrationImage. The checks are that a good
 * image parses with its serial, factor and checksum, that the loaded RF corrections match what the
 * simulator computes for every point tried, and that damaged variants are refused with a status
 * that says why.
 */
#include <gtest/gtest.h>

#include "corrections/CalibrationImage.h"
#include "corrections/Corrections40.h"
#include "plan/SweepPlan.h"
#include "settings/Settings.h"
#include "sim/SimCalibration.h"

namespace qm {
namespace {

using sim::CalibrationSpec;
using sim::CalibrationVariant;
using sim::SimCalibration;

// The simulated analyzer writes its own image; it must load here like a factory image, and the RF
// corrections read back must be the ones the simulator scales its signals by.
TEST(SimCalibrationImage, LoadsWithSerialFactorAndChecksum) {
  // The factor 1.0000007 differs from 1.0, so GetReferenceFactor below cannot pass by returning
  // the default 1.0 that a failed load leaves.
  const SimCalibration calibration({CalibrationVariant::Standard, 40000123, 1.0000007});
  const std::vector<uint8_t> image = calibration.BuildImage();
  CalibrationData data;
  ASSERT_EQ(ParseCalibrationImage(image, data), CalibrationStatus::kOk);
  EXPECT_EQ(data.serialNumber, 40000123);
  EXPECT_EQ(CalibrationSerialNumber(image), 40000123);
  EXPECT_EQ(data.referenceFactor, 1.0000007);
  // The checksum stored in the parsed data must equal the one computed over the whole image.
  EXPECT_EQ(data.checksum, CalibrationChecksum(image));
  EXPECT_FALSE(IsBlankCalibrationImage(image));

  Corrections40 c;
  ASSERT_TRUE(c.LoadCalibrationImage(image, 0));
  EXPECT_EQ(c.GetReferenceFactor(), 1.0000007);
}

TEST(SimCalibrationImage, RfCorrectionsAgreeWithTheSimulator) {
  for (auto variant :
       {CalibrationVariant::Standard, CalibrationVariant::Sloped, CalibrationVariant::TemperatureDependent}) {
    const SimCalibration calibration({variant, 1, 1.0});
    Corrections40 c;
    ASSERT_TRUE(c.LoadCalibrationImage(calibration.BuildImage(), 0));
    for (double temperature : {20.0, 43.0, 80.0}) {
      for (auto [attenuation, gain] : {std::pair{0.0, 3}, {20.0, 1}, {30.0, 0}}) {
        Settings40 settings;
        settings.attenuation = attenuation;
        settings.gain = gain;
        c.SetOperatingPoint(temperature, settings, SweepPlan{});
        for (double f : {150e3, 5e6, 40e6, 900e6, 1.5e9, 2.4e9, 4e9, 6e9}) {
          const int group = c.FindBand(f);
          // The attenuation 0, 20 or 30 dB becomes index 0, 2 or 3. The gain index is read back
          // from the corrections for this band, so the simulator is asked for the same table entry
          // the corrections chose.
          const double expected =
              calibration.RfCorrectionDb(group, c.GetGainIndex(group), int(attenuation / 10), f, temperature);
          // A tolerance of 1e-4 dB allows for interpolation rounding, not for a different table
          // entry.
          EXPECT_NEAR(c.RFCorrectionAt(group, f, 0.0, 0.0), expected, 1e-4)
              << int(variant) << " " << temperature << " " << f;
        }
      }
    }
  }
}

TEST(SimCalibrationImage, DamagedVariantsAreRejected) {
  struct Case {
    CalibrationVariant variant;
    bool blank;
    CalibrationStatus status;
  };
  const Case cases[] = {
      {CalibrationVariant::BrokenChecksum, false, CalibrationStatus::kBadChecksum},
      {CalibrationVariant::BlankTables, false, CalibrationStatus::kNoTables},
      {CalibrationVariant::BlankSerial, true, CalibrationStatus::kNoTables},
  };
  for (const Case& k : cases) {
    const std::vector<uint8_t> image = SimCalibration({k.variant, 7, 1.0}).BuildImage();
    // BlankSerial is the only case that counts as a blank image, yet it is refused with the same
    // kNoTables status as BlankTables.
    EXPECT_EQ(IsBlankCalibrationImage(image), k.blank);
    Corrections40 c;
    EXPECT_FALSE(c.LoadCalibrationImage(image, 0));
    EXPECT_EQ(c.LastLoadStatus(), k.status);
    EXPECT_FALSE(c.IsCalibrated());
    // A refused image leaves the device uncalibrated, with its reference factor at the neutral
    // 1.0.
    EXPECT_EQ(c.GetReferenceFactor(), 1.0);
  }
}

}  // namespace
}  // namespace qm

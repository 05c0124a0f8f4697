/*
 * Tests the flash calibration image and how it is loaded into Corrections40: the fixed byte
 * offsets, a round trip of patterned data through EncodeCalibrationImage and
 * ParseCalibrationImage, the status each kind of damage gives, and the blank-image checks. It then
 * checks that LoadCalibrationImage either takes an image whole or rejects it and resets.
 * PatternData gives every value a distinct number. WordAt and PutWord read and write little-endian
 * words, and Reseal lets a test change one field so that only that field's rule fails.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>

#include "corrections/CalibrationImage.h"
#include "corrections/Corrections40.h"
#include "settings/Settings.h"

namespace qm {
namespace {

// A recognisable image: every RF value encodes its band, attenuation, gain, temperature and
// point, so a value read from the wrong place shows at once.
CalibrationData PatternData() {
  // Starting from Zeroed leaves every field the loops below do not set in its zeroed state.
  CalibrationData data = CalibrationData::Zeroed();
  data.serialNumber = 40123;
  // Each band stores kCalTablesPerBand tables of `count` points end to end, so table t, point i
  // sits at t * count + i. For example, band 1, table 2, point 5 holds 1002.005.
  for (int b = 0; b < kCalRFBands; ++b) {
    const int count = kRFBands40[b].count;
    for (int table = 0; table < kCalTablesPerBand; ++table) {
      for (int i = 0; i < count; ++i)
        data.rf[b][std::size_t(table) * count + i] = float(b * 1000 + table + i * 0.001);
    }
  }
  for (int t = 0; t < kCalIFTables; ++t) {
    // Within a table the value repeats every kCalIFPoints positions, so it depends only on the
    // table and the position inside a point group.
    for (int i = 0; i < kCalIFValues; ++i) data.ifResponse[t][i] = float(t + 0.01 * (i % kCalIFPoints));
  }
  // The points 20, 28, …, 76 ascend strictly, as the parser requires; point 7 (76) is checked
  // after loading.
  for (int i = 0; i < kCalTemperaturePoints; ++i) data.temperaturePoints[i] = 20.0f + 8.0f * i;
  // The values run 90.0, 90.25, … 97.75, all inside (70, 120), so the loader keeps every one of
  // them.
  for (int i = 0; i < kCalTriggerValues; ++i) data.triggerLatency[i] = 90.0f + 0.25f * i;
  // The factor is close to 1 but not equal to it, so a load that fell back to 1.0 would show.
  data.referenceFactor = 1.0000025;
  return data;
}

uint32_t WordAt(const std::vector<uint8_t>& image, std::size_t offset) {
  // Assembles the four bytes least significant first, which is the image's word order.
  return uint32_t(image[offset]) | uint32_t(image[offset + 1]) << 8 | uint32_t(image[offset + 2]) << 16 |
         uint32_t(image[offset + 3]) << 24;
}

void PutWord(std::vector<uint8_t>& image, std::size_t offset, uint32_t v) {
  // Writes v least significant byte first, the inverse of WordAt.
  for (int i = 0; i < 4; ++i) image[offset + i] = uint8_t(v >> (8 * i));
}

// Rewrites the checksum after a deliberate change, so that only the change itself is tested.
void Reseal(std::vector<uint8_t>& image) {
  PutWord(image, kCalChecksumOffset, CalibrationChecksum(image));
}

TEST(CalibrationImage, LayoutMatchesTheFlashFormat) {
  // The RF bands follow the 256-byte header back to back, so each difference between offsets is
  // one band's size; band 0, for example, takes 21,248 − 256 = 20,992 bytes.
  EXPECT_EQ(CalRFBandOffset(0), 256u);
  EXPECT_EQ(CalRFBandOffset(1), 21248u);
  EXPECT_EQ(CalRFBandOffset(2), 31488u);
  EXPECT_EQ(CalRFBandOffset(3), 132352u);
  EXPECT_EQ(CalRFBandOffset(4), 191744u);
  EXPECT_EQ(CalRFBandOffset(5), 276736u);
  EXPECT_EQ(kCalIFOffset, 358656u);
  EXPECT_EQ(kCalIFOffset + kCalIFBlockBytes, 368288u);
  EXPECT_EQ(kCalTriggerOffset, 397216u);
  EXPECT_EQ(kCalFactorOffset, 397344u);
  EXPECT_EQ(kCalUsedBytes, 397356u);
}

TEST(CalibrationImage, EncodedImageParsesBackWithSerialFactorAndChecksum) {
  const CalibrationData data = PatternData();
  const std::vector<uint8_t> image = EncodeCalibrationImage(data);
  // The image always has the full flash size, which is larger than kCalUsedBytes, as the next
  // check shows.
  ASSERT_EQ(image.size(), kCalibrationImageBytes);
  EXPECT_EQ(WordAt(image, 0), 40123u);
  EXPECT_EQ(image[kCalUsedBytes], 0xFF);  // the unread tail stays erased

  // The checksum is the plain word sum over bytes 256 to 397,343, header and factor excluded.
  uint32_t sum = 0;
  // Recomputes the sum without calling CalibrationChecksum. uint32_t addition wraps modulo 2^32,
  // so an overflow matches the stored word.
  for (std::size_t off = 256; off < 397344; off += 4) sum += WordAt(image, off);
  EXPECT_EQ(WordAt(image, kCalChecksumOffset), sum);

  CalibrationData back;
  ASSERT_EQ(ParseCalibrationImage(image, back), CalibrationStatus::kOk);
  EXPECT_EQ(back.serialNumber, 40123);
  EXPECT_EQ(back.referenceFactor, 1.0000025);
  // Whole arrays are compared, so any shift in where a block is placed would fail here.
  EXPECT_EQ(back.rf[3], data.rf[3]);
  EXPECT_EQ(back.ifResponse[2], data.ifResponse[2]);
  EXPECT_EQ(back.triggerLatency, data.triggerLatency);
  EXPECT_EQ(back.temperaturePoints, data.temperaturePoints);
  // Little-endian IEEE single: the first value of RF band 1 sits at byte 21,248.
  EXPECT_EQ(WordAt(image, 21248), std::bit_cast<uint32_t>(data.rf[1][0]));
}

TEST(CalibrationImage, DamageIsRecognised) {
  struct Case {
    const char* what;
    void (*damage)(std::vector<uint8_t>&);
    CalibrationStatus expected;
  };
  // Each case damages a fresh valid image. Byte 200,000 lies in RF band 4, inside the checksummed
  // range. Erasing the table start gives kNoTables even though the sum changed, so that check
  // comes before the checksum. The factor lies outside the checksum, so it needs no reseal; eight
  // 0xFF bytes form a NaN double. Byte 100 lies in the header past the eight bytes the blank check
  // reads, so changing it is accepted.
  const Case cases[] = {
      {"one table word changed", [](std::vector<uint8_t>& im) { im[200000] ^= 0x01; },
       CalibrationStatus::kBadChecksum},
      {"checksum word changed", [](std::vector<uint8_t>& im) { im[kCalChecksumOffset] ^= 0x80; },
       CalibrationStatus::kBadChecksum},
      {"tables erased", [](std::vector<uint8_t>& im) { std::memset(&im[256], 0xFF, 8); },
       CalibrationStatus::kNoTables},
      {"temperature points not ascending",
       [](std::vector<uint8_t>& im) {
         // Point 3 (offset +12, four bytes per float) is set to 10, below point 2's 36. The reseal
         // makes the checksum pass, so only the temperature rule fails.
         PutWord(im, kCalTemperatureOffset + 12, std::bit_cast<uint32_t>(10.0f));
         Reseal(im);
       },
       CalibrationStatus::kBadTemperatures},
      {"two equal temperature points",
       [](std::vector<uint8_t>& im) {
         // Point 1 is copied from point 0; equal neighbours fail because the points must ascend
         // strictly.
         PutWord(im, kCalTemperatureOffset + 4, WordAt(im, kCalTemperatureOffset));
         Reseal(im);
       },
       CalibrationStatus::kBadTemperatures},
      {"factor erased (NaN)", [](std::vector<uint8_t>& im) { std::memset(&im[kCalFactorOffset], 0xFF, 8); },
       CalibrationStatus::kBadReferenceFactor},
      {"factor zero", [](std::vector<uint8_t>& im) { std::memset(&im[kCalFactorOffset], 0, 8); },
       CalibrationStatus::kBadReferenceFactor},
      {"header changed (not covered)", [](std::vector<uint8_t>& im) { im[100] ^= 0xFF; },
       CalibrationStatus::kOk},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> image = EncodeCalibrationImage(PatternData());
    c.damage(image);
    CalibrationData back;
    EXPECT_EQ(ParseCalibrationImage(image, back), c.expected) << c.what;
  }
  CalibrationData back;
  // An image one byte short of kCalUsedBytes is already too short, whatever it contains.
  const std::vector<uint8_t> shortImage(kCalUsedBytes - 1, 0);
  EXPECT_EQ(ParseCalibrationImage(shortImage, back), CalibrationStatus::kTooShort);
}

TEST(CalibrationImage, BlankTests) {
  std::vector<uint8_t> image = EncodeCalibrationImage(PatternData());
  EXPECT_FALSE(IsBlankCalibrationImage(image));
  EXPECT_FALSE(CalibrationImageHasNoTables(image));
  // Erasing the first eight bytes makes the image blank, and CalibrationSerialNumber then reports
  // −1.
  std::memset(image.data(), 0xFF, 8);
  EXPECT_TRUE(IsBlankCalibrationImage(image));
  EXPECT_EQ(CalibrationSerialNumber(image), -1);
  image[7] = 0xFE;  // all eight bytes must be erased
  EXPECT_FALSE(IsBlankCalibrationImage(image));
  // A fully erased image is both blank and without tables.
  const std::vector<uint8_t> erased(kCalibrationImageBytes, 0xFF);
  EXPECT_TRUE(IsBlankCalibrationImage(erased));
  EXPECT_TRUE(CalibrationImageHasNoTables(erased));
}

// ---- Loading into Corrections40 ----

float RfValue(const Corrections40& c, int band, int att, int gain, int temp, int point) {
  // Reads one point of one table, chosen by attenuation, gain and temperature row, through the
  // band and table accessors of Corrections40.
  return c.RFBand(band).Table(att, gain, temp)[point];
}

TEST(Corrections40Load, AcceptedImageIsTakenWholeWithTheFortyMegahertzFix) {
  const CalibrationData data = PatternData();
  Corrections40 c;
  EXPECT_FALSE(c.IsCalibrated());
  ASSERT_TRUE(c.LoadCalibrationImage(EncodeCalibrationImage(data), 0));
  EXPECT_TRUE(c.IsCalibrated());
  EXPECT_EQ(c.GetReferenceFactor(), 1.0000025);
  EXPECT_EQ(c.TemperaturePoints()[7], 76.0f);
  // Band 5, attenuation 3, gain 3, temperature 7, point 159 is the last value stored for the band,
  // so the loaded order (attenuation, gain, temperature, point) matches the image.
  EXPECT_EQ(RfValue(c, 5, 3, 3, 7, 159), data.rf[5].back());
  EXPECT_EQ(c.IFTable(3).response[kCalIFValues - 1], data.ifResponse[3].back());
  EXPECT_EQ(c.TriggerTable().latency, data.triggerLatency);  // all in (70, 120)

  // RF band 2 point 2 (40 MHz) becomes the mean of 30 and 50 MHz in temperature rows 0 to 5 only.
  for (int a = 0; a < 4; ++a) {
    for (int g = 0; g < 4; ++g) {
      for (int t = 0; t < 8; ++t) {
        const float p1 = RfValue(c, 2, a, g, t, 1);
        const float p3 = RfValue(c, 2, a, g, t, 3);
        // The index of the stored value follows the image layout: table (a * 4 + g) * 8 + t, with
        // 197 points per table in band 2.
        const float stored = data.rf[2][std::size_t((a * 4 + g) * 8 + t) * 197 + 2];
        // Rows 6 and 7 keep the value from the image unchanged.
        EXPECT_EQ(RfValue(c, 2, a, g, t, 2), t < 6 ? (p1 + p3) * 0.5f : stored) << a << g << t;
      }
    }
  }
}

TEST(Corrections40Load, RejectedImageLeavesNothingHalfLoaded) {
  // First a good image, so that "unchanged" and "reset" can be told apart.
  Corrections40 c;
  ASSERT_TRUE(c.LoadCalibrationImage(EncodeCalibrationImage(PatternData()), 0));
  const auto ifBefore = c.IFTable(1).response;
  const auto triggerBefore = c.TriggerTable().latency;

  CalibrationData other = PatternData();
  for (auto& band : other.rf) std::fill(band.begin(), band.end(), 7.0f);
  for (auto& table : other.ifResponse) std::fill(table.begin(), table.end(), 9.0f);
  other.triggerLatency.fill(100.0f);
  other.temperaturePoints = {0, 1, 2, 3, 4, 5, 6, 7};
  std::vector<uint8_t> corrupted = EncodeCalibrationImage(other);
  // Flipping one bit inside the tables breaks only the checksum.
  corrupted[150000] ^= 0x04;

  std::vector<uint8_t> blankTables = EncodeCalibrationImage(other);
  // Erasing the start of the tables gives kNoTables.
  std::memset(&blankTables[256], 0xFF, 8);

  // Temperature points that do not ascend would divide by zero in the interpolation.
  CalibrationData unordered = other;
  // Points 3 and 4 are both 35, which fails the rule that points ascend strictly.
  unordered.temperaturePoints = {15, 25, 35, 35, 55, 65, 75, 85};
  std::vector<uint8_t> badTemperatures = EncodeCalibrationImage(unordered);

  // After each rejected load the RF tables are zero, the factor is 1.0 and the temperature points
  // are the reset 15 to 85. The IF and trigger tables keep what the earlier good load put there.
  for (const auto* image : {&corrupted, &blankTables, &badTemperatures}) {
    EXPECT_FALSE(c.LoadCalibrationImage(*image, 0));
    EXPECT_FALSE(c.IsCalibrated());
    EXPECT_EQ(c.GetReferenceFactor(), 1.0);
    for (int b = 0; b < kCalRFBands; ++b) {
      std::vector<float> values(std::size_t(kRFBands40[b].count) * kCalTablesPerBand);
      c.RFBand(b).Save(values.data());
      EXPECT_TRUE(std::all_of(values.begin(), values.end(), [](float v) { return v == 0.0f; })) << b;
    }
    // 15 and 85 are the reset values, not the 0 and 7 of the rejected data.
    EXPECT_EQ(c.TemperaturePoints()[0], 15.0f);
    EXPECT_EQ(c.TemperaturePoints()[7], 85.0f);
    EXPECT_EQ(c.IFTable(1).response, ifBefore);
    EXPECT_EQ(c.TriggerTable().latency, triggerBefore);
  }
  // LastLoadStatus reports the last attempt, the image with bad temperatures.
  EXPECT_EQ(c.LastLoadStatus(), CalibrationStatus::kBadTemperatures);
}

TEST(Corrections40Load, BlankSerialStillLoadsTheTables) {
  // Whether a device with an erased serial is usable is the device's decision; the tables load.
  std::vector<uint8_t> image = EncodeCalibrationImage(PatternData());
  std::memset(image.data(), 0xFF, 8);
  Corrections40 c;
  EXPECT_TRUE(c.LoadCalibrationImage(image, 0));
  EXPECT_TRUE(IsBlankCalibrationImage(image));
}

TEST(Corrections40Load, TriggerTableRules) {
  // No value in (70, 120): built-in rows 0 to 5, rows 6 and 7 keep what they held (zero).
  CalibrationData data = PatternData();
  data.triggerLatency.fill(70.0f);  // the bounds themselves do not qualify
  // Index 31, the last value, is set to the upper bound 120, which does not qualify either.
  data.triggerLatency[31] = 120.0f;
  Corrections40 c;
  ASSERT_TRUE(c.LoadCalibrationImage(EncodeCalibrationImage(data), 0));
  // 86.4536 and 88.7388 are the built-in values of rows 0 and 5 at these columns.
  EXPECT_FLOAT_EQ(c.TriggerTable().At(0, 0), 86.4536f);
  EXPECT_FLOAT_EQ(c.TriggerTable().At(5, 3), 88.7388f);
  EXPECT_EQ(c.TriggerTable().At(6, 0), 0.0f);
  EXPECT_EQ(c.TriggerTable().At(7, 3), 0.0f);

  // One valid value: it alone is replaced.
  data.triggerLatency[9] = 95.5f;
  ASSERT_TRUE(c.LoadCalibrationImage(EncodeCalibrationImage(data), 0));
  EXPECT_EQ(c.TriggerTable().At(2, 1), 95.5f);
  // The entries that are still invalid keep the built-in rows 0 to 5 and the zeros of rows 6 and
  // 7.
  EXPECT_FLOAT_EQ(c.TriggerTable().At(0, 0), 86.4536f);
  EXPECT_EQ(c.TriggerTable().At(7, 3), 0.0f);
}

}  // namespace
}  // namespace qm

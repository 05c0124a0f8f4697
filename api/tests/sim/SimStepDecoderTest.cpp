#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "sim/SimStepDecoder.h"
#include "usb/ByteOrder.h"

namespace qm::sim {
namespace {

using Record = std::array<uint8_t, 16>;

Record MakeRecord(uint8_t control, uint8_t packetsCode, uint8_t bandCode, uint8_t levelCode, uint16_t lo2,
                  uint16_t lo1, uint16_t width, uint16_t packets, uint16_t steps) {
  Record r{};
  r[0] = control;
  r[1] = packetsCode;
  r[2] = bandCode;
  r[3] = levelCode;
  StoreU16(&r[4], lo2);
  StoreU16(&r[6], lo1);
  StoreU16(&r[8], width);
  StoreU16(&r[10], packets);
  StoreU16(&r[12], steps);
  return r;
}

// The first model's records as the host's builders write them, for every band row, gain and
// attenuation: the firmware must read back the step frequency, gain and attenuation.
TEST(SimStepDecoder, FirstModelRecordsRoundTrip) {
  struct Row {
    int code;
    double low, high, firstLoOffset, secondLo;
  };
  const Row rows[] = {{0, 100e3, 1.2e9, 2.44e9, 2.30e9},
                      {0, 1.2e9, 1.99e9, 2.44e9, 2.30e9},
                      {1, 1.99e9, 3.15e9, 1.26e9, 1.12e9},
                      {2, 3.15e9, 4.81e9, 2.44e9, 2.30e9},
                      {3, 4.81e9, 6.8e9, 1.26e9, 1.12e9}};
  const uint8_t base[] = {0x89, 0x48, 0x9A, 0x5A};
  const int groups[] = {0, 1, 2, 3, 4};
  for (int row = 0; row < 5; ++row) {
    const Row& b = rows[row];
    for (int gain = 0; gain < 4; ++gain) {
      for (int att = 0; att <= 30; att += 10) {
        const double f = std::floor((b.low + 0.3 * (b.high - b.low)) / 20e6) * 20e6;
        uint8_t band = base[b.code];
        if (gain > 1) band ^= b.code == 0 ? 0x08 : 0x04;
        if (gain == 0) band += 0x20;
        const uint8_t level = static_cast<uint8_t>((gain > 2 ? 0x80 : 0) + 0x40 + 2 * att);
        int lo1 = static_cast<int>(std::floor((b.firstLoOffset + f) / 100e3 + 0.5));
        uint16_t width = 200;
        if (b.code > 1) {
          lo1 /= 2;
          width /= 2;
        }
        const uint16_t lo2 = static_cast<uint16_t>(std::floor(b.secondLo / 100e3 + 0.5));
        const Record r = MakeRecord(1, 0x20, band, level, lo2, static_cast<uint16_t>(lo1), width, 4, 7);
        const SimRecord d = DecodeStepRecord(SimModel::QM40, r.data(), false);
        SCOPED_TRACE(testing::Message() << "row " << row << " gain " << gain << " att " << att);
        EXPECT_EQ(d.bandCode, b.code);
        EXPECT_EQ(d.group, groups[row]);
        EXPECT_EQ(d.gainIndex, gain);
        EXPECT_EQ(d.attenuationDb, att);
        EXPECT_DOUBLE_EQ(d.frequency, f);
        EXPECT_DOUBLE_EQ(d.stepWidth, 20e6);
        EXPECT_EQ(d.packetsPerStep, 4);
        EXPECT_EQ(d.steps, 7);
      }
    }
  }
}

TEST(SimStepDecoder, FirstModelExamples) {
  // Band code 2, gain 3, attenuation 10 dB: bytes 01 20 9E D4; the single-tuning words at 4 GHz.
  Record r = MakeRecord(0x01, 0x20, 0x9E, 0xD4, 23000, 32200, 200, 16, 4096);
  SimRecord d = DecodeStepRecord(SimModel::QM40, r.data(), true);
  EXPECT_EQ(d.bandCode, 2);
  EXPECT_EQ(d.gainIndex, 3);
  EXPECT_EQ(d.attenuationDb, 10);
  EXPECT_DOUBLE_EQ(d.frequency, 4.0e9);

  // 2,400 MHz in band row 2.
  r = MakeRecord(0x00, 0x40, 0x48, 0x40, 11200, 36600, 200, 16, 4096);
  d = DecodeStepRecord(SimModel::QM40, r.data(), true);
  EXPECT_DOUBLE_EQ(d.frequency, 2.4e9);

  // The self-calibration's measurement record: band code 0, gain 1, 30 dB, tuned to 0 Hz.
  r = MakeRecord(0x01, 0x00, 0x89, 0x7C, 23000, 24400, 0, 1, 288);
  d = DecodeStepRecord(SimModel::QM40, r.data(), false);
  EXPECT_EQ(d.gainIndex, 1);
  EXPECT_EQ(d.attenuationDb, 30);
  EXPECT_DOUBLE_EQ(d.frequency, 0.0);
  EXPECT_EQ(d.steps, 288);

  // A spur record (45 MHz step, both tuning frequencies 10 MHz up).
  r = MakeRecord(0x01, 0x00, 0x89, 0x40, 23100, 24950, 1, 1, 1);
  d = DecodeStepRecord(SimModel::QM40, r.data(), false);
  EXPECT_NEAR(d.frequency, 45e6, 1e-3);

  // An unknown band byte: no RF path.
  r = MakeRecord(0x01, 0x00, 0x12, 0x40, 23000, 24400, 0, 1, 1);
  EXPECT_FALSE(DecodeStepRecord(SimModel::QM40, r.data(), false).rfPath());
}

TEST(SimStepDecoder, SecondModelExamples) {
  // Band row 4 at 7 GHz: 400 kHz words, sub-code 3, level 0x60.
  Record r = MakeRecord(0x01, 0x23, 0x00, 0x60, 5700, 23550, 50, 4, 3);
  SimRecord d = DecodeStepRecord(SimModel::QM90, r.data(), false);
  EXPECT_EQ(d.bandCode, 4);
  EXPECT_DOUBLE_EQ(d.frequency, 7.0e9);
  EXPECT_DOUBLE_EQ(d.stepWidth, 20e6);

  // Single tuning at 10 GHz (row 7): the first word halved in a stream record.
  r = MakeRecord(0x00, 0x42, 0x00, 0xA0, 6400, 9475, 200, 16, 4096);
  d = DecodeStepRecord(SimModel::QM90, r.data(), true);
  EXPECT_EQ(d.bandCode, 7);
  EXPECT_DOUBLE_EQ(d.frequency, 10.0e9);

  // Every band row of the sweep records, with their own formula above 9.37 GHz.
  struct Row {
    int sub;
    uint8_t level;
    double f, firstLoOffset, secondLo;
  };
  const Row rows[] = {{0, 0x00, 1.0e9, 2.42e9, 2.28e9},  {0, 0x20, 2.4e9, 1.26e9, 1.12e9},
                      {1, 0x40, 3.6e9, 2.42e9, 2.28e9},  {2, 0x40, 5.0e9, 2.42e9, 2.28e9},
                      {3, 0x60, 7.0e9, 2.42e9, 2.28e9},  {4, 0x80, 8.8e9, 2.42e9, 2.28e9},
                      {2, 0x80, 9.6e9, -2.42e9, 2.56e9}, {2, 0xA0, 10.4e9, -2.42e9, 2.56e9},
                      {3, 0xA0, 12.0e9, -2.42e9, 2.56e9}};
  for (int code = 0; code < 9; ++code) {
    const Row& b = rows[code];
    const uint16_t lo1 = static_cast<uint16_t>(std::floor((b.firstLoOffset + b.f) / 400e3 + 0.5));
    const uint16_t lo2 = static_cast<uint16_t>(std::floor(b.secondLo / 400e3 + 0.5));
    r = MakeRecord(0x01, static_cast<uint8_t>(0x20 + b.sub), 0, b.level, lo2, lo1, 50, 4, 1);
    d = DecodeStepRecord(SimModel::QM90, r.data(), false);
    EXPECT_EQ(d.bandCode, code);
    EXPECT_DOUBLE_EQ(d.frequency, b.f) << "code " << code;
    EXPECT_EQ(d.gainIndex, 0);
    EXPECT_EQ(d.attenuationDb, 0);
  }
}

}  // namespace
}  // namespace qm::sim

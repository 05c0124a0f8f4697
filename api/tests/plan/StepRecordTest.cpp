/*
 * Checks how a step record's 16 bytes are built. EncodeStepControl fills the first four bytes
 * (control, packets code, band code and level code) from a StepControlParams and an IO byte, and
 * leaves the rest alone. PacketsExponentOf turns a packet count into the exponent and the
 * not-power-of-two flag that those params carry. EncodeTo and DecodeFrom give a fixed
 * little-endian layout that round-trips. Every expected byte is a fixed table value, not one
 * derived in the test.
 */
#include <gtest/gtest.h>

#include <array>

#include "plan/StepRecord.h"

namespace qm {
namespace {

// Starts with a marked word in the record's later bytes and checks it after encoding, so a write
// past the four control bytes fails the test.
std::array<uint8_t, 4> ControlBytes(const StepControlParams& p, int io) {
  StepRecord r;
  r.loWord1 = 0x1234;  // bytes 4 to 15 are not touched
  EncodeStepControl(r, p, io);
  EXPECT_EQ(r.loWord1, 0x1234);
  return {r.control, r.packetsCode, r.bandCode, r.levelCode};
}

TEST(StepControl, ExampleRecord) {
  // Band code 2, gain index 3, attenuation 10 dB, 4 packets per step, IO byte 0.
  const PacketsExponent e = PacketsExponentOf(4);
  EXPECT_EQ(ControlBytes({2, 10, 3, e.k, false, e.nonPowerOfTwo}, 0),
            (std::array<uint8_t, 4>{0x01, 0x20, 0x9E, 0xD4}));
}

TEST(StepControl, BandCodeByGain) {
  const uint8_t expected[4][4] = {
      {0xA9, 0x89, 0x81, 0x81},
      {0x68, 0x48, 0x4C, 0x4C},
      {0xBA, 0x9A, 0x9E, 0x9E},
      {0x7A, 0x5A, 0x5E, 0x5E},
  };
  for (int code = 0; code < 4; ++code) {
    for (int gain = 0; gain < 4; ++gain) {
      EXPECT_EQ(ControlBytes({code, 0, gain, 0, false, false}, 0)[2], expected[code][gain])
          << code << " " << gain;
    }
  }
}

TEST(StepControl, ControlAndLevelBytes) {
  struct Case {
    StepControlParams params;
    int io;
    uint8_t control;
    uint8_t level;
  };
  const Case cases[] = {
      {{0, 0, 1, 4, true, false}, 0x00, 0x00, 0x40},  // a stream: the IO byte alone
      {{0, 0, 1, 4, true, false}, 0x4C, 0x4C, 0x40},
      {{0, 0, 1, 5, false, true}, 0x00, 0x03, 0x40},   // not a power of two
      {{0, 0, 1, 5, false, false}, 0x40, 0x41, 0x40},  // finite, IO ORed in
      {{0, 30, 2, 0, false, false}, 0x00, 0x01, 0x7C},
      {{0, 30, 3, 0, false, false}, 0x00, 0x01, 0xFC},
      {{0, -1, 1, 0, false, false}, 0x00, 0x01, 0x3E},  // a raw sweep's automatic attenuation
  };
  for (const Case& k : cases) {
    const auto bytes = ControlBytes(k.params, k.io);
    EXPECT_EQ(bytes[0], k.control);
    // The packets code is the exponent shifted into the high four bits.
    EXPECT_EQ(bytes[1], uint8_t(k.params.packetsExponent << 4));
    EXPECT_EQ(bytes[3], k.level);
  }
}

TEST(StepControl, PacketsExponent) {
  struct Case {
    uint32_t packets;
    int k;
    bool nonPowerOfTwo;
  };
  // k is floor(log2(packets)), and the flag marks counts that are not a power of two. For example,
  // 48 lies between 32 and 64, so k = 5 with the flag set, while 64 gives k = 6 without it. Zero
  // is treated like one.
  const Case cases[] = {{0, 0, false},  {1, 0, false},     {3, 1, true},      {4, 2, false},
                        {32, 5, false}, {48, 5, true},     {63, 5, true},     {64, 6, false},
                        {384, 8, true}, {32767, 14, true}, {32768, 15, false}};
  for (const Case& c : cases) {
    const PacketsExponent e = PacketsExponentOf(c.packets);
    EXPECT_EQ(e.k, c.k) << c.packets;
    EXPECT_EQ(e.nonPowerOfTwo, c.nonPowerOfTwo) << c.packets;
  }
}

TEST(StepRecordBytes, LittleEndianLayout) {
  StepRecord r;
  r.control = 0x01;
  r.packetsCode = 0x20;
  r.bandCode = 0x9E;
  r.levelCode = 0xD4;
  r.loWord2 = 23000;  // 0x59D8
  r.loWord1 = 28000;  // 0x6D60
  r.stepWidthWord = 100;
  r.packetsPerStep = 4;
  r.stepsInRecord = 0x0102;
  uint8_t bytes[16];
  r.EncodeTo(bytes);
  // Each two-byte field goes low byte first: loWord2 0x59D8 appears as D8 59 and stepsInRecord
  // 0x0102 as 02 01, and the last two bytes stay zero.
  const uint8_t expected[16] = {0x01, 0x20, 0x9E, 0xD4, 0xD8, 0x59, 0x60, 0x6D,
                                0x64, 0x00, 0x04, 0x00, 0x02, 0x01, 0x00, 0x00};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(bytes[i], expected[i]) << i;
  // Decoding the encoded bytes gives back an equal record.
  EXPECT_EQ(StepRecord::DecodeFrom(bytes), r);
}

}  // namespace
}  // namespace qm

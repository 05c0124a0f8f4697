/*
 * Tests the native bandwidth table and the sizing helpers beside it. The rows are checked against
 * 80e6 / fftSize (bin width) and 2.02 × 80e6 / fftSize (RBW). The other tests cover the
 * nearest-row lookup, the FFT size chosen for a requested RBW, FFT-length rounding, and rounding
 * of sweep packet and step counts.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "dsp/NativeBandwidthTable.h"

namespace qm {
namespace {

TEST(NativeBandwidthTable, RowsFollowTheirSizes) {
  ASSERT_EQ(NativeBandwidthTable.size(), 25u);
  for (std::size_t row = 0; row < NativeBandwidthTable.size(); ++row) {
    const NativeBandwidth& r = NativeBandwidthTable[row];
    // Stored decimals are rounded to eight or more significant digits.
    EXPECT_NEAR(r.binWidth, 80e6 / r.fftSize, 5e-8 * r.binWidth) << row;
    EXPECT_NEAR(r.rbw, 2.02 * 80e6 / r.fftSize, 1e-8 * r.rbw) << row;
    if (row > 0) {
      // RBW must fall strictly from row to row, which the nearest-row lookup below relies on to
      // map large bandwidths to row 0.
      EXPECT_LT(r.rbw, NativeBandwidthTable[row - 1].rbw) << row;
    }
  }
  // No 16,777,216 row: the RBW falls by four between rows 19 and 20.
  EXPECT_EQ(NativeBandwidthTable[19].fftSize, 8388608);
  EXPECT_EQ(NativeBandwidthTable[20].fftSize, 33554432);
  // Stored values are compared exactly: 80e6 / 65536 = 1220.703125 is kept as 1220.70313.
  EXPECT_EQ(NativeBandwidthTable[12].binWidth, 1220.70313);
  EXPECT_EQ(NativeBandwidthTable[24].rbw, 0.301003456);
  // Equals 2.02 × 80e6 / 16.
  EXPECT_EQ(kMaxNativeRbw, 10100000.0);
}

TEST(NativeBandwidthTable, FindNearestRow) {
  const struct {
    double bandwidth;
    int row;
  } cases[] = {
      {10000, 10},
      {3000, 12},
      {0.3, 24},
      {1e9, 0},
      {-5, 24},
      {0, 24},
      {7397.4609375, 10},  // exactly midway between rows 10 and 11: the
                           // larger RBW wins
      {19.26422119, 19},
      {4.816055298, 20},
      {12, 20},
      {std::numeric_limits<double>::infinity(), 0},
  };
  // Ties go to the larger RBW. The 7397.46 case is the arithmetic mean of rows 10 and 11 (about
  // 9863.28 and 4931.64). Values at or below zero map to the last row; values above the first row,
  // infinity included, map to row 0.
  for (const auto& c : cases) EXPECT_EQ(FindNativeBandwidth(c.bandwidth), c.row) << c.bandwidth;
}

TEST(NativeBandwidthTable, FftSizeForBandwidth) {
  const struct {
    double rbw;
    std::int32_t fftSize;
    double effective;
  } cases[] = {
      {10000, 32768, 2.56},
      {10100000, 32, 2.525},
      {0.301003456, 1073741824, 0.301003456 * 0.625 * 1073741824 / 80e6},
      {256e6, 1, 2.0},  // 80e6 / (rbw / 3.2) = 1: k = 0
      {1e9, 0, 0},      // negative exponent
      {0.1, 0, 0},      // 2^32 does not fit the signed size
      {0, 0, 0},
      {-1, 0, 0},
      {std::numeric_limits<double>::quiet_NaN(), 0, 0},
      {std::numeric_limits<double>::infinity(), 0, 0},
  };
  // The expected values follow fftSize = 80e6 × 3.2 / rbw rounded up to a power of two, with
  // effective = rbw × 0.625 × fftSize / 80e6. For example, 10000 gives 25600, then 32768, then
  // 2.56. Any failure gives 0 and 0.
  for (const auto& c : cases) {
    const FftSizeAndBandwidth r = FftSizeForBandwidth(c.rbw);
    EXPECT_EQ(r.fftSize, c.fftSize) << c.rbw;
    EXPECT_DOUBLE_EQ(r.effectiveBandwidth, c.effective) << c.rbw;
  }
}

TEST(NativeBandwidthTable, RoundFftLength) {
  const struct {
    std::uint32_t n, rounded;
  } cases[] = {
      {1, 1},
      {2, 2},
      {3, 4},
      {32, 32},
      {33, 48},
      {40, 48},
      {48, 48},
      {49, 64},
      {65, 96},
      {70, 96},
      {97, 128},
      {100, 128},
      {129, 192},
      {(1u << 29) + 1, 3u << 28},
      {1u << 30, 1u << 30},
      {(1u << 29) * 3 / 2 + 1, 1u << 30},
      // Refused: there is no rounding of 0, and nothing above 2^30 fits.
      {0, 0},
      {(1u << 30) + 1, 0},
      {0xFFFFFFFFu, 0},
  };
  // Rounds up to the next power of two or 1.5 × a power of two: 33 to 48, 49 to 64, 65 to 96,
  // while 3 goes to 4.
  for (const auto& c : cases) EXPECT_EQ(RoundFftLength(c.n), c.rounded) << c.n;
}

TEST(NativeBandwidthTable, RoundSweepBlocks) {
  const struct {
    std::uint32_t packets, steps;
    bool ok;
    std::uint32_t roundedPackets, roundedSteps;
  } cases[] = {
      {3, 5, true, 4, 8},
      {1, 1, true, 16, 1},
      {40, 7, true, 48, 7},
      {1, 3, true, 4, 4},
      {2, 9, true, 2, 16},
      {16, 3, true, 16, 3},
      {1, 1u << 30, true, 1, 1u << 30},
      {0, 5, false, 0, 5},
      {5, 0, false, 5, 0},
      {(1u << 30) + 1, 1, false, (1u << 30) + 1, 1},
      {1, (1u << 30) + 1, false, 1, (1u << 30) + 1},
  };
  for (const auto& c : cases) {
    std::uint32_t packets = c.packets, steps = c.steps;
    // Both counts are in/out. On success their product is made a multiple of 16 (3, 5 becomes 4,
    // 8; 2, 9 becomes 2, 16). A zero count, or a count above 2^30, returns false and leaves both
    // unchanged.
    EXPECT_EQ(RoundSweepBlocks(packets, steps), c.ok) << c.packets << " " << c.steps;
    EXPECT_EQ(packets, c.roundedPackets) << c.packets << " " << c.steps;
    EXPECT_EQ(steps, c.roundedSteps) << c.packets << " " << c.steps;
    if (c.ok) {
      EXPECT_EQ(std::uint64_t{packets} * steps % 16, 0u);
    }
  }
}

}  // namespace
}  // namespace qm

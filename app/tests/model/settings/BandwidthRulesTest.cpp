#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "model/settings/BandwidthRules.h"

namespace {

// Each RBW type reads its own table, with rows from a file held to that table's ends; an EMC row
// brings its own VBW, the other tables' VBW is the row's RBW.
TEST(BandwidthRules, EachTypeReadsItsOwnTableHeldToItsEnds) {
  struct Case {
    int rbwType, asked, held;
    double rbw, vbw;
    int fftLength;
  };
  const Case cases[] = {
      {qmNativeRbw, -1, 0, 0.301003456, 0.301003456, 536870912},
      {qmNativeRbw, 20, 20, 315625, 315625, 512},
      {qmNativeRbw, 26, 25, 10100000, 10100000, 16},
      {qmNonNativeRbw, -7, 0, 10, 10, 33554432},
      {qmNonNativeRbw, 6, 6, 10000, 10000, 65535},
      {qmNonNativeRbw, 13, 12, 10000000, 10000000, 64},
      {kEmcRbw, -1, 0, 200, 30, 1048576},
      {kEmcRbw, 1, 1, 9000, 1000, 65535},
      {kEmcRbw, 3, 2, 120000, 1000, 2048},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.rbwType << " row " << c.asked);
    const BandwidthRow row = BandwidthRowOf(c.rbwType, c.asked);
    EXPECT_EQ(row.row, c.held);
    EXPECT_EQ(row.rbw, c.rbw);
    EXPECT_EQ(row.vbw, c.vbw);
    EXPECT_EQ(row.fftLength, c.fftLength);
  }
  EXPECT_EQ(LastRow(qmNativeRbw), 25);
  EXPECT_EQ(LastRow(qmNonNativeRbw), 12);
  EXPECT_EQ(LastRow(kEmcRbw), 2);
}

// The FFT the library takes for an RBW: a native RBW the nearest row it has an FFT for, a non-native
// one the power of two its formula rounds to, and none for an RBW it cannot analyse.
TEST(BandwidthRules, LibraryFftLengthIsTheLibrarysChoice) {
  struct Case {
    int rbwType;
    double rbw;
    int fftLength;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {qmNativeRbw, 315625, 512},
      {qmNativeRbw, 9.632110596, 33554432},  // the row without an FFT takes the nearer neighbour
      {qmNativeRbw, 473437.5, 256},          // half way between two rows: the wider
      {qmNativeRbw, 1e12, 16},
      {qmNonNativeRbw, 1000000, 256},  // 80 MHz / (1 MHz / 3.2) is 256 exactly
      {qmNonNativeRbw, 300000, 1024},
      {qmNonNativeRbw, 10000, 32768},
      {kEmcRbw, 120000, 4096},
      {qmNonNativeRbw, 0, 0},
      {qmNonNativeRbw, -300, 0},
      {qmNonNativeRbw, nan, 0},
      {qmNonNativeRbw, inf, 0},
      {qmNonNativeRbw, 1e-3, 0},  // longer than the library's FFTs
      {qmNonNativeRbw, 1e12, 0},  // shorter than one point
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.rbwType << " rbw " << c.rbw);
    EXPECT_EQ(LibraryFftLength(c.rbwType, c.rbw), c.fftLength);
  }
}

}  // namespace

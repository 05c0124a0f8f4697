/*
 * Checks ApplyTraceCorrection. On a log scale each table entry is added to min and max, and on a
 * linear scale it multiplies them. Only the first count entries are touched, and a null min
 * pointer is accepted, in which case only max changes.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engines/TraceCorrection.h"

namespace qm {
namespace {

// Decibels add, voltage factors multiply; a missing trace is skipped and the count bounds the work.
TEST(TraceCorrection, AddsOnALogScaleAndMultipliesOnALinearOne) {
  const std::vector<double> table = {1.0, -2.0, 0.5, 4.0};
  struct Case {
    bool logScale;
    std::vector<double> expectedMax;
  } cases[] = {{true, {11.0, 8.0, 10.5, 10.0}}, {false, {10.0, -20.0, 5.0, 10.0}}};
  for (const Case& c : cases) {
    std::vector<double> mx(4, 10.0), mn(4, -1.0);
    // With a count of 3 the table's last 4.0 is never used, so index 3 keeps 10.0 and -1.0 on both
    // scales.
    ApplyTraceCorrection(c.logScale, table.data(), mn.data(), mx.data(), 3);
    EXPECT_EQ(mx, c.expectedMax) << c.logScale;
    if (c.logScale) {
      EXPECT_EQ(mn, (std::vector<double>{0.0, -3.0, -0.5, -1.0}));
    } else {
      EXPECT_EQ(mn, (std::vector<double>{-1.0, 2.0, -0.5, -1.0}));
    }
    ApplyTraceCorrection(c.logScale, table.data(), nullptr, mx.data(), 0);
    EXPECT_EQ(mx, c.expectedMax) << "a count of 0 changes nothing";
    ApplyTraceCorrection(c.logScale, table.data(), nullptr, mx.data(), 1);
    // Index 0 meets the table's 1.0 a second time: 11 + 1 = 12 in decibels, while 10 × 1 stays 10
    // on the linear scale.
    EXPECT_EQ(mx[0], c.logScale ? 12.0 : 10.0);
  }
}

}  // namespace
}  // namespace qm

/*
 * Checks the amplitude conversion table: literal cells matched exactly, a round trip through every
 * pair of units, the unguarded logarithm of a zero or negative linear value, and refusal of unit
 * numbers outside the table. The power helpers come last; they write their result through a
 * pointer instead of returning it.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "model/units/AmplitudeUnit.h"

namespace {

// Unwraps the optional without checking, so only pairs the table covers may go through here; the
// refusal test calls ConvertAmplitude itself.
double Convert(int from, int to, double x) {
  return ConvertAmplitude(from, to, x).value();
}

TEST(AmplitudeUnit, LiteralCells) {
  struct Case {
    int from, to;
    double x, expected;
  };
  // EXPECT_DOUBLE_EQ allows only four units in the last place, so each expected value is the
  // table's exact constant; the mV and uV rows are written as 10 to the power level * 0.05 to meet
  // that tolerance.
  const Case cases[] = {
      {AmplitudeUnit::dBm, AmplitudeUnit::dBuV, 0, 106.98},  // the direct cell keeps 106.98
      {AmplitudeUnit::dBuV, AmplitudeUnit::dBm, 106.98, 0},
      {AmplitudeUnit::dBW, AmplitudeUnit::dBuV, 0, 136.9897},
      {AmplitudeUnit::dBuW, AmplitudeUnit::dBuV, 0, 76.9897},
      {AmplitudeUnit::dBm, AmplitudeUnit::mV, 0, std::pow(10.0, 46.9897 * 0.05)},
      {AmplitudeUnit::dBm, AmplitudeUnit::uV, 0, std::pow(10.0, 106.9897 * 0.05)},
      {AmplitudeUnit::dBm, AmplitudeUnit::dBV, 0, -13.0103},
      {AmplitudeUnit::dBV, AmplitudeUnit::dBW, 0, -16.9897},
      {AmplitudeUnit::mV, AmplitudeUnit::dBm, 1, -46.9897},
      {AmplitudeUnit::V, AmplitudeUnit::dBuV, 1, 120},
      {AmplitudeUnit::uV, AmplitudeUnit::V, 5, 5e-6},
      {AmplitudeUnit::V, AmplitudeUnit::uV, 2, 2e6},
      {AmplitudeUnit::mV, AmplitudeUnit::mV, 3.5, 3.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << UnitName(c.from) << " -> " << UnitName(c.to));
    EXPECT_DOUBLE_EQ(Convert(c.from, c.to, c.x), c.expected);
  }
  // 0 dBm is 223.607 mV, and 106.9897 dBuV by way of uV.
  EXPECT_NEAR(Convert(AmplitudeUnit::dBm, AmplitudeUnit::mV, 0), 223.607, 5e-4);
  const double uv = Convert(AmplitudeUnit::dBm, AmplitudeUnit::uV, 0);
  EXPECT_NEAR(Convert(AmplitudeUnit::uV, AmplitudeUnit::dBuV, uv), 106.9897, 1e-9);
}

TEST(AmplitudeUnit, EveryCellIsUndoneByItsOpposite) {
  for (int from = kFirstAmplitudeUnit; from <= kLastAmplitudeUnit; ++from) {
    for (int to = kFirstAmplitudeUnit; to <= kLastAmplitudeUnit; ++to) {
      const double start = IsLinearUnit(from) ? 12.5 : -37.25;
      const double back = Convert(to, from, Convert(from, to, start));
      // The bound grows with the start value: 1.25e-8 for 12.5 and 3.725e-8 for -37.25, and never
      // less than 1e-9.
      EXPECT_NEAR(back, start, 1e-9 * std::max(1.0, std::fabs(start)))
          << UnitName(from) << " -> " << UnitName(to);
    }
  }
}

TEST(AmplitudeUnit, LinearZeroAndNegativeAreNotGuarded) {
  // 0 mV reaches the logarithm unchecked and comes back infinite; -1 mV gives NaN.
  EXPECT_TRUE(std::isinf(Convert(AmplitudeUnit::mV, AmplitudeUnit::dBm, 0)));
  EXPECT_TRUE(std::isnan(Convert(AmplitudeUnit::mV, AmplitudeUnit::dBm, -1)));
}

TEST(AmplitudeUnit, UnitsOutsideTheTableAreChecked) {
  const int bad[] = {-1, 0, 3, 13, 15, 1000};
  for (int unit : bad) {
    EXPECT_FALSE(ConvertAmplitude(unit, AmplitudeUnit::dBm, 1).has_value()) << unit;
    EXPECT_FALSE(ConvertAmplitude(AmplitudeUnit::dBm, unit, 1).has_value()) << unit;
    EXPECT_EQ(ConvertAmplitudeOrKeep(unit, AmplitudeUnit::dBm, 7.0), 7.0);
  }
  // Naming reaches further than conversion: 0 is refused above yet named Hz, while -1 and 15 give
  // an empty name.
  EXPECT_EQ(UnitName(-1), "");
  EXPECT_EQ(UnitName(15), "");
  EXPECT_EQ(UnitName(0), "Hz");
  EXPECT_EQ(UnitName(AmplitudeUnit::dBuV), "dBuV");
  EXPECT_EQ(UnitName(14), "dB");
}

TEST(AmplitudeUnit, PowerHelpers) {
  double r = 0;
  // 20 dB is 10^(20/10) = 100 as a power ratio, and 1000 back is 10 * log10(1000) = 30 dB.
  DbToPowerRatio(20, &r);
  EXPECT_DOUBLE_EQ(r, 100);
  PowerRatioToDb(1000, &r);
  EXPECT_DOUBLE_EQ(r, 30);
  Square(-3, &r);
  EXPECT_DOUBLE_EQ(r, 9);
  SquareRoot(16, &r);
  EXPECT_DOUBLE_EQ(r, 4);
}

}  // namespace

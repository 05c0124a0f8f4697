/*
 * Checks how numbers become display text and back: frequencies scaled to a unit prefix with
 * decimals chosen by size, fixed and unit-suffixed forms, a timestamp, strict parsing, and that
 * none of these follow a comma locale.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <string>

#include "model/units/AmplitudeUnit.h"
#include "model/units/NumberFormat.h"

namespace {

TEST(NumberFormat, FrequencyAtItsThresholds) {
  struct Case {
    double x;
    const char* text;
  };
  // The decimals are chosen before rounding, so 9.999 takes the two-decimal band and prints 10.00,
  // and 999.9 prints 1000 Hz. Negatives and values below 1 keep three decimals in Hz, even -2e9;
  // both GHz cases show three decimals.
  const Case cases[] = {
      {-5, "-5.000 Hz"},    {-2e9, "-2000000000.000 Hz"},
      {0, "0.000 Hz"},      {0.5, "0.500 Hz"},
      {1, "1.00 Hz"},       {9.999, "10.00 Hz"},
      {10, "10.0 Hz"},      {100, "100 Hz"},
      {999.9, "1000 Hz"},   {1000, "1.00 kHz"},
      {10000, "10.0 kHz"},  {100000, "100 kHz"},
      {999999, "1000 kHz"}, {1e6, "1.00 MHz"},
      {1e7, "10.0 MHz"},    {1e8, "100 MHz"},
      {1e9, "1.000 GHz"},   {6.5e9, "6.500 GHz"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatFrequency(c.x), c.text) << c.x;
}

TEST(NumberFormat, PreciseFrequencyKHzMHzAndFixed) {
  // Unlike FormatFrequency, the precise form prints seven decimals and scales negatives by their
  // size, so -2500000 becomes MHz.
  EXPECT_EQ(FormatFrequencyPrecise(999.5), "999.5000000 Hz");
  EXPECT_EQ(FormatFrequencyPrecise(1000), "1.0000000 kHz");
  EXPECT_EQ(FormatFrequencyPrecise(-2500000), "-2.5000000 MHz");
  EXPECT_EQ(FormatFrequencyPrecise(1e9), "1.0000000 GHz");

  // 999999 is 999.999 kHz, which rounds to 1000.0 at one decimal; MHz starts only at 1000000, and
  // false drops the unit.
  EXPECT_EQ(FormatKHzMHz(1, 999999, true), "1000.0 kHz");
  EXPECT_EQ(FormatKHzMHz(1, 1000000, true), "1.0 MHz");
  EXPECT_EQ(FormatKHzMHz(1, -2500000, true), "-2.5 MHz");
  EXPECT_EQ(FormatKHzMHz(3, 12345, false), "12.345");

  EXPECT_EQ(FormatFixed(2, 3.14159), "3.14");
  EXPECT_EQ(FormatFixed(0, 2.5), "2");  // round half to even, as printf
  EXPECT_EQ(FormatFixed(6, -1.0), "-1.000000");

  // Five significant digits, in exponent form once 1234567 needs it; an unknown unit still gets
  // the space.
  EXPECT_EQ(FormatWithUnit(AmplitudeUnit::dBm, -20), "-20 dBm");
  EXPECT_EQ(FormatWithUnit(AmplitudeUnit::mV, 223.6068), "223.61 mV");
  EXPECT_EQ(FormatWithUnit(AmplitudeUnit::uV, 1234567), "1.2346e+06 uV");
  EXPECT_EQ(FormatWithUnit(99, 1.5), "1.5 ");
}

TEST(NumberFormat, Timestamp) {
  // Day/month/year, two spaces, then the time with milliseconds padded to three digits; a year of
  // 7 prints as 07.
  SystemTime t;
  t.year = 2026;
  t.month = 12;
  t.day = 13;
  t.hour = 6;
  t.minute = 15;
  t.second = 7;
  t.milliseconds = 123;
  EXPECT_EQ(FormatTimestamp(t), "13/12/2026  06:15:07:123");
  t.milliseconds = 5;
  t.year = 7;
  EXPECT_EQ(FormatTimestamp(t), "13/12/07  06:15:07:005");
}

TEST(NumberFormat, ParseDouble) {
  EXPECT_EQ(ParseDouble(" 12.5 ").value(), 12.5);
  EXPECT_EQ(ParseDouble("+3").value(), 3);
  EXPECT_EQ(ParseDouble("-1e-3").value(), -1e-3);
  EXPECT_FALSE(ParseDouble("").has_value());
  EXPECT_FALSE(ParseDouble("1,5").has_value());
  EXPECT_FALSE(ParseDouble("12abc").has_value());
  EXPECT_FALSE(ParseDouble("+-1").has_value());
}

// The program runs under the user's locale; numbers must still use a decimal point.
TEST(NumberFormat, CommaLocaleStillWritesAndReadsAPoint) {
  // Copied because the pointer setlocale returns may be overwritten by the next call, which would
  // lose the locale to restore.
  const std::string previous = std::setlocale(LC_ALL, nullptr);
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) {
    GTEST_SKIP() << "locale de_DE.UTF-8 is not installed (scripts/setup generates it)";
  }
  char probe[32];
  std::snprintf(probe, sizeof probe, "%.1f", 1.5);
  const bool commaLocale = std::string(probe) == "1,5";
  const std::string fixed = FormatFixed(3, 1.25);
  const std::string freq = FormatFrequency(2.5e6);
  const std::string unit = FormatWithUnit(AmplitudeUnit::dBm, -3.5);
  const std::string khz = FormatKHzMHz(1, 1500, true);
  const auto parsed = ParseDouble("2.75");
  const auto comma = ParseDouble("2,75");
  // Restored before any check, so a failed ASSERT below cannot leave later tests in the comma
  // locale.
  std::setlocale(LC_ALL, previous.c_str());

  EXPECT_TRUE(commaLocale) << "the test locale should write a decimal comma";
  EXPECT_EQ(fixed, "1.250");
  EXPECT_EQ(freq, "2.50 MHz");
  EXPECT_EQ(unit, "-3.5 dBm");
  EXPECT_EQ(khz, "1.5 kHz");
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(*parsed, 2.75);
  EXPECT_FALSE(comma.has_value());
}

}  // namespace

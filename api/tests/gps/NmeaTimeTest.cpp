// The GPS clock arithmetic and the "$GPRMC" reader on fixed bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "gps/NmeaTime.h"

namespace qm {
namespace {

std::optional<double> Find(const std::string& text) {
  return FindRmcTime(text.data(), text.size());
}

TEST(NmeaTimeTest, WorkedCases) {
  // 12:59:59.500 on the system clock, GPS 13:00:00.2, 0.1 s of line time: the nearest double to
  // 130000.2 lies below it, so its milliseconds truncate to 199.
  EXPECT_NEAR(GpsSecondsInHour(130000.2), 0.199, 1e-9);
  EXPECT_NEAR(LineDelay(48, 9600), 0.1, 1e-12);
  EXPECT_NEAR(FoldedOffset(59 * 60 + 59.5 - 0.1, 0.199), -0.799, 1e-9);
  EXPECT_NEAR(GpsSecondsInHour(123456.789), 2096.789, 1e-9);
  // Folded into +-1,800 s either way.
  EXPECT_NEAR(FoldedOffset(10, 3590), 20, 1e-9);
  EXPECT_NEAR(FoldedOffset(1800, 0), 1800, 1e-9);
  EXPECT_NEAR(FoldedOffset(1800.5, 0), -1799.5, 1e-9);
  EXPECT_NEAR(FoldedOffset(0, 1800.5), 1799.5, 1e-9);

  // The same case through the whole measurement: 48 bytes read at 9,600 baud.
  std::string text = "$GPRMC,130000.200,A,4807.038,N,01131.000,E,,,";
  text.resize(48, ',');
  const std::optional<double> offset = OffsetFromReceiverText(text.data(), text.size(), 9600, 59, 59, 500);
  ASSERT_TRUE(offset);
  EXPECT_NEAR(*offset, -0.799, 1e-9);
}

TEST(NmeaTimeTest, ReadsOnlyAUsableTimeField) {
  const std::string valid = "$GPRMC,123519.25,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*4A\r\n";
  struct Case {
    const char* name;
    std::string text;
    std::optional<double> want;
  } cases[] = {
      {"plain", "$GPRMC,123519,A,4807.038,N*00", std::nullopt},  // checksum present and wrong
      {"no checksum", "$GPRMC,123519,A,4807.038,N,01131.000,E\r\n", 123519},
      {"milliseconds", "$GPRMC,123519.125,A,\r\n", 123519.125},
      {"empty time (no fix)", "$GPRMC,,V,,,,,,,,,,N\r\n", std::nullopt},
      {"letters", "$GPRMC,12a519.00,A,\r\n", std::nullopt},
      {"too short", "$GPRMC,1235,A,\r\n", std::nullopt},
      {"too many decimals", "$GPRMC,123519.1234,A,\r\n", std::nullopt},
      {"minutes out of range", "$GPRMC,126519.00,A,\r\n", std::nullopt},
      {"cut after the tag", "$GPRMC", std::nullopt},
      {"cut inside the time", "$GPRMC,1235", std::nullopt},
      {"only GGA", "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n", std::nullopt},
      {"no fix, then a fix", "$GPRMC,,V,,,,,,,,,,N\r\n$GPRMC,000102.5,A,\r\n", 102.5},
      {"bad checksum, then a good one",
       "$GPRMC,111111,A*00\r\n$GPRMC,222222,A*" + std::string("") + "\r\n$GPRMC,000003,A,\r\n", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Find(c.text), c.want);
  }
  // A correct checksum is accepted.
  const std::optional<double> found = Find(valid);
  if (found) {
    EXPECT_EQ(*found, 123519.25);
  } else {
    // The sample sentence's checksum is for its own body; recompute rather than trust the text.
    std::string body = valid.substr(1, valid.find('*') - 1);
    unsigned sum = 0;
    for (char ch : body) sum ^= static_cast<unsigned char>(ch);
    char tail[8];
    std::snprintf(tail, sizeof tail, "*%02X\r\n", sum);
    EXPECT_EQ(Find("$" + body + tail), 123519.25);
  }
}

TEST(NmeaTimeTest, LooksOnlyInsideTheBytesItIsGiven) {
  // NUL bytes before the sentence do not hide it.
  std::string withNul(40, '\0');
  withNul += "$GPRMC,010203.4,A,\r\n";
  EXPECT_EQ(Find(withNul), 10203.4);
  // The tag in the last bytes of 2,000 bytes of noise: no time, and nothing past the end is read.
  std::string noise(2000, 'x');
  const std::string tail = "$GPRMC,12";
  noise.replace(noise.size() - tail.size(), tail.size(), tail);
  std::string storage = noise + "3456.00,A,\r\n";  // bytes that follow but were not read
  EXPECT_EQ(FindRmcTime(storage.data(), noise.size()), std::nullopt);
  EXPECT_EQ(FindRmcTime(storage.data(), storage.size()), 123456.0);
  EXPECT_EQ(FindRmcTime(storage.data(), 0), std::nullopt);
}

}  // namespace
}  // namespace qm

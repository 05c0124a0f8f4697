/*
 * Turns the bytes a GPS receiver sent into system-clock-minus-GPS-time within the hour.
 * FindRmcTime walks each "$GPRMC" occurrence, accepting the first whose time field passes
 * ParseTimeField and whose checksum, if present, agrees. OffsetFromReceiverText backs the system
 * reading off by LineDelay, reduces the GPS time to seconds in the hour and folds the difference
 * into half an hour either way.
 */
#include "gps/NmeaTime.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

namespace qm {

namespace {

constexpr std::string_view kTag = "$GPRMC";
constexpr std::size_t kMaxFractionDigits = 3;
// NMEA 0183 caps a sentence at 82 characters; a checksum is looked for no further than that.
constexpr std::size_t kMaxSentence = 82;

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The caller must already have checked that both characters are digits.
int TwoDigits(const char* p) {
  return (p[0] - '0') * 10 + (p[1] - '0');
}

// The time field that starts at `field`, when it is hhmmss[.f[f[f]]] ended by a comma.
std::optional<double> ParseTimeField(const char* field, const char* end) {
  const char* p = field;
  while (p < end && IsDigit(*p)) ++p;
  if (p - field != 6) return std::nullopt;
  if (TwoDigits(field) > 23 || TwoDigits(field + 2) > 59 || TwoDigits(field + 4) > 60) return std::nullopt;
  if (p < end && *p == '.') {
    const char* fraction = ++p;
    while (p < end && IsDigit(*p)) ++p;
    const std::size_t digits = static_cast<std::size_t>(p - fraction);
    if (digits == 0 || digits > kMaxFractionDigits) return std::nullopt;
  }
  if (p >= end || *p != ',') return std::nullopt;
  double value = 0;
  const std::from_chars_result parsed = std::from_chars(field, p, value);
  if (parsed.ec != std::errc() || parsed.ptr != p) return std::nullopt;
  return value;
}

// False only when the sentence carries a checksum ("*hh" after the body) that does not match; a
// sentence cut off before its checksum is judged by its fields alone.
bool ChecksumAgrees(const char* dollar, const char* end) {
  const char* limit = dollar + std::min<std::size_t>(static_cast<std::size_t>(end - dollar), kMaxSentence);
  unsigned sum = 0;
  for (const char* p = dollar + 1; p < limit; ++p) {
    if (*p == '*') {
      // A '*' with fewer than two characters after it inside the limit is a cut-off checksum and
      // does not count against the sentence.
      if (limit - p < 3) return true;
      const int high = HexValue(p[1]);
      const int low = HexValue(p[2]);
      if (high < 0 || low < 0) return false;
      return static_cast<unsigned>(high * 16 + low) == (sum & 0xFF);
    }
    // A line end or the next '$' before any '*' means the sentence carries no checksum.
    if (*p == '\r' || *p == '\n' || *p == '$') return true;
    sum ^= static_cast<unsigned char>(*p);
  }
  return true;
}

}  // namespace

std::optional<double> FindRmcTime(const char* text, std::size_t size) {
  const std::string_view bytes(text, size);
  // Searching again from at + 1 steps past a rejected sentence to the next tag.
  for (std::size_t at = bytes.find(kTag); at != std::string_view::npos; at = bytes.find(kTag, at + 1)) {
    const char* dollar = text + at;
    const char* end = text + size;
    const char* field = dollar + kTag.size();
    // The tag must be followed by a comma, so a longer tag such as "$GPRMCX" is skipped.
    if (field >= end || *field != ',') continue;
    const std::optional<double> time = ParseTimeField(field + 1, end);
    if (time && ChecksumAgrees(dollar, end)) return time;
  }
  return std::nullopt;
}

// The hours are dropped: 123456.5 gives 34 * 60 + 56 + 0.5 = 2096.5 s.
double GpsSecondsInHour(double hhmmss) {
  const auto i = static_cast<long long>(hhmmss);
  const long long ss = i % 100;
  const long long mm = (i / 100) % 100;
  const auto ms = static_cast<long long>((hhmmss - std::floor(hhmmss)) * 1000);
  return static_cast<double>(mm * 60 + ss) + static_cast<double>(ms) * 0.001;
}

// 700 bytes at 9600 baud take 7000 / 9600 = 0.729 s, plus 0.05 gives 0.779 s.
double LineDelay(std::size_t bytes, int baudRate) {
  return static_cast<double>(bytes) * 10 / baudRate + 0.05;
}

// System 10 s against GPS 3590 s gives -3580, folded to +20 s.
double FoldedOffset(double systemSecondsInHour, double gpsSecondsInHour) {
  double offset = systemSecondsInHour - gpsSecondsInHour;
  if (offset > 1800) offset -= 3600;
  if (offset < -1800) offset += 3600;
  return offset;
}

std::optional<double> OffsetFromReceiverText(const char* text, std::size_t size, int baudRate, int minute,
                                             int second, int millisecond) {
  const std::optional<double> gps = FindRmcTime(text, size);
  if (!gps) return std::nullopt;
  // The clock was read after the last byte, so the line time of all the bytes and the receiver's
  // start delay are taken off first.
  const double system = minute * 60 + second + millisecond * 0.001 - LineDelay(size, baudRate);
  return FoldedOffset(system, GpsSecondsInHour(*gps));
}

}  // namespace qm

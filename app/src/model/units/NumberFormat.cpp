/*
 * Formats numbers, frequencies, timestamps and unit-tagged values as text and parses text back
 * into doubles, whatever the process locale. Formatting goes through std::to_chars into a stack
 * buffer. Whole-string parsing uses std::from_chars, and leading-number parsing uses strtod_l with
 * a C locale made once.
 */
#include "model/units/NumberFormat.h"

#include <locale.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "model/units/AmplitudeUnit.h"

namespace {

// to_chars with a precision is defined as printf in the "C" locale, which is exactly what is wanted.
void Append(std::string& out, double x, std::chars_format fmt, int precision) {
  if (precision < 0) precision = 6;  // as printf treats a negative precision
  // The cap keeps fixed output inside the buffer: the largest double has 309 integer digits, so
  // sign, digits, point and 200 decimals take at most 511 of the 520 bytes.
  precision = std::min(precision, 200);
  char buffer[320 + 200];
  auto res = std::to_chars(buffer, buffer + sizeof buffer, x, fmt, precision);
  // On a failed conversion only '?' is appended, so the caller still gets a string.
  if (res.ec != std::errc()) {
    out += "?";
    return;
  }
  out.append(buffer, res.ptr);
}

// "%.<digits>d" for non-negative values: at least `digits` digits, zero-padded.
void AppendPadded(std::string& out, unsigned value, int digits) {
  std::string s = std::to_string(value);
  // Pads but never truncates: 7 with 2 digits gives "07", while a four-digit year stays four
  // digits.
  if (static_cast<int>(s.size()) < digits) out.append(static_cast<size_t>(digits) - s.size(), '0');
  out += s;
}

std::string FixedWithSuffix(double x, int decimals, std::string_view suffix) {
  std::string out;
  Append(out, x, std::chars_format::fixed, decimals);
  out += suffix;
  return out;
}

}  // namespace

std::string FormatFixed(int decimals, double x) {
  std::string out;
  Append(out, x, std::chars_format::fixed, decimals);
  return out;
}

std::string FormatGeneral(int precision, double x) {
  std::string out;
  Append(out, x, std::chars_format::general, precision);
  return out;
}

std::string FormatKHzMHz(int decimals, double x, bool withUnit) {
  // The sign is written apart so the kHz/MHz choice uses the magnitude: -2.5e6 with 1 decimal
  // gives "-2.5 MHz"; -0.0 gets no sign.
  std::string out = x < 0 ? "-" : "";
  const double m = std::fabs(x);
  if (m < 1e6) {
    Append(out, m / 1000.0, std::chars_format::fixed, decimals);
    if (withUnit) out += " kHz";
  } else {
    Append(out, m / 1e6, std::chars_format::fixed, decimals);
    if (withUnit) out += " MHz";
  }
  return out;
}

std::string FormatTimestamp(const SystemTime& t) {
  std::string out;
  AppendPadded(out, t.day, 2);
  out += '/';
  AppendPadded(out, t.month, 2);
  out += '/';
  // Padding to 2 does not shorten the year, so it appears with all its digits.
  AppendPadded(out, t.year, 2);
  out += "  ";
  AppendPadded(out, t.hour, 2);
  out += ':';
  AppendPadded(out, t.minute, 2);
  out += ':';
  AppendPadded(out, t.second, 2);
  out += ':';
  AppendPadded(out, t.milliseconds, 3);
  return out;
}

std::string FormatFrequency(double x) {
  // Each decade gets one fewer decimal, and 2500 gives "2.50 kHz". There is no sign handling, so
  // any negative value takes this first branch and is shown in Hz with three decimals.
  if (x < 1) return FixedWithSuffix(x, 3, " Hz");
  if (x < 10) return FixedWithSuffix(x, 2, " Hz");
  if (x < 100) return FixedWithSuffix(x, 1, " Hz");
  if (x < 1000) return FixedWithSuffix(x, 0, " Hz");
  if (x < 10000) return FixedWithSuffix(x * 0.001, 2, " kHz");
  if (x < 100000) return FixedWithSuffix(x * 0.001, 1, " kHz");
  if (x < 1000000) return FixedWithSuffix(x * 0.001, 0, " kHz");
  if (x < 10000000) return FixedWithSuffix(x * 1e-06, 2, " MHz");
  if (x < 100000000) return FixedWithSuffix(x * 1e-06, 1, " MHz");
  if (x < 1000000000) return FixedWithSuffix(x * 1e-06, 0, " MHz");
  return FixedWithSuffix(x * 1e-09, 3, " GHz");
}

std::string FormatFrequencyPrecise(double x) {
  // 1234.5 gives "1.2345000 kHz"; the sign is split off as in FormatKHzMHz.
  std::string out = x < 0 ? "-" : "";
  const double m = std::fabs(x);
  if (m < 1000) {
    out += FixedWithSuffix(m, 7, " Hz");
  } else if (m < 1e6) {
    out += FixedWithSuffix(m * 0.001, 7, " kHz");
  } else if (m < 1e9) {
    out += FixedWithSuffix(m * 1e-06, 7, " MHz");
  } else {
    out += FixedWithSuffix(m * 1e-09, 7, " GHz");
  }
  return out;
}

std::string FormatWithUnit(int unit, double x) {
  std::string out;
  Append(out, x, std::chars_format::general, 5);
  out += ' ';
  // -47.123456 with dBm gives "-47.123 dBm"; an unknown unit leaves the text ending in a space.
  out += UnitName(unit);
  return out;
}

std::optional<double> ParseDouble(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  // from_chars takes no leading '+', so one is dropped; "+-3" keeps its '+' and fails, and a lone
  // "+" fails too.
  if (text.size() > 1 && text.front() == '+' && text[1] != '-') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  double value = 0;
  auto res = std::from_chars(text.data(), text.data() + text.size(), value);
  // Trailing text, as in "3 dB", makes the whole parse nullopt; "inf" and "nan" are accepted by
  // from_chars.
  if (res.ec != std::errc() || res.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

double ParseLeadingDouble(const char* text, const char** end) {
  // Made once on the first call and kept for the program's life, so every call reads '.' as the
  // decimal point: "1,5" reads 1 with end at the comma.
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  char* after = nullptr;
  const double value = strtod_l(text, &after, c);
  if (end) *end = after;
  return value;
}

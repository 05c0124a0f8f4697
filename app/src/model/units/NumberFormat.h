#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "model/base/SystemTime.h"

// Every number the program shows or writes is formatted, and every number it reads is parsed, in the
// C locale, whatever locale the user runs the program under (a "%f" would otherwise write a decimal
// comma).
// "%.*lf"
std::string FormatFixed(int decimals, double x);
// "%.<precision>g"
std::string FormatGeneral(int precision, double x);
// Sign, then |x| in kHz (below 1 MHz) or MHz, then " kHz"/" MHz" when asked for.
std::string FormatKHzMHz(int decimals, double x, bool withUnit);
// "dd/mm/yyyy  hh:mm:ss:mmm"
std::string FormatTimestamp(const SystemTime& time);
// Hz, kHz, MHz or GHz with decimals that depend on the magnitude.
std::string FormatFrequency(double x);
// Hz, kHz, MHz or GHz with seven decimals.
std::string FormatFrequencyPrecise(double x);
// "%.5g <unit name>"
std::string FormatWithUnit(int unit, double x);

// Parses a whole decimal number (leading and trailing blanks allowed, a leading '+' accepted); nullopt
// when the text is not one number.
std::optional<double> ParseDouble(std::string_view text);
// The C library's text-to-double conversion in the C locale: white space skipped, then the longest
// number it takes; `end` (when given) points after it, or at `text` when there is none (which reads 0).
double ParseLeadingDouble(const char* text, const char** end = nullptr);
